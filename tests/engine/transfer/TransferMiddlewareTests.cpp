// The transfer middleware as the program's transfer manager and the desktop page's relay use it:
// its guard, every request body as the engine receives it, and the durable task list.
#include "engine/transfer/TransferEngineCore.h"
#include "engine/transfer/TransferTaskStore.h"
#include "engine/transfer/ZMPPCEngine.h"
#include "support/TestSupport.h"
#include "support/TransferTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using json = nlohmann::ordered_json;
using testing_support::MiddlewareClient;

namespace {

// An engine with a data reader that gives no device, so that no worker moves anything.
struct IdleEngine {
    // Both folders outlive a stop of the engine, so a second start() opens the same task database
    // and log folder.
    std::string db = testing_support::freshFolder("db");
    std::string logs = testing_support::freshFolder("logs");
    std::shared_ptr<OVPPCDataReader> reader = std::make_shared<OVPPCDataReader>();
    std::shared_ptr<ZMPPCEngine> engine = std::make_shared<ZMPPCEngine>();
    uint16_t port = 0;
    // Guards `lines`, which the engine's threads append to while a test reads it.
    std::mutex mutex;
    // Declared after `engine` and therefore destroyed before it, which is why the destructor stops
    // the engine explicitly.
    std::vector<std::string> lines;

    // The engine's threads log into `lines` until it has stopped: stop it before they go.
    ~IdleEngine() { engine->ppcDestoryHttpServer(); }

    // Returns 0 on success. It can be called again after ppcDestoryHttpServer and picks a port
    // anew each time, so clients made before a restart no longer fit.
    int start() {
        port = testing_support::freeLoopbackPort();
        return engine->ppcInitHttpServerWithPort(port, db, logs, reader,
                                                 [this](const std::string& line) {
                                                     std::lock_guard<std::mutex> lock(mutex);
                                                     lines.push_back(line);
                                                 });
    }
    // Joins the lines into a copy under the lock, so callers can search it while logging goes on.
    std::string allLines() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }
    MiddlewareClient client() { return MiddlewareClient(port, engine->requestSecret()); }
};

// Maps each listed id, as text, to its status; deleted tasks are simply absent. The task type 2
// asks for downloads and uploads together, and the status filter 1 lets waiting, stopped, failed
// and finished tasks through, as the steps of the relay test show.
json statuses(MiddlewareClient& client) {
    json list = client.call("get_list",
                            {{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 1000}});
    json out = json::object();
    for (const json& entry : list["data"]["task_list"]) {
        out[std::to_string(entry["id"].get<int64_t>())] = entry["status"];
    }
    return out;
}

}  // namespace

TEST(TransferMiddleware, RefusesARequestWithoutThisRunsSecret) {
    IdleEngine e;
    ASSERT_EQ(e.start(), 0);
    std::string secret = e.engine->requestSecret();
    // Hex carries 4 bits a character, so 32 characters are the least that hold 128 bits.
    EXPECT_GE(secret.size(), 32u);  // 128 bits as hex
    // A second engine object that was not even started reports the same value, so the secret
    // belongs to the process and not to one engine.
    EXPECT_EQ(secret, ZMPPCEngine().requestSecret()) << "one secret for the whole run";
    std::string wrong = secret;
    // Changes one character and keeps the length, and cannot give back the same value: "a3..."
    // becomes "b3...", "7c..." becomes "ac...". Rejection must therefore come from comparing the
    // contents.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    std::string empty;
    struct Case {
        const char* what;
        const std::string* secret;
        unsigned status;
        int code;
    } cases[] = {{"absent", nullptr, 401, 401},
                 {"empty", &empty, 403, 403},
                 {"wrong", &wrong, 403, 403},
                 {"right", &secret, 200, 0}};
    MiddlewareClient client = e.client();
    // A request with no secret is answered 401, one with a wrong or empty secret 403. The refusals
    // still carry a JSON body whose error_code matches the HTTP status.
    for (const Case& c : cases) {
        auto reply = client.raw("get_list", json::object(), c.secret);
        ASSERT_TRUE(reply.transportOk) << c.what;
        EXPECT_EQ(reply.status, c.status) << c.what;
        ASSERT_TRUE(reply.body.is_object()) << c.what;
        EXPECT_EQ(reply.body["error_code"], c.code) << c.what;
    }
    // A refused "add" queues nothing.
    auto refused = client.raw(
        "add",
        {{"task_type", 0}, {"des_path", "/tmp"}, {"task_list", {{{"path", "/a"}, {"is_dir", 0}}}}},
        &wrong);
    EXPECT_EQ(refused.status, 403u);
    // Read from the store directly, so the check does not depend on what the middleware chooses to
    // report.
    EXPECT_EQ(e.engine->coreForTesting()->store().size(), 0u);
}

