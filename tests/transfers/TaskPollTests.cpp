// Queueing transfers and the progress poll: its rhythm, its notification, keep-awake, failures,
// and teardown.
#include "platform/KeepWakeAssertion.h"
#include "platform/NotificationCenter.h"
#include "services/ZMFileInfo.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMResultCodes.h"
#include "transfers/TransmitFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace transfers_test;

namespace {

// Drives the transfer module against a simulated middleware and a clock moved by hand, and watches
// it through its requests, its speed notifications and the keep-awake reason it holds. taskList
// builds the replies and SpeedNotices gathers what is posted. A poll test sets the reply, moves
// the clock, then waits in real time for the request or the notice, because the reply arrives
// asynchronously. Where nothing may happen, it spins for a moment before it looks. The queueing
// tests need start() first, except the one that shows what happens without it.
json taskList(std::vector<int> statuses) {
    json list = json::array();
    int id = 1;
    for (int status : statuses) {
        list.push_back(json{{"id", id},
                            {"task_name", "f" + std::to_string(id)},
                            {"status", status},
                            {"completed_size", 10 * id},
                            {"total_size", 100}});
        ++id;
    }
    return json{{"error_code", 0}, {"data", {{"task_list", list}}}};
}

// Collects the task-speed notifications.
struct SpeedNotices {
    SpeedNotices() {
        token = NotificationCenter::defaultCenter().addObserver(
            ZMUploadDownloadTaskSpeedChangedNotification,
            [this](const NotificationCenter::Object& object) {
                EXPECT_TRUE(dispatch::isMainThread());
                std::lock_guard<std::mutex> lock(mutex);
                objects.push_back(object);
            });
    }
    ~SpeedNotices() { NotificationCenter::defaultCenter().removeObserver(token); }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return objects.size();
    }
    // Returns a copy, so the caller can go on reading it after the lock is gone. There must be at
    // least one notice: back() on an empty vector is undefined, which is why callers wait on
    // count() first.
    json last() {
        std::lock_guard<std::mutex> lock(mutex);
        return objects.back();
    }
    std::mutex mutex;
    std::vector<json> objects;
    NotificationCenter::Token token = 0;
};

// Asks for the transfers' reason alone, so a hold by the video window does not make this true.
bool transfersHold() {
    return KeepWakeAssertion::shared().holds(KeepWakeReason::Transfers);
}

}  // namespace

TEST_F(TransmitTest, PollFollowsTheTransfersRhythmNotifiesAndKeepsAwake) {
    auto statuses = std::make_shared<std::vector<int>>(std::vector<int>{});
    auto guard = std::make_shared<std::mutex>();
    // The handler shares ownership of the list and its mutex, so it stays valid for as long as the
    // platform keeps it. The test changes the list later under the same lock.
    platform->scripted["get_list"] = [statuses, guard](const sim::SimRequest&) {
        std::lock_guard<std::mutex> lock(*guard);
        return sim::jsonReply(taskList(*statuses));
    };
    // Registered before start(), or the notice of the very first poll could be missed.
    SpeedNotices notices;
    start();
    ASSERT_TRUE(testing_support::waitFor([&] { return notices.count() == 1; }));
    EXPECT_EQ(notices.last(), (json{{"hasRunningTask", false},
                                    {"tasks", json::array()},
                                    {"runningTasks", json::array()}}));
    auto polls = [&] { return middleware()->requests("get_list").size(); };
    EXPECT_EQ(middleware()->requests("get_list")[0].jsonBody(), (json{{"task_status", 1},
                                                                      {"task_type", 2},
                                                                      {"offset", 0},
                                                                      {"len", 1000},
                                                                      {"user_id", "user-9"},
                                                                      {"device_id", "dev-1"}}));

    // Idle: the next poll comes after 6 s, not before.
    KeepWakeAssertion::shared().take(KeepWakeReason::VideoWindow);
    {
        std::lock_guard<std::mutex> lock(*guard);
        *statuses = {0, 4};
    }
    // The clock stops just short of 6 s, and the short spin gives a poll that came too early time
    // to reach the server. The 0.1 s below completes the interval.
    clock.advance(5.9);
    testing_support::spinFor(0.05);
    EXPECT_EQ(polls(), 1u);
    clock.advance(0.1);
    ASSERT_TRUE(testing_support::waitFor([&] { return notices.count() == 2; }));
    json notice = notices.last();
    EXPECT_EQ(notice["hasRunningTask"], true);
    ASSERT_EQ(notice["tasks"].size(), 2u);
    // taskList numbers from 1 and completes 10 per id, so the second task has id 2 and 20 bytes.
    // Of the statuses 0 and 4 only 0 counts as running, which leaves f1 in runningTasks.
    EXPECT_EQ(notice["tasks"][1]["taskId"], 2);
    EXPECT_EQ(notice["tasks"][1]["completed_bytes"], 20);
    ASSERT_EQ(notice["runningTasks"].size(), 1u);
    EXPECT_EQ(notice["runningTasks"][0]["fileName"], "f1");
    EXPECT_TRUE(transmit->hasRunningUploadDownloadTask());
    EXPECT_TRUE(transfersHold());

    // Running: every second.
    clock.advance(1.0);
    ASSERT_TRUE(testing_support::waitFor([&] { return notices.count() == 3; }));
    EXPECT_EQ(polls(), 3u);

    // Done: the transfers' reason goes, the video window's stays, and the rhythm is 6 s again.
    {
        std::lock_guard<std::mutex> lock(*guard);
        *statuses = {4, 4};
    }
    // One second is enough here, since the last reply still had a running task. The reply to this
    // poll is what changes the rhythm.
    clock.advance(1.0);
    ASSERT_TRUE(testing_support::waitFor([&] { return notices.count() == 4; }));
    EXPECT_FALSE(transmit->hasRunningUploadDownloadTask());
    EXPECT_FALSE(transfersHold());
    EXPECT_TRUE(KeepWakeAssertion::shared().holds(KeepWakeReason::VideoWindow));
    // At the running rhythm a fifth poll would come now; the count stays at 4 because the next one
    // is due after 6 s.
    clock.advance(1.0);
    testing_support::spinFor(0.05);
    EXPECT_EQ(polls(), 4u);
    // The assertion is shared by the whole process, so a reason left behind would reach into later
    // tests.
    KeepWakeAssertion::shared().release(KeepWakeReason::VideoWindow);
}

