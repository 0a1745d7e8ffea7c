// Real transfers between the engine and the simulated device's file service: whole files checked
// by digest, resuming from the ".part" after a stop and after the engine's process was killed (a
// folder download too), the open permission, names from the device and a full disk.
#include "engine/transfer/TransferDownload.h"
#include "engine/transfer/TransferEngineFixture.h"
#include "engine/transfer/ZMPPCEngine.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "support/TransferTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using json = nlohmann::ordered_json;
using testing_support::fileSizeOf;
using testing_support::freshFolder;
using testing_support::MiddlewareClient;
using testing_support::sha256OfFile;

namespace {

using namespace transfer_engine_test;

// The engine in a child process that the test can kill.
class EngineProcess {
  public:
    // Starts the engine host and waits for its one "READY <secret>" line. The constructor never
    // throws for a failed start: secret_ stays empty, ready() answers false, and callers must
    // check that before they use client().
    EngineProcess(const std::string& db, uint16_t devicePort, const std::string& granted,
                  uint16_t port, const std::string& fileSizeLimit = "")
        : port_(port) {
        std::vector<std::string> args = {ORVALLE_ENGINE_HOST,
                                         "--port",
                                         std::to_string(port),
                                         "--db",
                                         db,
                                         "--log",
                                         db + "/logs",
                                         "--device-port",
                                         std::to_string(devicePort),
                                         "--grant",
                                         granted};
        if (!fileSizeLimit.empty()) {
            args.push_back("--file-size-limit");
            args.push_back(fileSizeLimit);
        }
        // argv holds pointers into the strings of args, so args must not change from here until
        // the spawn. The closing null marks the end of the list for g_spawn.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out = -1;
        GPid pid = 0;
        // DO_NOT_REAP_CHILD keeps the child waitable, which the waitpid in kill9 depends on. Only
        // its standard output is piped. When the spawn fails pid_ stays -1, so kill9 and the
        // destructor have nothing to do.
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                      nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
            return;
        }
        pid_ = pid;
        // A process that never says it is ready fails the test with what its threads wait on,
        // rather than holding it until the test runner's own time limit.
        pollfd readable{out, POLLIN, 0};
        // A result of 0 is the time-out and a negative one an error. A child that exits early
        // closes its end of the pipe, which also wakes the poll, and the read below then finds no
        // line.
        if (poll(&readable, 1, kReadyDeadlineMs) <= 0) {
            whyNotReady_ = "no READY line within " + std::to_string(kReadyDeadlineMs / 1000) +
                           " s; its threads: " + threadStates(pid_);
            ::close(out);
            return;
        }
        FILE* stream = fdopen(out, "r");
        char line[256] = {0};
        if (stream && std::fgets(line, sizeof line, stream)) {
            std::string text = line;
            // "READY " is 6 characters long. For "READY abc\n" the newline is at 9, so substr(6,
            // 3) gives "abc". Without a newline the count becomes huge and substr simply takes the
            // rest of the line.
            if (text.rfind("READY ", 0) == 0) secret_ = text.substr(6, text.find('\n') - 6);
        }
        if (stream) std::fclose(stream);
        if (secret_.empty()) whyNotReady_ = "the process ended or wrote something else first";
    }
    ~EngineProcess() { kill9(); }
    bool ready() const { return !secret_.empty(); }
    const std::string& whyNotReady() const { return whyNotReady_; }
    MiddlewareClient client() { return MiddlewareClient(port_, secret_); }
    // SIGKILL cannot be caught, so the engine gets no chance to save or tidy up. waitpid returns
    // only when the process is gone, so a successor can take over its port and database. Setting
    // pid_ to -1 makes a second call harmless, such as the destructor's after an explicit kill.
    void kill9() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    static constexpr int kReadyDeadlineMs = 20000;

