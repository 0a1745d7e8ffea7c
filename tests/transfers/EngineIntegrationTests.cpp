// The transfer manager on the real transfer engine in this process, against the simulated
// device's file service: a download queued through the manager runs, the poll follows it to the
// end, and the desktop page's relay pauses and resumes it in the engine.
#include "engine/transfer/ZMPPCEngine.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/TransferTestSupport.h"
#include "transfers/EnginePlatform.h"
#include "transfers/TransmitFixture.h"
#include "web_desktop/MainJsTransferRelay.h"

#include <gtest/gtest.h>

using namespace transfers_test;

namespace {

// Being uint64_t, this constant makes sizes such as 24 * kMiB (25,165,824 bytes) 64-bit values as
// well.
constexpr uint64_t kMiB = 1024 * 1024;

}  // namespace

// One 24 MiB download goes through the states the page can see: status 0 while it runs, 3 once
// paused and 5 once finished. The manager queues it, the engine behind EnginePlatform fetches it
// from the simulator, and the relay is used both to read the status and to change it.
TEST_F(TransmitTest, QueuedDownloadRunsInTheEngineAndThePageRelayPausesAndResumesIt) {
    sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::string root = testing_support::freshFolder("device");
    const std::string downloads = testing_support::freshFolder("downloads");
    sim::SimFileService files(sim.device(), root);
    files.requireToken("kid-42");
    testing_support::generateFile(root + "/movie.bin", 24 * kMiB, 7);
    // With the data held back after 8 of the 24 MiB, the download cannot finish while the test is
    // still checking that it runs and pausing it.
    files.stallDownloadsAfter(8 * kMiB);

    transmit =
        ZMNetWorkTransmitManager::create(std::make_shared<EnginePlatform>(sim.device().port()));
    // This is a static registration that outlives the test body, so the last line sets it back to
    // nullptr.
    ZMFunctionTools::setTransferLinkServices(transmit);
    const int32_t port = start();
    ASSERT_GE(port, 9090);
    ASSERT_TRUE(testing_support::waitFor([&] { return transmit->hasStartUploadDownloadTasks(); }));

    ZMFileInfo movie;
    movie.path = "/movie.bin";
    movie.name = "movie.bin";
    movie.fileType = 1;
    // The value 1 means that no answer has come yet; the callback overwrites it, with 0 for
    // success. The shared pointer keeps the number alive for a callback that arrives after a
    // failed ASSERT has left the test.
    auto queued = std::make_shared<int64_t>(1);
    transmit->insertTaskWithDiskFileModel(
        {movie}, 0, downloads, 0,
        [queued](int64_t code, const json&, const std::string&) { *queued = code; });
    ASSERT_TRUE(testing_support::waitFor([&] { return *queued != 1; }));
    ASSERT_EQ(*queued, 0);

    // The poll sees it running (stalled part-way) and keeps the computer awake.
    auto poll = [&] {
        // Time has to be moved by hand for the poll to fall due, and the short spin afterwards
        // gives its work a chance to run.
        clock.advance(ZMNetWorkTransmitManager::kIdlePollInterval);
        testing_support::spinFor(0.1);
    };
    ASSERT_TRUE(testing_support::waitFor(
        [&] {
            // The clock moves only when the file service already holds a stalled download, so a
            // poll made here has a running task to find.
            if (files.stalledDownloads() > 0 && !transmit->hasRunningUploadDownloadTask()) poll();
            return transmit->hasRunningUploadDownloadTask();
        },
        20.0));
    EXPECT_TRUE(KeepWakeAssertion::shared().holds(KeepWakeReason::Transfers));

    // The page's list (command 27) shows it running; pause (31) stops it in the engine.
    auto relay = [](int64_t cmd, const json& info) {
        // The reply starts as JSON null, which is how the wait tells that nothing has come back.
        auto reply = std::make_shared<json>();
        MainJsTransferRelay::relay(cmd, info, [reply](const json& r) { *reply = r; });
        EXPECT_TRUE(testing_support::waitFor([&] { return !reply->is_null(); }));
        return *reply;
    };
    json task;
    ASSERT_TRUE(testing_support::waitFor(
        [&] {
            json list =
                relay(27, json{{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 1000}});
            // An error reply or a list without exactly one task counts as not ready, and the
            // request is made again until the ten seconds are up.
            if (list["error_code"] != 0 || list["data"]["task_list"].size() != 1) return false;
            task = list["data"]["task_list"][0];
            return task.value("status", -1) == 0;
        },
        10.0))
        << task.dump();
    EXPECT_EQ(task["task_name"], "movie.bin");
    const int64_t id = task["id"].get<int64_t>();
    EXPECT_EQ(relay(31, json{{"task_ids", {id}}})["error_code"], 0);
    // The data flows again only after the pause was accepted, so a download that had ignored the
    // pause could run on to the end. The resumed one also needs this to get past the 8 MiB mark.
    files.releaseStalledDownloads();
    auto status = [&] {
        json l =
            relay(27, json{{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 1000}});
        // A reply without a task gives -1, which matches neither 3 nor 5, so the waits below try
        // again instead of reading a missing entry.
        const json* tasks = l.contains("data") ? &l["data"] : nullptr;
        if (!tasks || !tasks->contains("task_list") || (*tasks)["task_list"].empty()) return -1;
        return (*tasks)["task_list"][0].value("status", -1);
    };
    ASSERT_TRUE(testing_support::waitFor([&] { return status() == 3; }, 10.0));

    // Resume (30): it finishes, byte-identical, and the poll lets the computer sleep again.
    EXPECT_EQ(relay(30, json{{"task_ids", {id}}})["error_code"], 0);
    ASSERT_TRUE(testing_support::waitFor([&] { return status() == 5; }, 30.0));
    json done = relay(27, json{{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 1000}});
    ASSERT_EQ(done["data"]["task_list"].size(), 1u);
    EXPECT_EQ(done["data"]["task_list"][0]["completed_size"], 24 * kMiB);
    EXPECT_EQ(done["data"]["task_list"][0]["total_size"], 24 * kMiB);
    EXPECT_EQ(testing_support::sha256OfFile(downloads + "/movie.bin"),
              testing_support::sha256OfFile(root + "/movie.bin"));
    // The engine is done by now, but the manager learns of it through its poll, so each round of
    // this wait drives one.
    ASSERT_TRUE(testing_support::waitFor(
        [&] {
            poll();
            return !transmit->hasRunningUploadDownloadTask();
        },
        10.0));
    EXPECT_FALSE(KeepWakeAssertion::shared().holds(KeepWakeReason::Transfers));

    // Called inside the body because sim and files are locals, destroyed before the fixture's own
    // TearDown would run.
    teardown();
    ZMFunctionTools::setTransferLinkServices(nullptr);
}