TEST(TransferMiddleware, ServesOnlyOnTheGivenPortAndReportsATakenOne) {
    IdleEngine first;
    ASSERT_EQ(first.start(), 0);
    // Shows that the first engine really serves on the port before the second tries to take it.
    EXPECT_EQ(first.client().call("deinit", json::object())["error_code"], 0);

    IdleEngine second;
    int rc = second.engine->ppcInitHttpServerWithPort(first.port, second.db, second.logs,
                                                      second.reader, nullptr);
    EXPECT_NE(rc, 0);
    // A failed start leaves no core behind, so the object is back in its unstarted state and can
    // be tried again below.
    EXPECT_EQ(second.engine->coreForTesting(), nullptr);

    // After the teardown the port is free again and the engine answers nothing.
    first.engine->ppcDestoryHttpServer();
    // No secret is needed: a running server would still answer, with 401 and transportOk true, so
    // false means that nobody is listening.
    EXPECT_FALSE(first.client().raw("get_list", json::object(), nullptr).transportOk);
    // The same engine object that failed before now starts, on the same port, so neither the
    // failure nor the first engine holds on to anything that blocks it.
    EXPECT_EQ(second.engine->ppcInitHttpServerWithPort(first.port, second.db, second.logs,
                                                       second.reader, nullptr),
              0);
}