    // Each thread of `pid`: its name, state and the kernel function it sleeps in.
    static std::string threadStates(pid_t pid) {
        std::string states;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code error;
        // With the error code given, a process that has already gone yields an empty range instead
        // of an exception, and the report is then just empty.
        for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
            auto read = [&](const char* name) {
                std::ifstream file(entry.path() / name);
                // Reads to the end of the stream rather than by size, because files under /proc
                // report a size of 0.
                std::string text((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
                while (!text.empty() && text.back() == '\n') text.pop_back();
                return text;
            };
            const std::string stat = read("stat");
            // The thread name stands in parentheses in "stat" and may itself hold spaces or a ")",
            // so the last ")" is the one that ends it. In "12 (a) b) S 1" the state "S" is two
            // characters after that.
            const size_t state = stat.rfind(')');
            states +=
                "[" + read("comm") + " " +
                (state != std::string::npos && state + 2 < stat.size() ? stat.substr(state + 2, 1)
                                                                       : std::string("?")) +
                " " + read("wchan") + "] ";
        }
        return states;
    }

    uint16_t port_;
    pid_t pid_ = -1;
    // Empty until the READY line has been read, which is what ready() tests. Each process reports
    // its own, so a client must come from the process it is going to talk to.
    std::string secret_;
    std::string whyNotReady_;
};

// Queues tasks (`queue`) in an engine process on `db`, lets it run until `part` holds `bytes`
// (where the device holds every reply), kills the process and starts a fresh one on the same
// database, the device let go on. Null when a step fails.
std::unique_ptr<EngineProcess> killPartWayAndRestart(
    Device& device, const std::string& db, uint16_t port, const std::string& part, uint64_t bytes,
    const std::function<void(MiddlewareClient&)>& queue) {
    uint16_t devicePort = device.sim.device().port();
    // The limit has to be in place before "init" lets the tasks run, or the download could pass
    // the wanted size before the kill.
    device.files->stallDownloadsAfter(bytes);
    {
        // The block bounds the first process's life. On the early returns its destructor kills it,
        // so a failed step leaves no engine running.
        EngineProcess child(db, devicePort, device.granted, port);
        if (!child.ready()) {
            ADD_FAILURE() << "the engine process: " << child.whyNotReady();
            return nullptr;
        }
        MiddlewareClient client = child.client();
        // Tasks are queued before "init", so whatever `queue` does to the list, such as stopping
        // one of them, happens before a transfer can begin.
        queue(client);
        client.call("init", initBody(devicePort));
        // Waiting for an exact size is sound because the device sends nothing past `bytes`: the
        // part reaches that size and stays there until the release.
        if (!testing_support::waitFor(
                [&] { return fileSizeOf(part) == static_cast<int64_t>(bytes); },
                kTransferDeadline)) {
            ADD_FAILURE() << "the part never reached " << bytes << " bytes";
            return nullptr;
        }
        // The kill comes before the release below. The other way round, the old process could
        // write more bytes and the resume offset would no longer be `bytes`.
        child.kill9();
    }
    device.files->releaseStalledDownloads();
    auto again = std::make_unique<EngineProcess>(db, devicePort, device.granted, port);
    if (!again->ready()) {
        ADD_FAILURE() << "the restarted engine process: " << again->whyNotReady();
        return nullptr;
    }
    return again;
}

}  // namespace

// Runs one download and one upload side by side on the same engine and follows both to status 5,
// the value these tests wait for when a task has finished.
TEST(TransferWorkers, A64MiBDownloadAndUploadArriveByteIdentical) {
    Device device;
    ASSERT_TRUE(device.files);
    testing_support::generateFile(device.root + "/big.bin", 64 * kMiB, 1);
    testing_support::generateFile(device.granted + "/up.bin", 64 * kMiB, 2);
    std::filesystem::create_directories(device.root + "/Backups");
    Engine e(device.reader());
    // With 16 MiB chunks the 64 MiB upload takes 64 / 16 = 4 of them, which fixes the offsets
    // checked near the end of the test.
    e.engine->coreForTesting()->setUploadChunkBytes(16 * kMiB);
    MiddlewareClient client = e.client();

    int64_t down = addOne(client, 0, device.downloads, "/big.bin");
    int64_t up = addOne(client, 1, "/Backups", device.granted + "/up.bin");
    EXPECT_EQ(client.task(down)["status"], 2) << "nothing moves before init";
    ASSERT_EQ(client.call("init", initBody(device.sim.device().port()))["error_code"], 0);

    json downEntry = waitForStatus(client, down, 5);
    json upEntry = waitForStatus(client, up, 5);
    ASSERT_EQ(downEntry["status"], 5) << downEntry.dump();
    ASSERT_EQ(upEntry["status"], 5) << upEntry.dump();
    EXPECT_EQ(downEntry["completed_size"], 64 * kMiB);
    EXPECT_EQ(downEntry["total_size"], 64 * kMiB);
    EXPECT_EQ(downEntry["completed_files"], 1);
    EXPECT_GT(downEntry["completed_date"].get<int64_t>(), 0);
    EXPECT_EQ(sha256OfFile(device.downloads + "/big.bin"), sha256OfFile(device.root + "/big.bin"));
    // The part must be gone once the file has its final name. A size of -1 is how the checks here
    // see a missing file.
    EXPECT_EQ(fileSizeOf(device.downloads + "/big.bin.part"), -1);
    EXPECT_EQ(sha256OfFile(device.root + "/Backups/up.bin"),
              sha256OfFile(device.granted + "/up.bin"));
    // The whole list is compared, so a chunk sent twice, left out or out of order fails the test
    // as well.
    EXPECT_EQ(device.files->chunkOffsetsSeen(),
              (std::vector<uint64_t>{0, 16 * kMiB, 32 * kMiB, 48 * kMiB}));
    // The address came from the device's address service, with the token.
    auto asked = device.files->addressRequests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front()["paths"], json::array({"/big.bin"}));
    EXPECT_EQ(asked.front()["kid"], "device-token");
}

