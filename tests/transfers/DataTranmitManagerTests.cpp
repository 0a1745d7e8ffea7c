// The middleware client: "add" batching, the "get_list" mapping, and what every request carries.
#include "engine/transfer/ZMPPCEngine.h"
#include "services/ZMResultCodes.h"
#include "transfers/TaskListFixture.h"
#include "transfers/TransmitFixture.h"
#include "transfers/ZMDataTranmitManager.h"
#include "transfers/ZMTaskListReader.h"

#include <gtest/gtest.h>

using transfers_test::FakeMiddleware;
using json = nlohmann::ordered_json;

namespace {

// These tests send task operations from the manager to a fake middleware on a local port, then
// examine both sides: the requests that arrived and the records and codes that came back. Uploads
// are split into batches of at most 1000 records, and the reply to the last batch decides the
// completion. Task lists travel the other way, from reply bytes to records, and the mapping is
// checked both directly and through the reader that polls use. Completions arrive later, so each
// test has to keep the middleware alive and wait before it looks at results.
std::vector<ZMTransmitTaskModel> records(size_t count) {
    std::vector<ZMTransmitTaskModel> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i].srcPath = "/home/u/file-" + std::to_string(i);
        // Marks records 3, 10, 17 and so on as folders, so that both values of is_dir occur within
        // a batch.
        out[i].sourceFileIsDir = (i % 7 == 3);
    }
    return out;
}

}  // namespace

TEST(DataTranmitManagerTest, AddSplitsIntoBatchesOfAThousandSentInOrderWithOneCompletion) {
    struct Case {
        size_t records;
        std::vector<size_t> batchSizes;
    };
    // The cases sit on both sides of the limit: 1000 records still fit one request, 1001 need a
    // second one for the last record, and 2500 give two full batches and one of 500.
    for (const Case& c : std::vector<Case>{
             {1, {1}}, {1000, {1000}}, {1001, {1000, 1}}, {2500, {1000, 1000, 500}}}) {
        SCOPED_TRACE(c.records);
        // A new middleware for each case, so the recorded requests belong to this case alone.
        FakeMiddleware middleware;
        ASSERT_TRUE(middleware.start());
        // Every batch gets its own code, so the completion shows which reply it got.
        auto batch = std::make_shared<std::atomic<int>>(0);
        middleware.reply("add", [batch](const sim::SimRequest&) {
            int n = ++*batch;
            // The replies carry 101, 102, 103 in turn. With 2500 records the completion must
            // therefore show 103, the reply to the third batch.
            return sim::resultReply(sim::KeyConvention::ErrorCode, 100 + n,
                                    "batch " + std::to_string(n), json{{"n", n}});
        });
        // Shared and captured by value, so that an unexpected late completion would still write to
        // live memory.
        auto calls = std::make_shared<int>(0);
        auto last = std::make_shared<ZMResponseInfo>();
        // The manager is a temporary that is gone at the end of this statement, before the replies
        // come, so the remaining batches must not depend on it.
        ZMDataTranmitManager().useNetworkApiAddUpDownloadTaskWithPPCLibHttpPort(
            std::to_string(middleware.port()), json{{"task_type", 1}, {"des_path", "/dev/box"}},
            records(c.records), [calls, last](const ZMResponseInfo& info) {
                ++*calls;
                *last = info;
            });
        ASSERT_TRUE(testing_support::waitFor([&] { return *calls > 0; }));
        // The wait ends at the first completion; this extra time gives a second one the chance to
        // appear and fail the count.
        testing_support::spinFor(0.05);
        EXPECT_EQ(*calls, 1);
        EXPECT_EQ(last->responseCode, 100 + static_cast<int64_t>(c.batchSizes.size()));

        auto sent = middleware.requests("add");
        ASSERT_EQ(sent.size(), c.batchSizes.size());
        // Runs on across the batches, so the second one has to begin with file-1000. A lost,
        // repeated or reordered record breaks every comparison after it.
        size_t index = 0;
        for (size_t b = 0; b < sent.size(); ++b) {
            json body = sent[b].jsonBody();
            EXPECT_EQ(body["task_type"], 1);
            EXPECT_EQ(body["des_path"], "/dev/box");
            ASSERT_EQ(body["task_list"].size(), c.batchSizes[b]);
            for (const auto& entry : body["task_list"]) {
                // Only the path and is_dir are sent for a record, and is_dir goes out as 1 or 0,
                // not as a boolean.
                EXPECT_EQ(entry, (json{{"path", "/home/u/file-" + std::to_string(index)},
                                       {"is_dir", index % 7 == 3 ? 1 : 0}}));
                ++index;
            }
            // The secret is checked on each batch, not only the first; the fallback text makes a
            // missing header fail the comparison.
            EXPECT_EQ(sent[b].header(ZMPPCEngine::kRequestSecretHeader).value_or("<none>"),
                      ZMPPCEngine::singlePPCEngine()->requestSecret());
        }
        EXPECT_EQ(index, c.records);
    }
}