TEST(TransferMiddleware, AnswersTheTransferManagersRequestsAsTheyAreSent) {
    IdleEngine e;
    ASSERT_EQ(e.start(), 0);
    MiddlewareClient client = e.client();
    std::string folder = testing_support::freshFolder("downloads");

    // Sent before the adds, because the tasks are listed under the account and device known at
    // that point; the filter for "dev-2" further down relies on it. The whole reply is compared,
    // so success carries an empty message and an empty data object.
    EXPECT_EQ(client.call("set_device_info", {{"user_id", "u-1"}, {"device_id", "dev-1"}}),
              json({{"error_code", 0}, {"error_msg", ""}, {"data", json::object()}}));
    // Batches of the task queue: files and a folder, downloads and uploads.
    json added = client.call("add", {{"task_type", 0},
                                     {"des_path", folder},
                                     {"task_list",
                                      {{{"path", "/Photos/a.jpg"}, {"is_dir", 0}},
                                       {{"path", "/Photos/Trip"}, {"is_dir", 1}}}}});
    EXPECT_EQ(added["error_code"], 0);
    // One id for each entry, in the order sent.
    EXPECT_EQ(added["data"]["task_ids"], json::array({1, 2}));
    json uploads =
        client.call("add", {{"task_type", 1},
                            {"des_path", "/Backups"},
                            {"task_list", {{{"path", "/home/u/c.txt"}, {"is_dir", 0}}}}});
    // Downloads and uploads draw from one id sequence, so an id names a task without its type.
    EXPECT_EQ(uploads["data"]["task_ids"], json::array({3}));

    // The poll's body; the list maps every member the client reads.
    json poll = client.call("get_list", {{"task_status", 1},
                                         {"task_type", 2},
                                         {"offset", 0},
                                         {"len", 1000},
                                         {"user_id", "u-1"},
                                         {"device_id", "dev-1"}});
    ASSERT_EQ(poll["error_code"], 0);
    EXPECT_EQ(poll["data"]["total"], 3);
    const json& list = poll["data"]["task_list"];
    // Asserted, not expected, because the lines below index the list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], 1);
    // The name is the last part of the source path, while "des" stays the folder as it was given.
    EXPECT_EQ(list[0]["task_name"], "a.jpg");
    EXPECT_EQ(list[0]["src"], "/Photos/a.jpg");
    EXPECT_EQ(list[0]["des"], folder);
    EXPECT_EQ(list[0]["is_dir"], 0);
    EXPECT_EQ(list[0]["status"], 2);  // waiting: the engine is not initialised
    EXPECT_EQ(list[0]["type"], 0);
    EXPECT_EQ(list[1]["is_dir"], 1);
    EXPECT_EQ(list[2]["type"], 1);
    EXPECT_EQ(list[2]["task_name"], "c.txt");
    for (const char* key : {"err_no", "completed_size", "total_size", "completed_files",
                            "total_files", "completed_date", "speed"}) {
        // The client reads these as numbers, so a task that has not begun must give a number too,
        // not null or nothing.
        EXPECT_TRUE(list[0][key].is_number()) << key;
    }
    // Another account's or device's list is empty; paging counts past the offset.
    EXPECT_EQ(client.call("get_list", {{"task_status", 1},
                                       {"task_type", 2},
                                       {"offset", 0},
                                       {"len", 1000},
                                       {"user_id", "u-1"},
                                       {"device_id", "dev-2"}})["data"]["total"],
              0);
    // Tasks 1 and 2 are downloads. Skipping one and taking one gives task 2, while the total still
    // counts both and not just this page.
    json page =
        client.call("get_list", {{"task_status", 1}, {"task_type", 0}, {"offset", 1}, {"len", 1}});
    EXPECT_EQ(page["data"]["total"], 2);
    ASSERT_EQ(page["data"]["task_list"].size(), 1u);
    EXPECT_EQ(page["data"]["task_list"][0]["id"], 2);

    // "init" as the link check sends it; the token never reaches the log in the clear.
    json init = {{"user_id", "u-1"}, {"device_id", "dev-1"},      {"platform", 2}, {"ip", ""},
                 {"port", 0},        {"kid", "device-token-123"}, {"strategy", 2}, {"protocol", 0}};
    EXPECT_EQ(client.call("init", init)["error_code"], 0);
    EXPECT_EQ(client.call("deinit", json::object())["error_code"], 0);
    // The log callback may run after the reply has come back. "deinit" was sent last, so once it
    // shows up the line for "init" has had its turn.
    testing_support::waitFor([&] { return e.allLines().find("deinit") != std::string::npos; });
    EXPECT_EQ(e.allLines().find("device-token-123"), std::string::npos) << e.allLines();
    EXPECT_NE(testing_support::readLogFile(e.logs + "/" + ZMPPCEngine::kLogFileName).find("init"),
              std::string::npos);
    // The log file is searched as well as the callback's lines, since they are separate outputs.
    EXPECT_EQ(testing_support::readLogFile(e.logs + "/" + ZMPPCEngine::kLogFileName)
                  .find("device-token-123"),
              std::string::npos);
}