// Two folders are queued in one call, and just the first has a bookmark. The first must arrive
// whole and the second must end with a permission error, without holding up the other.
TEST_F(TransmitTest, AFolderUploadReadsOnlyWhatLiesUnderAFolderThePersonChose) {
    sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::string root = testing_support::freshFolder("device");
    // Both folders end in the same name, Album, so the grant has to be told apart by the full
    // path.
    const std::string chosen = testing_support::freshFolder("chosen") + "/Album";
    const std::string other = testing_support::freshFolder("other") + "/Album";
    sim::SimFileService files(sim.device(), root);
    files.requireToken("kid-42");
    for (const std::string& folder : {chosen, other}) {
        g_mkdir_with_parents((folder + "/2026/May").c_str(), 0755);
        // Both folders are filled by the same calls, so the hash checks below cannot tell whose
        // files arrived. The chunk count at the end settles that.
        testing_support::generateFile(folder + "/cover.jpg", 40 * 1024, 21);
        testing_support::generateFile(folder + "/2026/May/beach.jpg", 90 * 1024, 22);
    }
    g_mkdir_with_parents((root + "/up").c_str(), 0755);
    // Only the first folder was picked (its bookmark grants what lies under it).
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(chosen, false));

    transmit =
        ZMNetWorkTransmitManager::create(std::make_shared<EnginePlatform>(sim.device().port()));
    ASSERT_GE(start(), 9090);
    ASSERT_TRUE(testing_support::waitFor([&] { return transmit->hasStartUploadDownloadTasks(); }));
    auto queued = std::make_shared<int64_t>(1);
    transmit->insertTaskWithDiskFileModel(
        {chosen, other}, 1, "/up", 0,
        [queued](int64_t code, const json&, const std::string&) { *queued = code; });
    ASSERT_TRUE(testing_support::waitFor([&] { return *queued != 1; }));
    // Queueing succeeds for the folder without a grant too; its refusal shows later, as the state
    // of its task.
    ASSERT_EQ(*queued, 0);

    // EnginePlatform forwards to this same singleton, so its store holds the tasks that the
    // manager has just queued.
    TransferEngineCore* core = ZMPPCEngine::singlePPCEngine()->coreForTesting();
    ASSERT_NE(core, nullptr);
    std::vector<TransferTask> tasks;
    ASSERT_TRUE(testing_support::waitFor(
        [&] {
            tasks = core->store().list([](const TransferTask&) { return true; }, 0, 10);
            // Both end states checked below, finished and failed, lie at 4 or above, so the wait
            // ends whichever way a task goes.
            return tasks.size() == 2 && tasks[0].status >= 4 && tasks[1].status >= 4;
        },
        40.0));
    // The checks rely on the store listing tasks in the order they were queued: index 0 is the
    // chosen folder, index 1 the other.
    EXPECT_TRUE(tasks[0].isDir);
    EXPECT_EQ(tasks[0].status, TransferTask::kFinished) << tasks[0].errNo;
    EXPECT_EQ(tasks[0].completedFiles, 2);
    EXPECT_EQ(testing_support::sha256OfFile(root + "/up/Album/2026/May/beach.jpg"),
              testing_support::sha256OfFile(chosen + "/2026/May/beach.jpg"));
    EXPECT_EQ(testing_support::sha256OfFile(root + "/up/Album/cover.jpg"),
              testing_support::sha256OfFile(chosen + "/cover.jpg"));
    EXPECT_EQ(tasks[1].status, TransferTask::kFailed);
    EXPECT_EQ(tasks[1].errNo, TransferTask::kErrPermission);
    // One chunk each for cover.jpg (40 KiB) and beach.jpg (90 KiB) makes two; a third offset would
    // mean that data of the second folder had left the computer.
    EXPECT_EQ(files.chunkOffsetsSeen().size(), 2u) << "nothing of the other folder was sent";
    teardown();
}