TEST_F(TransmitTest, AFailedPollPostsNothingChangesNothingAndRetriesAfterASecond) {
    SpeedNotices notices;
    platform->scripted["get_list"] = [](const sim::SimRequest&) {
        return sim::jsonReply(taskList({0}));
    };
    start();
    ASSERT_TRUE(testing_support::waitFor([&] { return notices.count() == 1; }));
    ASSERT_TRUE(transfersHold());
    // Set only after a good poll has turned the running flag and the keep-awake on, so there is a
    // state that the failure could wrongly clear.
    middleware()->reply("get_list", sim::resultReply(sim::KeyConvention::ErrorCode, 500, "down"));
    clock.advance(1.0);
    // Waits for the request, not for a notice, because a failed poll posts none.
    ASSERT_TRUE(
        testing_support::waitFor([&] { return middleware()->requests("get_list").size() == 2; }));
    // Time for the failed reply to be handled, and for an unwanted notice to arrive, before the
    // state is checked.
    testing_support::spinFor(0.1);
    EXPECT_EQ(notices.count(), 1u);
    EXPECT_TRUE(transmit->hasRunningUploadDownloadTask());
    EXPECT_TRUE(transfersHold());
    clock.advance(1.0);
    ASSERT_TRUE(
        testing_support::waitFor([&] { return middleware()->requests("get_list").size() == 3; }));
}

TEST_F(TransmitTest, TeardownClearsTheRunningFlagAndIgnoresALatePollReply) {
    SpeedNotices notices;
    platform->scripted["get_list"] = [](const sim::SimRequest&) {
        return sim::jsonReply(taskList({0}));
    };
    start();
    ASSERT_TRUE(testing_support::waitFor([&] { return notices.count() == 1; }));
    ASSERT_TRUE(transmit->hasRunningUploadDownloadTask());
    // The next poll's reply is held back until after the teardown.
    middleware()->reply("get_list", sim::jsonReply(taskList({0})).stalled());
    clock.advance(1.0);
    // The teardown must find a poll under way: the server has taken the request and is sitting on
    // the reply.
    ASSERT_TRUE(
        testing_support::waitFor([&] { return middleware()->server().stalledCount() == 1; }));
    // Kept from before the teardown, to release the reply and count the requests of the same
    // engine afterwards.
    auto held = middleware();
    // Shared with the completion, which may still run after a failed assertion has ended the test.
    auto done = std::make_shared<bool>(false);
    transmit->destoryTransmitModuleWithComplate([done] { *done = true; });
    // Both are cleared before the call returns, without waiting for the completion.
    EXPECT_FALSE(transmit->hasRunningUploadDownloadTask());
    EXPECT_FALSE(transfersHold());
    // The engine's server stops only once the held reply went out.
    held->server().releaseStalled();
    ASSERT_TRUE(testing_support::waitFor([&] { return *done; }));
    // The late reply names a running task. If it were still accepted, it would post a second
    // notice and turn the flag and the keep-awake back on.
    testing_support::spinFor(0.2);
    EXPECT_EQ(notices.count(), 1u);
    EXPECT_FALSE(transmit->hasRunningUploadDownloadTask());
    EXPECT_FALSE(transfersHold());
    EXPECT_FALSE(transmit->pollIsPending());
    // Longer than either rhythm, so a timer left over would fire. The two requests are the first
    // poll and the held one.
    clock.advance(10);
    testing_support::spinFor(0.05);
    EXPECT_EQ(held->requests("get_list").size(), 2u);
}