TEST(TransferMiddleware, ThePageRelaysStopStartDeleteClearAndRetry) {
    IdleEngine e;
    ASSERT_EQ(e.start(), 0);
    MiddlewareClient client = e.client();
    // Record which paths the engine asks about; the blocks may run on the engine's threads, hence
    // the mutex.
    std::vector<std::string> paused, closed;
    std::mutex mutex;
    e.reader->setPausePermission([&](const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        paused.push_back(path);
        return true;
    });
    e.reader->setClosePermission([&](const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        closed.push_back(path);
        return true;
    });
    // The store is new, so these uploads get the ids 1 to 4 that the steps below use.
    client.call("add", {{"task_type", 1},
                        {"des_path", "/up"},
                        {"task_list",
                         {{{"path", "/l/1"}, {"is_dir", 0}},
                          {{"path", "/l/2"}, {"is_dir", 0}},
                          {{"path", "/l/3"}, {"is_dir", 0}},
                          {{"path", "/l/4"}, {"is_dir", 0}}}}});
    // Finished and failed tasks come from the workers; here they are set directly.
    TransferTaskStore& store = e.engine->coreForTesting()->store();
    // Works on a copy of the task; the change counts once update writes it back.
    auto done = *store.task(3);
    done.status = TransferTask::kFinished;
    store.update(done);
    auto failed = *store.task(4);
    failed.status = TransferTask::kFailed;
    failed.errNo = TransferTask::kErrNetwork;
    store.update(failed);

    // `acted` is the list of ids the reply must name, that is, the tasks the operation really
    // changed, and `after` the state of the whole list. The bodies show the accepted ways to name
    // tasks: an array of ids, a single id as text, "all", or a task type.
    struct Step {
        const char* op;
        json body;
        json acted;
        json after;  // id -> status
    } steps[] = {
        {"stop",
         {{"task_ids", {1, 2}}, {"kid", "t"}},
         {1, 2},
         {{"1", 3}, {"2", 3}, {"3", 5}, {"4", 4}}},
        {"start", {{"task_id", "1"}, {"kid", "t"}}, {1}, {{"1", 2}, {"2", 3}, {"3", 5}, {"4", 4}}},
        {"retry", {{"all", 1}, {"kid", "t"}}, {4}, {{"1", 2}, {"2", 3}, {"3", 5}, {"4", 2}}},
        {"clear", {{"task_type", 1}, {"kid", "t"}}, {3}, {{"1", 2}, {"2", 3}, {"4", 2}}},
        {"del", {{"task_ids", {2, 99}}, {"kid", "t"}}, {2}, {{"1", 2}, {"4", 2}}},
        {"start", {{"task_ids", {1}}, {"kid", "t"}}, json::array(), {{"1", 2}, {"4", 2}}},
    };
    // The steps build on one another and cannot be reordered. Stop takes 1 and 2 to 3, start puts
    // 1 back to waiting, retry with "all" picks up just the failed 4, and clear removes just the
    // finished 3. Del skips the unknown id 99 and still removes 2, and starting 1 while it already
    // waits changes nothing and answers an empty list.
    for (const Step& step : steps) {
        json answer = client.call(step.op, step.body);
        EXPECT_EQ(answer["error_code"], 0) << step.op;
        EXPECT_EQ(answer["data"]["task_ids"], step.acted) << step.op << " " << step.body.dump();
        EXPECT_EQ(statuses(client), step.after) << step.op << " " << step.body.dump();
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Stopping asks for permission to pause each task it stops; start, retry and clear add nothing
    // here.
    EXPECT_EQ(paused, (std::vector<std::string>{"/l/1", "/l/2"}));
    // Deleting the upload closes its file. Clearing the finished "/l/3" does not ask, so that path
    // is missing from the list.
    EXPECT_EQ(closed, (std::vector<std::string>{"/l/2"}));
}

TEST(TransferMiddleware, RefusesMalformedRequestsWithAReason) {
    IdleEngine e;
    ASSERT_EQ(e.start(), 0);
    MiddlewareClient client = e.client();
    // In order: an operation that does not exist, an add without a list, one with an empty list
    // and no destination, and one whose entry has no path.
    struct Case {
        const char* op;
        json body;
        int code;
    } cases[] = {
        {"nonsense", json::object(), TransferEngineCore::kCodeUnknownOperation},
        {"add", {{"task_type", 0}, {"des_path", "/x"}}, TransferEngineCore::kCodeBadRequest},
        {"add",
         {{"task_type", 0}, {"task_list", json::array()}},
         TransferEngineCore::kCodeBadRequest},
        {"add",
         {{"des_path", "/x"}, {"task_list", {{{"is_dir", 0}}}}},
         TransferEngineCore::kCodeBadRequest},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client.call(c.op, c.body)["error_code"], c.code) << c.op << c.body.dump();
    }
    // Without the secret an array body is answered 401 and not 400, so the guard runs before the
    // body's shape is looked at.
    auto notJson = client.raw("get_list", json::array({1, 2}), nullptr);
    EXPECT_EQ(notJson.status, 401u);
    std::string secret = e.engine->requestSecret();
    // With the secret the same body gets as far as the shape check, which wants an object.
    EXPECT_EQ(client.raw("get_list", json::array({1, 2}), &secret).status, 400u);
    // The refused adds left nothing half stored.
    EXPECT_EQ(e.engine->coreForTesting()->store().size(), 0u);
}