TEST(TransferWorkers, AStoppedDownloadResumesFromItsPartSize) {
    Device device;
    ASSERT_TRUE(device.files);
    testing_support::generateFile(device.root + "/movie.bin", 48 * kMiB, 3);
    // Set before the engine exists, so the first request already meets the limit and the part
    // stops at exactly 20 MiB of 48.
    device.files->stallDownloadsAfter(20 * kMiB);
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    int64_t id = addOne(client, 0, device.downloads, "/movie.bin");
    client.call("init", initBody(device.sim.device().port()));
    std::string part = device.downloads + "/movie.bin.part";
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return fileSizeOf(part) == static_cast<int64_t>(20 * kMiB); }, kTransferDeadline));

    EXPECT_EQ(client.call("stop", {{"task_ids", {id}}})["data"]["task_ids"], json::array({id}));
    json stopped = waitForStatus(client, id, 3);
    EXPECT_EQ(stopped["status"], 3);
    EXPECT_EQ(fileSizeOf(part), static_cast<int64_t>(20 * kMiB)) << "the part is kept";
    EXPECT_EQ(fileSizeOf(device.downloads + "/movie.bin"), -1);

    // Released only after the stopped state was checked. The part's size could otherwise be
    // explained by the device still holding back, or by bytes that came late.
    device.files->releaseStalledDownloads();
    client.call("start", {{"task_ids", {id}}});
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    auto ranges = device.files->rangesSeen();
    // Exactly two requests: the first without a range and the second from byte 20971520, which is
    // 20 MiB. A third would mean a hidden retry, and an empty second range a download begun anew.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(20 * kMiB) + "-");
    EXPECT_EQ(sha256OfFile(device.downloads + "/movie.bin"),
              sha256OfFile(device.root + "/movie.bin"));
}

TEST(TransferWorkers, ADownloadThatStallsEarlyShowsItsBytesAndSpeedAtOnce) {
    Device device;
    ASSERT_TRUE(device.files);
    testing_support::generateFile(device.root + "/slow.bin", 16 * kMiB, 9);
    // The device sends the first 3 MiB, then nothing until released.
    device.files->stallDownloadsAfter(3 * kMiB);
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    int64_t id = addOne(client, 0, device.downloads, "/slow.bin");
    client.call("init", initBody(device.sim.device().port()));

    json first;
    ASSERT_TRUE(testing_support::waitFor(
        [&] {
            json entry = client.task(id);
            // Keeps the first entry that shows any bytes. Later polls could already see the speed
            // back at 0, so the speed is judged on this early entry and the byte count on the
            // latest one.
            if (first.is_null() && entry.is_object() && entry["completed_size"] > 0) first = entry;
            return entry.is_object() && entry["completed_size"] == 3 * kMiB;
        },
        2.0))
        << "the bytes before the stall show while it lasts: " << client.task(id).dump();
    EXPECT_EQ(first["status"], 0);
    EXPECT_GT(first["speed"].get<int64_t>(), 0) << first.dump();
    EXPECT_EQ(first["total_size"], 16 * kMiB) << "the size is known from the first bytes";
    // While nothing comes, the speed falls to 0 and the bytes stay.
    ASSERT_TRUE(testing_support::waitFor([&] { return client.task(id)["speed"] == 0; }, 2.0));
    EXPECT_EQ(client.task(id)["completed_size"], 3 * kMiB);
    EXPECT_EQ(client.task(id)["status"], 0);

    device.files->releaseStalledDownloads();
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    EXPECT_EQ(sha256OfFile(device.downloads + "/slow.bin"),
              sha256OfFile(device.root + "/slow.bin"));
}