TEST_F(TransmitTest, QueueingBeforeTheStartFailsAtOnceAndSendsNothing) {
    int calls = 0;
    // The completion runs inside the call, so it may capture the counter by reference, and the
    // count is checked without waiting.
    transmit->insertTaskWithDiskFileModel(
        {std::string("/tmp")}, 1, "/dev", 0,
        [&](int64_t code, const json& data, const std::string& message) {
            ++calls;
            EXPECT_EQ(code, result_code::kLocalServerOpening);
            EXPECT_EQ(data, json::object());
            EXPECT_FALSE(message.empty());
        });
    EXPECT_EQ(calls, 1);
    // With no port tried, the refused call has not set off a start of the engine either.
    EXPECT_TRUE(platform->portsTried.empty());
}

TEST_F(TransmitTest, QueueingBuildsRecordsAndSendsOneAdd) {
    namespace fs = std::filesystem;
    const std::string root = testing_support::sandboxRoot() + "/up";
    fs::create_directories(root + "/dir");
    testing_support::writeFile(root + "/a.txt", "a");
    fs::create_symlink(root + "/dir", root + "/link");
    start();
    struct Case {
        const char* name;
        std::vector<TransferLinkServices::TaskItem> items;
        uint64_t type;
        json body;
    };
    // The file type decides is_dir in the request: 6 is sent as a folder and 1 as a file.
    ZMFileInfo folder;
    folder.path = "/share/photos";
    folder.name = "photos";
    folder.fileType = 6;
    folder.bucketId = 3;
    ZMFileInfo file;
    file.path = "/share/a.mkv";
    file.name = "a.mkv";
    file.fileType = 1;
    const std::vector<Case> cases = {
        {"upload: a vanished path is left out, a link to a folder is not a folder",
         {root + "/a.txt", root + "/gone.txt", root + "/dir", root + "/link"},
         1,
         json{{"task_type", 1},
              {"des_path", "/dev"},
              {"task_list",
               {{{"path", root + "/a.txt"}, {"is_dir", 0}},
                {{"path", root + "/dir"}, {"is_dir", 1}},
                {{"path", root + "/link"}, {"is_dir", 0}}}}}},
        {"download of a device folder and file",
         {folder, file},
         0,
         json{{"task_type", 0},
              {"des_path", "/dev"},
              {"task_list",
               {{{"path", "/share/photos"}, {"is_dir", 1}},
                {{"path", "/share/a.mkv"}, {"is_dir", 0}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up over the cases, so each case counts from where the last one ended. Four
        // upload paths still make one "add", with three entries because the missing file is left
        // out.
        const size_t before = middleware()->requests("add").size();
        // 1 stands for no answer yet, as 0 is the code of success.
        auto code = std::make_shared<int64_t>(1);
        transmit->insertTaskWithDiskFileModel(
            c.items, c.type, "/dev", 0,
            [code](int64_t c, const json&, const std::string&) { *code = c; });
        ASSERT_TRUE(testing_support::waitFor([&] { return *code != 1; }));
        EXPECT_EQ(*code, 0);
        auto adds = middleware()->requests("add");
        ASSERT_EQ(adds.size(), before + 1);
        EXPECT_EQ(adds.back().jsonBody(), c.body);
    }
    // Device items and local paths can be mixed in one list. The first takes its name from the
    // item, the second from the last part of its path.
    auto models =
        ZMNetWorkTransmitManager::taskModelsWithItems({folder, root + "/a.txt"}, 0, "/d", 0);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].srcBuckedId, 3);
    EXPECT_EQ(models[0].fileName, "photos");
    EXPECT_EQ(models[1].fileName, "a.txt");
    EXPECT_EQ(models[1].userId, "user-9");
    EXPECT_EQ(models[1].deviceId, "dev-1");
    EXPECT_EQ(models[1].handleType, 2u);

    // A failed "add" reaches the caller with the middleware's code and message.
    middleware()->reply("add", sim::resultReply(sim::KeyConvention::ErrorCode, 4242, "quota"));
    auto result = std::make_shared<std::pair<int64_t, std::string>>(1, "");
    transmit->insertTaskWithDiskFileModel({file}, 0, "/dev", 0,
                                          [result](int64_t c, const json&, const std::string& m) {
                                              *result = {c, m};
                                          });
    ASSERT_TRUE(testing_support::waitFor([&] { return result->first != 1; }));
    EXPECT_EQ(result->first, 4242);
    EXPECT_EQ(result->second, "quota");
}