TEST(TransferMiddleware, TheTaskListSurvivesARestart) {
    IdleEngine e;
    ASSERT_EQ(e.start(), 0);
    {
        MiddlewareClient client = e.client();
        client.call("set_device_info", {{"user_id", "u"}, {"device_id", "d"}});
        client.call("add", {{"task_type", 0},
                            {"des_path", "/dl"},
                            {"task_list",
                             {{{"path", "/a"}, {"is_dir", 0}}, {{"path", "/b"}, {"is_dir", 0}}}}});
        client.call("stop", {{"task_ids", {2}}});
        auto t = *e.engine->coreForTesting()->store().task(1);
        // Written straight into the store because no worker runs here; along with 4096 bytes and a
        // local path it is the record a transfer cut off half way leaves.
        t.status = TransferTask::kRunning;  // as if the process ended mid-transfer
        t.completedBytes = 4096;
        t.localPath = "/dl/a";
        e.engine->coreForTesting()->store().update(t);
    }
    e.engine->ppcDestoryHttpServer();
    // Opens the same database again on a new port, so the client has to be made anew.
    ASSERT_EQ(e.start(), 0);
    MiddlewareClient client = e.client();
    json first = client.task(1);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["status"], 2) << "a task that ran waits again";
    // Progress and local path are kept although the status goes back to waiting, so the transfer
    // can go on instead of starting over.
    EXPECT_EQ(first["completed_size"], 4096);
    EXPECT_EQ(first["local_path"], "/dl/a");
    // A task the user stopped stays stopped; going back to waiting is for tasks that were running.
    EXPECT_EQ(client.task(2)["status"], 3);
    // New ids go on after the old ones.
    json added = client.call(
        "add",
        {{"task_type", 0}, {"des_path", "/dl"}, {"task_list", {{{"path", "/c"}, {"is_dir", 0}}}}});
    EXPECT_EQ(added["data"]["task_ids"], json::array({3}));
}

TEST(TransferMiddleware, ADamagedDatabaseIsMovedAsideAndANewOneBegun) {
    IdleEngine e;
    // Written before the engine starts, at the very path where the store looks for its database.
    // The file is not empty, so it cannot pass for a new one.
    testing_support::writeFile(e.db + "/" + TransferTaskStore::kFileName,
                               std::string(8192, 'x') + "not a database");
    // The damage must not keep the engine from starting.
    ASSERT_EQ(e.start(), 0);
    EXPECT_NE(e.allLines().find("damaged"), std::string::npos) << e.allLines();
    // The old file is kept under a name containing ".damaged-" instead of being deleted. The rest
    // of the name is left open here.
    bool aside = false;
    for (const auto& entry : std::filesystem::directory_iterator(e.db)) {
        aside = aside || entry.path().filename().string().find(".damaged-") != std::string::npos;
    }
    EXPECT_TRUE(aside);
    MiddlewareClient client = e.client();
    // A body with no filters is accepted and lists everything, which for the new database is
    // nothing.
    EXPECT_EQ(client.call("get_list", json::object())["data"]["total"], 0);
    client.call(
        "add",
        {{"task_type", 0}, {"des_path", "/dl"}, {"task_list", {{{"path", "/c"}, {"is_dir", 0}}}}});
    e.engine->ppcDestoryHttpServer();
    ASSERT_EQ(e.start(), 0);
    // One task after another restart shows the replacement is stored on disk and is not taken for
    // damaged in turn. The port has changed, so a new client is made.
    EXPECT_EQ(e.client().call("get_list", json::object())["data"]["total"], 1);
}

TEST(TransferMiddleware, ListsNamesThatNeedEscapingAsTheyWereGiven) {
    IdleEngine e;
    ASSERT_EQ(e.start(), 0);
    MiddlewareClient client = e.client();
    // Covers what JSON has to escape: quotes, a backslash, a newline, a tab and the control
    // characters 1 and 31. The name in Chinese characters checks text beyond ASCII.
    std::vector<std::string> paths = {"/q/say \"hi\".txt", "/q/back\\slash\n\ttab",
                                      "/q/\u5199\u771f.jpg", std::string("/q/ctl\x01\x1f")};
    // Starts as an explicit array, so that push_back appends every entry as an object of its own.
    json list = json::array();
    for (const auto& path : paths) list.push_back({{"path", path}, {"is_dir", 0}});
    client.call("add", {{"task_type", 0}, {"des_path", "/dl"}, {"task_list", list}});
    json reply = client.call("get_list", json::object());
    // A name written into the reply without escaping would make it invalid JSON, so this fails
    // before any name is compared.
    ASSERT_TRUE(reply.is_object());
    ASSERT_EQ(reply["data"]["task_list"].size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // The list comes back in the order the paths were added, so the index pairs each entry
        // with its source.
        EXPECT_EQ(reply["data"]["task_list"][i]["src"], paths[i]);
    }
}