TEST(TransferWorkers, NamesFromTheDeviceLandAsOneSafeNameAndNothingIsOverwritten) {
    Device device;
    ASSERT_TRUE(device.files);
    testing_support::generateFile(device.root + "/payload.bin", 4096, 4);
    std::string outside = std::filesystem::path(device.downloads).parent_path().string();
    testing_support::writeFile(device.downloads + "/taken.txt", "mine");
    // The order matters. "taken.txt" is already in the folder, so the first such case lands as
    // "taken (1).txt", and the second finds that name in use too and becomes "taken (2).txt".
    // "/a/.." has no usable last part and gets the name "download".
    struct Case {
        std::string src;       // the device's name for the file
        std::string expected;  // where it lands in the download folder
    } cases[] = {{"../../x", "x"},
                 {"/a/..", "download"},
                 {"/docs/taken.txt", "taken (1).txt"},
                 {"/docs/taken.txt", "taken (2).txt"}};
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    client.call("init", initBody(device.sim.device().port()));
    for (const Case& c : cases) {
        // Whatever name the device gives, its address leads to the same 4096-byte payload. Only
        // the naming differs between the cases, and the size tells a downloaded file from the
        // 4-byte "mine".
        device.files->setFileAddress(c.src, "/gateway/api/v1/file/download?path=/payload.bin");
        int64_t id = addOne(client, 0, device.downloads, c.src);
        json done = waitForStatus(client, id, 5);
        ASSERT_EQ(done["status"], 5) << c.src << " " << done.dump();
        EXPECT_EQ(done["local_path"], device.downloads + "/" + c.expected) << c.src;
        EXPECT_EQ(fileSizeOf(device.downloads + "/" + c.expected), 4096) << c.src;
    }
    EXPECT_EQ(testing_support::readFile(device.downloads + "/taken.txt"), "mine");
    EXPECT_EQ(fileSizeOf(outside + "/x"), -1);
}

TEST(TransferWorkers, AnUploadOfAPathNeverChosenIsRefused) {
    Device device;
    ASSERT_TRUE(device.files);
    std::string elsewhere = freshFolder("elsewhere");
    testing_support::generateFile(elsewhere + "/secret.bin", 4096, 5);
    testing_support::generateFile(device.granted + "/fine.bin", 4096, 6);
    std::filesystem::create_directories(device.root + "/up");
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    client.call("init", initBody(device.sim.device().port()));
    int64_t refused = addOne(client, 1, "/up", elsewhere + "/secret.bin");
    // A path that only starts inside the chosen folder and climbs out of it.
    int64_t climbing = addOne(client, 1, "/up", device.granted + "/../elsewhere/secret.bin");
    // The permitted upload is the control: it shows that the device and the folder "/up" accept
    // uploads, so the two failures come from the paths alone.
    int64_t fine = addOne(client, 1, "/up", device.granted + "/fine.bin");
    json r = waitForStatus(client, refused, 4);
    EXPECT_EQ(r["status"], 4);
    EXPECT_EQ(r["err_no"], TransferTask::kErrPermission);
    EXPECT_EQ(waitForStatus(client, fine, 5)["status"], 5);
    json c = waitForStatus(client, climbing, 4);
    EXPECT_EQ(c["status"], 4);
    EXPECT_EQ(fileSizeOf(device.root + "/up/secret.bin"), -1);
    // Counted after all three tasks have ended. The one chunk belongs to fine.bin, so neither
    // refused task got as far as sending data.
    EXPECT_EQ(device.files->chunkOffsetsSeen().size(), 1u) << "only the chosen file was sent";
}