// 1500 records make batches of 1000 and 500. The first is answered with 5001 and the second with
// 0, so the final 0 shows that the later batch was sent and that its reply replaced the earlier
// error.
TEST(DataTranmitManagerTest, AFailedBatchDoesNotStopTheLaterOnes) {
    FakeMiddleware middleware;
    ASSERT_TRUE(middleware.start());
    auto batch = std::make_shared<std::atomic<int>>(0);
    middleware.reply("add", [batch](const sim::SimRequest&) {
        return ++*batch == 1 ? sim::resultReply(sim::KeyConvention::ErrorCode, 5001, "full")
                             : sim::resultReply(sim::KeyConvention::ErrorCode, 0, "");
    });
    // Neither reply carries -1, so any other value means that the completion has run.
    auto code = std::make_shared<int64_t>(-1);
    ZMDataTranmitManager().useNetworkApiAddUpDownloadTaskWithPPCLibHttpPort(
        std::to_string(middleware.port()), json::object(), records(1500),
        [code](const ZMResponseInfo& info) { *code = info.responseCode; });
    ASSERT_TRUE(testing_support::waitFor([&] { return *code != -1; }));
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(middleware.requests("add").size(), 2u);
}

TEST(DataTranmitManagerTest, AddWithoutRecordsSendsNothingAndCompletesOnce) {
    FakeMiddleware middleware;
    ASSERT_TRUE(middleware.start());
    int calls = 0;
    ZMDataTranmitManager().useNetworkApiAddUpDownloadTaskWithPPCLibHttpPort(
        std::to_string(middleware.port()), json::object(), {}, [&](const ZMResponseInfo& info) {
            ++calls;
            // Nothing to send is reported as a failure, so a caller cannot take it for queued
            // work.
            EXPECT_NE(info.responseCode, 0);
        });
    // Leaves time for a second completion or a stray request before both are ruled out.
    testing_support::spinFor(0.1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(middleware.operations().empty());
}

// Each entry is converted twice, by modelWithTaskEntry and by ZMTaskListReader from raw bytes, and
// the same check runs on both records. A rule changed in one path only therefore fails here.
TEST(DataTranmitManagerTest, TaskEntriesMapToRecords) {
    struct Case {
        const char* name;
        json entry;
        std::function<void(const ZMTransmitTaskModel&)> check;
    };
    const std::vector<Case> cases = {
        {"all members as numbers",
         json{{"id", 17},
              {"task_name", "a.mkv"},
              {"src", "/s/a.mkv"},
              {"des", "/home/u"},
              {"is_dir", 0},
              {"status", 0},
              {"err_no", -3},
              {"type", 1},
              {"completed_size", 5000000000ULL},
              {"total_size", 6000000000ULL},
              {"completed_files", 2},
              {"total_files", 9},
              {"completed_date", 1700000000123LL},
              {"speed", 4096}},
         [](const ZMTransmitTaskModel& m) {
             EXPECT_EQ(m.taskId, 17);
             EXPECT_EQ(m.fileName, "a.mkv");
             EXPECT_EQ(m.srcPath, "/s/a.mkv");
             EXPECT_EQ(m.desPath, "/home/u");
             EXPECT_FALSE(m.sourceFileIsDir);
             EXPECT_EQ(m.taskStatus, 0u);
             // Status 0 is the running state, not an unset value; an entry with status 3 is not
             // running.
             EXPECT_TRUE(m.isRunning());
             EXPECT_EQ(m.errorCode, -3);
             EXPECT_EQ(m.taskType, 1u);
             // Both sizes are beyond 32 bits, so a narrower step anywhere in the conversion would
             // show.
             EXPECT_EQ(m.completed_bytes, 5000000000ULL);
             EXPECT_EQ(m.total_bytes, 6000000000ULL);
             EXPECT_EQ(m.completed_fileCount, 2);
             EXPECT_EQ(m.total_fileCount, 9);
             EXPECT_EQ(m.completed_time, 1700000000123LL);
             EXPECT_EQ(m.speed, 4096u);
         }},
        {"numeric texts",
         json{{"id", "21"},
              {"status", "3"},
              {"type", "0"},
              {"completed_size", "123456789012"},
              {"is_dir", "1"},
              {"speed", "77"}},
         [](const ZMTransmitTaskModel& m) {
             // Digits in a text count as the number they spell, for flags and 64-bit sizes as
             // well.
             EXPECT_EQ(m.taskId, 21);
             EXPECT_EQ(m.taskStatus, 3u);
             EXPECT_FALSE(m.isRunning());
             EXPECT_EQ(m.taskType, 0u);
             EXPECT_EQ(m.completed_bytes, 123456789012ULL);
             EXPECT_TRUE(m.sourceFileIsDir);
             EXPECT_EQ(m.speed, 77u);
         }},
        {"type 2 is an upload, is_dir 2 is not a folder", json{{"type", 2}, {"is_dir", 2}},
         [](const ZMTransmitTaskModel& m) {
             // Type 2 is folded into 1, so code that uses records meets a single value for
             // uploads. For is_dir, by contrast, 2 is not accepted in place of 1.
             EXPECT_EQ(m.taskType, 1u);
             EXPECT_FALSE(m.sourceFileIsDir);
         }},
        {"missing members read as zero and empty, status 0 counts as running", json::object(),
         [](const ZMTransmitTaskModel& m) {
             EXPECT_EQ(m.taskId, 0);
             EXPECT_EQ(m.fileName, "");
             EXPECT_EQ(m.total_bytes, 0u);
             // The default status is 0, so an entry that names no status appears as a running
             // task.
             EXPECT_TRUE(m.isRunning());
         }},
        {"wrong kinds do not throw",
         json{{"id", json::array()}, {"task_name", 5}, {"total_size", -7}, {"status", "x"}},
         [](const ZMTransmitTaskModel& m) {
             EXPECT_EQ(m.taskId, 0);
             // A number in place of a name is dropped, not turned into the text "5".
             EXPECT_EQ(m.fileName, "");
             // A negative size becomes 0; a plain cast to unsigned would have made it a number
             // close to 2^64.
             EXPECT_EQ(m.total_bytes, 0u);
             EXPECT_EQ(m.taskStatus, 0u);
         }},
        {"nulls read as zero and empty",
         json{{"id", nullptr}, {"src", nullptr}, {"status", nullptr}, {"type", nullptr}},
         [](const ZMTransmitTaskModel& m) {
             EXPECT_EQ(m.taskId, 0);
             EXPECT_EQ(m.srcPath, "");
             EXPECT_EQ(m.taskStatus, 0u);
             EXPECT_EQ(m.taskType, 0u);
         }},
        {"huge numbers are clamped to each field",
         json{{"id", 5000000000LL},
              {"err_no", -5000000000LL},
              {"speed", 5000000000ULL},
              {"total_size", 18446744073709551615ULL},
              {"completed_size", 1e30},
              {"completed_date", -1e30},
              {"total_files", "99999999999"}},
         [](const ZMTransmitTaskModel& m) {
             // 5,000,000,000 is more than an int32 can hold and stops at 2,147,483,647. Cutting
             // off the upper bits would have given 705,032,704, which looks like a valid id.
             EXPECT_EQ(m.taskId, INT32_MAX);
             EXPECT_EQ(m.errorCode, INT32_MIN);
             EXPECT_EQ(m.speed, UINT32_MAX);
             // An integer that fits 64 unsigned bits is kept exactly, without passing through a
             // signed or real type.
             EXPECT_EQ(m.total_bytes, UINT64_MAX);
             // A real number is clamped to the signed range even for this unsigned field, so 1e30
             // gives INT64_MAX and not UINT64_MAX.
             EXPECT_EQ(m.completed_bytes, static_cast<uint64_t>(INT64_MAX));
             EXPECT_EQ(m.completed_time, INT64_MIN);
             // The limits hold for numeric texts too: "99999999999" ends at the int32 maximum.
             EXPECT_EQ(m.total_fileCount, INT32_MAX);
         }},
        {"an entry that is not an object gives a record of defaults", json::array({1, 2}),
         [](const ZMTransmitTaskModel& m) {
             // Comparing the JSON forms covers all the members that toJson() writes, without
             // naming them here.
             EXPECT_EQ(m.toJson(), ZMTransmitTaskModel().toJson());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(ZMTransmitTaskModel::modelWithTaskEntry(c.entry));
        // The same entry read from a reply's bytes, as a poll reads it.
        ZMTaskListReader reader;
        // Wraps the entry in the reply shape the reader expects, with the list under
        // data.task_list.
        json reply{{"error_code", 0}, {"data", {{"task_list", json::array({c.entry})}}}};
        // ASSERT, because tasks()[0] below needs a successful read and exactly one record.
        ASSERT_TRUE(reader.read(task_list_test::bytesOf(reply.dump())));
        ASSERT_EQ(reader.tasks().size(), 1u);
        c.check(reader.tasks()[0]);
    }
}

// Each case sends one complete HTTP reply through the manager and compares code, message, records
// and payload. The failing replies hold tasks on purpose, to show that these are not passed on.
TEST(DataTranmitManagerTest, GetListRepliesBecomeRecordsOrNoPayload) {
    struct Case {
        const char* name;
        sim::SimReply reply;
        int64_t code;
        std::string message;
        size_t tasks;
        std::function<void(const std::vector<ZMTransmitTaskModel>&)> check;
    };
    const std::vector<Case> cases = {
        {"two tasks",
         sim::jsonReply(json{
             {"error_code", 0},
             {"data", {{"task_list", {{{"id", 1}, {"status", 0}}, {{"id", 2}, {"status", 4}}}}}}}),
         0, "", 2, nullptr},
        {"empty list",
         sim::jsonReply(json{{"error_code", 0}, {"data", {{"task_list", json::array()}}}}), 0, "",
         0, nullptr},
        {"no list", sim::jsonReply(json{{"error_code", 0}, {"data", json::object()}}), 0, "", 0,
         nullptr},
        {"failure keeps its code and message",
         sim::resultReply(sim::KeyConvention::ErrorCode, 3107, "db busy",
                          json{{"task_list", {{{"id", 1}}}}}),
         3107, "db busy", 0, nullptr},
        {"an HTTP error without a code of the server's fails whatever the list holds",
         sim::textReply(R"({"data":{"task_list":[{"id":1},{"id":2}]}})", "application/json", 500),
         result_code::kRequestFailed, R"({"data":{"task_list":[{"id":1},{"id":2}]}})", 0, nullptr},
        // Bodies that only the generic parse reads: a name that is not UTF-8 (repaired there)
        // and a size longer than 64 bits (read as a real number there).
        {"a reply left to the generic parse",
         sim::textReply("{\"error_code\":0,\"data\":{\"task_list\":[{\"id\":1,"
                        "\"task_name\":\"a\xff.txt\"},{\"id\":2,\"status\":4,"
                        "\"total_size\":100000000000000000000}]}}",
                        "application/json"),
         0, "", 2,
         [](const std::vector<ZMTransmitTaskModel>& tasks) {
             EXPECT_EQ(tasks[0].fileName, "a.txt");
             // 100000000000000000000 is above the 64-bit limit of about 1.8e19, so it is read as a
             // real number and clamped to INT64_MAX, as 1e30 is in the entry tests.
             EXPECT_EQ(tasks[1].total_bytes, static_cast<uint64_t>(INT64_MAX));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMiddleware middleware;
        ASSERT_TRUE(middleware.start());
        middleware.reply("get_list", c.reply);
        auto done = std::make_shared<bool>(false);
        ZMResponseInfo info;
        std::vector<ZMTransmitTaskModel> tasks;
        ZMDataTranmitManager().useNetworkApiAcquireUpDownloadTaskListWithPPCLibHttpPort(
            std::to_string(middleware.port()), json{{"task_status", 1}},
            [&, done](const ZMResponseInfo& i, const std::vector<ZMTransmitTaskModel>& t) {
                // The completion runs on the main thread, which is also where this test waits, so
                // the plain variables it writes need no lock.
                EXPECT_TRUE(dispatch::isMainThread());
                // The results are copied before the flag is set, because the test reads them as
                // soon as the flag is true.
                info = i;
                tasks = t;
                *done = true;
            });
        ASSERT_TRUE(testing_support::waitFor([&] { return *done; }));
        EXPECT_EQ(info.responseCode, c.code);
        EXPECT_EQ(info.responseMessage.value_or(""), c.message);
        ASSERT_EQ(tasks.size(), c.tasks);
        // An empty list, a missing list and a failure all come without a payload; only the code
        // and the message tell them apart.
        if (c.tasks == 0) {
            EXPECT_FALSE(info.hasData());
        } else {
            ASSERT_NE(info.jsonData(), nullptr);
            // The payload is an array with one element per record, in the same order. Its elements
            // equal the records' own toJson(), not the server's raw entries.
            EXPECT_EQ(info.jsonData()->size(), c.tasks);
            // Index 1 exists here, since the cases that yield tasks have two of them, the second
            // with id 2 and status 4.
            EXPECT_EQ(tasks[1].taskId, 2);
            EXPECT_EQ(tasks[1].taskStatus, 4u);
            for (size_t i = 0; i < c.tasks; ++i) {
                EXPECT_EQ((*info.jsonData())[i], tasks[i].toJson());
            }
        }
        // Most cases pass nullptr, and calling an empty std::function would throw.
        if (c.check) c.check(tasks);
    }
}

TEST(DataTranmitManagerTest, EveryOperationPostsItsBodyAsSentToItsOpt) {
    FakeMiddleware middleware;
    ASSERT_TRUE(middleware.start());
    const std::string port = std::to_string(middleware.port());
    const json body{{"user_id", "u"}, {"device_id", "d"}};
    int done = 0;
    auto count = [&](const ZMResponseInfo&) { ++done; };
    ZMDataTranmitManager().useNetworkApiSetDeviceInfoWithPPCLibHttpPort(port, body, count);
    // Each operation is awaited before the next one starts; otherwise the order in which they
    // reach the middleware, compared below, would not be certain.
    ASSERT_TRUE(testing_support::waitFor([&] { return done == 1; }));
    ZMDataTranmitManager().useNetworkApiRecoverUpDownloadTaskWithPPCLibHttpPort(port, body, count);
    ASSERT_TRUE(testing_support::waitFor([&] { return done == 2; }));
    ZMDataTranmitManager().useNetworkApiInterruptUpDownloadTaskWithPPCLibHttpPort(
        port, json::object(), count);
    ASSERT_TRUE(testing_support::waitFor([&] { return done == 3; }));
    // The recover call is sent as "init" and the interrupt call as "deinit", so the method names
    // do not match the names on the wire.
    EXPECT_EQ(middleware.operations(),
              (std::vector<std::string>{"set_device_info", "init", "deinit"}));
    auto sent = middleware.server().requestsTo(transfers_test::kTaskPath);
    EXPECT_EQ(sent[0].jsonBody(), body);
    // The empty object must arrive as an object, not as an empty body.
    EXPECT_EQ(sent[2].jsonBody(), json::object());
    for (const auto& request : sent) {
        EXPECT_EQ(request.method, "POST");
        // A search, not an equality, so that a charset after the media type is accepted.
        EXPECT_NE(request.header("Content-Type").value_or("").find("application/json"),
                  std::string::npos);
        // Only the header's presence is checked here; its value is compared with the engine's
        // secret in the batch test.
        EXPECT_TRUE(request.header(ZMPPCEngine::kRequestSecretHeader).has_value());
    }
}