TEST(TransferWorkers, AKilledEngineResumesAfterRestartAndKeepsItsList) {
    Device device;
    ASSERT_TRUE(device.files);
    testing_support::generateFile(device.root + "/big.bin", 64 * kMiB, 7);
    uint16_t devicePort = device.sim.device().port();
    std::string part = device.downloads + "/big.bin.part";
    // Both ids are filled in by the lambda while the first process runs and used again with the
    // second, which works only if the ids survive in the database.
    int64_t id = 0, parked = 0;
    auto again =
        killPartWayAndRestart(device, freshFolder("db"), testing_support::freeLoopbackPort(), part,
                              24 * kMiB, [&](MiddlewareClient& client) {
                                  // "/other.bin" does not exist on the device. That does no harm,
                                  // because the task is stopped before "init" and is never started
                                  // again.
                                  id = addOne(client, 0, device.downloads, "/big.bin");
                                  parked = addOne(client, 0, device.downloads, "/other.bin");
                                  client.call("stop", {{"task_ids", {parked}}});
                              });
    ASSERT_TRUE(again);
    MiddlewareClient client = again->client();
    // Both states are read before the second "init", while nothing can move yet, so they show what
    // was restored from the database.
    EXPECT_EQ(client.task(id)["status"], 2) << "the interrupted task waits";
    EXPECT_EQ(client.task(parked)["status"], 3) << "the stopped task stays stopped";
    client.call("init", initBody(devicePort));
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    EXPECT_EQ(done["local_path"], device.downloads + "/big.bin") << done.dump();
    EXPECT_EQ(sha256OfFile(device.downloads + "/big.bin"), sha256OfFile(device.root + "/big.bin"));
    auto ranges = device.files->rangesSeen();
    ASSERT_GE(ranges.size(), 2u);
    // Only the last request is pinned to the 24 MiB offset.
    EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(24 * kMiB) + "-");
}

TEST(TransferWorkers, AFullDiskFailsTheTaskAndKeepsThePart) {
    Device device;
    ASSERT_TRUE(device.files);
    testing_support::generateFile(device.root + "/big.bin", 16 * kMiB, 8);
    uint16_t port = testing_support::freeLoopbackPort();
    // Every file of the engine's process stops growing at 6 MiB.
    EngineProcess child(freshFolder("db"), device.sim.device().port(), device.granted, port,
                        std::to_string(6 * kMiB));
    ASSERT_TRUE(child.ready()) << child.whyNotReady();
    MiddlewareClient client = child.client();
    int64_t id = addOne(client, 0, device.downloads, "/big.bin");
    client.call("init", initBody(device.sim.device().port()));
    json failed = waitForStatus(client, id, 4);
    EXPECT_EQ(failed["status"], 4);
    EXPECT_EQ(failed["err_no"], TransferTask::kErrDiskFull);
    // The part holds all that could be written, and the final name must not appear for an
    // incomplete file.
    EXPECT_EQ(fileSizeOf(device.downloads + "/big.bin.part"), static_cast<int64_t>(6 * kMiB));
    EXPECT_EQ(fileSizeOf(device.downloads + "/big.bin"), -1);
}

TEST(TransferWorkers, AKilledEngineGoesOnWithAFolderDownloadInTheSameFolder) {
    Device device;
    ASSERT_TRUE(device.files);
    device.files->requireToken("host-token");  // the token the engine's process answers
    std::filesystem::create_directories(device.root + "/Album/inner");
    // At 1 MiB this file is below the 12 MiB at which the device holds a reply, so it can finish
    // before the kill. The 32 MiB file cannot, which gives one finished and one partial file in
    // the same task.
    testing_support::generateFile(device.root + "/Album/a.bin", kMiB, 31);
    testing_support::generateFile(device.root + "/Album/inner/b.bin", 32 * kMiB, 32);
    uint16_t devicePort = device.sim.device().port();
    int64_t id = 0;
    auto again = killPartWayAndRestart(
        device, freshFolder("db"), testing_support::freeLoopbackPort(),
        device.downloads + "/Album/inner/b.bin.part", 12 * kMiB, [&](MiddlewareClient& client) {
            // The folder is added with a direct "add" call because the entry has to carry is_dir
            // 1. The reply lists the new ids, and one entry gives one id.
            json reply = client.call("add", {{"task_type", 0},
                                             {"des_path", device.downloads},
                                             {"task_list", {{{"path", "/Album"}, {"is_dir", 1}}}}});
            id = reply["data"]["task_ids"][0].get<int64_t>();
        });
    ASSERT_TRUE(again);
    MiddlewareClient client = again->client();
    client.call("init", initBody(devicePort));
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    EXPECT_EQ(done["local_path"], device.downloads + "/Album") << "the same folder, not a second";
    EXPECT_EQ(done["completed_files"], 2);
    EXPECT_EQ(sha256OfFile(device.downloads + "/Album/a.bin"),
              sha256OfFile(device.root + "/Album/a.bin"));
    EXPECT_EQ(sha256OfFile(device.downloads + "/Album/inner/b.bin"),
              sha256OfFile(device.root + "/Album/inner/b.bin"));
    // The finished file is not fetched again; the other goes on from its part.
    EXPECT_EQ(device.files->rangesSeen(),
              (std::vector<std::string>{"", "", "bytes=" + std::to_string(12 * kMiB) + "-"}));
}
