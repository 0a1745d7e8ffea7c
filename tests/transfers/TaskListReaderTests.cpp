// Reading a "get_list" reply straight from its bytes: it must give the reply, the records and
// their JSON exactly as the generic parse and the entry mapping do, or leave the body to them.
#include "services/ZMSDKTools.h"
#include "transfers/TaskListFixture.h"
#include "transfers/ZMDataTranmitManager.h"
#include "transfers/ZMTaskListReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace task_list_test;

// Holds ZMTaskListReader to the generic path: a body goes to a fresh reader and to the generic
// parse, and the reply, tasks() and records() are compared with what the fixture makes of the same
// text. The first test settles how single values convert, the second which list in a reply counts.
// The third needs read() to refuse a body and keep nothing of it, so that a caller can fall back
// on the generic parse. The last one works out its expectations from the index alone, over a list
// too long to write out.
TEST(TaskListReaderTest, EntriesMapExactlyAsTheParsedEntriesDo) {
    // Written as raw text: number forms, escapes and repeated keys that a JSON value cannot
    // carry into a test as written.
    const std::vector<std::string> entries = {
        R"({"id":7,"task_name":"a.mkv","src":"/s/a.mkv","des":"/home/u","is_dir":1,"status":0,
            "err_no":-3,"type":1,"completed_size":5000000000,"total_size":6000000000,
            "completed_files":2,"total_files":9,"completed_date":1700000000123,"speed":4096,
            "local_path":"/home/u/a.mkv"})",
        R"({"id":-0,"status":-0.0,"type":-0,"speed":1E2,"completed_size":2.5e3,"err_no":-2.9})",
        R"({"id":" 42","status":"+3","total_size":"12abc","completed_size":"-5","speed":"",
            "err_no":"0x10","completed_date":"  -77 trailing","type":" 0"})",
        R"({"id":18446744073709551615,"speed":18446744073709551615,"total_size":18446744073709551615,
            "completed_date":9223372036854775807,"err_no":-9223372036854775808,
            "completed_files":2147483648,"total_files":-2147483649,"status":4294967296})",
        R"({"id":1e300,"completed_date":-1e300,"total_size":9.3e18,"speed":4294967295.9,
            "completed_size":-1e-300,"err_no":2147483647.5})",
        R"({"id":null,"task_name":null,"src":null,"status":null,"type":null,"is_dir":null})",
        R"({"id":true,"type":false,"is_dir":true,"status":true,"task_name":true,"speed":true})",
        R"({"id":[1,2],"task_name":{"a":1},"status":[],"type":{},"src":[["/x"]],"is_dir":[1]})",
        R"({"id":1,"id":"9","task_name":"first","task_name":"second","status":0,"status":null})",
        R"({"task_name":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","src":"a\u0000b",
            "des":"\u4e0b\u8f7d","":"empty key","is_dir":"1"})",
        R"({"type":"2","is_dir":2,"status":"4","err_no":"-1"})",
        R"({})",
        R"(5)",
        R"("text")",
        R"(null)",
        R"([{"id":3}])",
        R"(true)",
    };
    std::string list;
    for (const auto& entry : entries) list += (list.empty() ? "" : ",") + entry;
    const std::string body = R"({"error_code":0,"data":{"task_list":[)" + list + "]}}";

    ZMTaskListReader reader;
    // The bytes are a temporary that is gone after this statement, so tasks() and records() must
    // not point into them.
    ASSERT_TRUE(reader.read(bytesOf(body)));
    const auto expected = genericTasks(body);
    // The counts are settled first because the loop below indexes all three lists by entry. They
    // also show that an entry that is no object, such as 5 or null, keeps its place in the list
    // instead of being dropped.
    ASSERT_EQ(reader.tasks().size(), entries.size());
    ASSERT_EQ(expected.size(), entries.size());
    ASSERT_EQ(reader.records().size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i]);
        EXPECT_EQ(reader.tasks()[i].toJson(), expected[i].toJson());
        // A record holds the converted values under the model's own JSON keys, not the entry as
        // the server sent it.
        EXPECT_EQ(reader.records()[i], expected[i].toJson());
    }
    // A few read back by hand, so that both readers agreeing on a wrong value shows too.
    const auto& t = reader.tasks();
    // The exponent is applied before the fraction is cut towards zero: 1E2 is 100, 2.5e3 is 2500,
    // and -2.9 gives -2 where rounding would give -3.
    EXPECT_EQ(t[1].speed, 100u);
    EXPECT_EQ(t[1].completed_bytes, 2500u);
    EXPECT_EQ(t[1].errorCode, -2);
    // Text counts as the number it starts with, after blanks: " 42" gives 42 and "12abc" gives 12.
    // A negative text in an unsigned field, here "-5", gives 0 and does not wrap round.
    EXPECT_EQ(t[2].taskId, 42);
    EXPECT_EQ(t[2].total_bytes, 12u);
    EXPECT_EQ(t[2].completed_bytes, 0u);
    EXPECT_EQ(t[2].completed_time, -77);
    // Whole numbers stop at the limits of their field: 18446744073709551615 becomes INT32_MAX as
    // an id and UINT32_MAX as a speed, but fits total_size unchanged.
    EXPECT_EQ(t[3].taskId, INT32_MAX);
    EXPECT_EQ(t[3].speed, UINT32_MAX);
    EXPECT_EQ(t[3].total_bytes, UINT64_MAX);
    EXPECT_EQ(t[3].completed_fileCount, INT32_MAX);
    EXPECT_EQ(t[3].total_fileCount, INT32_MIN);
    EXPECT_EQ(t[4].completed_time, INT64_MIN);
    // A number with an exponent is held to the signed 64-bit range even in an unsigned field:
    // 9.3e18 would fit a uint64_t but ends at INT64_MAX, about 9.22e18.
    EXPECT_EQ(t[4].total_bytes, static_cast<uint64_t>(INT64_MAX));
    EXPECT_EQ(t[8].taskId, 9);
    EXPECT_EQ(t[8].fileName, "second");
    EXPECT_EQ(t[8].taskStatus, 0u);
    // The length is passed because a plain literal would end at the zero byte and compare as "a".
    EXPECT_EQ(t[9].srcPath, std::string("a\0b", 3));
    EXPECT_TRUE(t[9].sourceFileIsDir);
    // The type is not kept as sent: "2" comes out as 1. For is_dir, 2 does not mean a folder,
    // while "1" in the entry before does.
    EXPECT_EQ(t[10].taskType, 1u);
    EXPECT_FALSE(t[10].sourceFileIsDir);
    // From index 12 on the entries are not objects, and each gives an untouched default model.
    // These checks go by position, so a new entry belongs where it does not shift them.
    for (size_t i = 12; i < entries.size(); ++i) {
        EXPECT_EQ(t[i].toJson(), ZMTransmitTaskModel().toJson()) << entries[i];
    }
}

TEST(TaskListReaderTest, TheReplyIsTheParsedReplyWithAnEmptyList) {
    struct Case {
        const char* name;
        std::string body;
        size_t tasks;
    };
    // The task count is worked out by hand for each body, so a list taken from the wrong place
    // shows even if both readers take it.
    const std::vector<Case> cases = {
        {"code and message in the server's keys",
         R"({"error_code":3107,"error_msg":"db busy","data":{"total":2,"task_list":[{"id":1},2]}})",
         2},
        {"the other key convention, a message that is not text",
         R"({"code":"5","msg":{"why":[1,2.5,-0,-0.0,1e2,true,null]},"data":{"task_list":[]}})", 0},
        {"no data member: the whole reply is the payload",
         R"({"error_code":0,"task_list":[{"id":4}],"total":1})", 1},
        {"data that is not an object", R"({"error_code":0,"data":[{"task_list":[{"id":1}]}]})", 0},
        {"a list that is not an array", R"({"error_code":0,"data":{"task_list":{"id":1}}})", 0},
        {"repeated data and list members: the last ones count",
         R"({"data":{"task_list":[{"id":1}]},"error_code":0,"data":{"task_list":[{"id":2}],
            "task_list":[{"id":3},{"id":4}],"more":"x"}})",
         2},
        {"a later data member without a list",
         R"({"error_code":0,"data":{"task_list":[{"id":1}]},"data":{"total":0}})", 0},
        {"a list next to data is not the payload's",
         R"({"error_code":0,"task_list":[{"id":1}],"data":{}})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZMTaskListReader reader;
        auto reply = reader.read(bytesOf(c.body));
        ASSERT_TRUE(reply);
        auto generic = ZMSDKTools::jsonDataToDictionary(c.body);
        ASSERT_TRUE(generic);
        // The fixture empties only a list that is an array, so in the cases with an array as data
        // or an object as task_list the reply has to match in full. ordered_json also compares the
        // order of the members.
        EXPECT_EQ(*reply, withEmptyList(*generic));
        EXPECT_EQ(reader.tasks().size(), c.tasks);
        const auto expected = genericTasks(c.body);
        ASSERT_EQ(expected.size(), c.tasks);
        for (size_t i = 0; i < c.tasks; ++i) {
            EXPECT_EQ(reader.tasks()[i].toJson(), expected[i].toJson());
        }
    }
}

TEST(TaskListReaderTest, LeavesToTheGenericParseWhatItCannotReadTheSameWay) {
    // 200 arrays inside the list, closed again properly: the text is valid JSON and only its depth
    // makes the reader refuse it.
    std::string deep = R"({"error_code":0,"data":{"task_list":[)";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "]}}";
    // The bad byte, the byte order mark and the tab stand in ordinary literals. In a raw string \t
    // would stay an escape, which is valid JSON.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an empty body", ""},
        {"invalid UTF-8 (which the generic parse repairs)",
         "{\"error_code\":0,\"data\":{\"task_list\":[{\"task_name\":\"a\xff\"}]}}"},
        {"a byte order mark", "\xEF\xBB\xBF{\"error_code\":0}"},
        {"nested deeper than the reader goes", deep},
        {"a whole number beyond 64 bits",
         R"({"error_code":0,"data":{"task_list":[{"total_size":100000000000000000000}]}})"},
        {"a lone surrogate escape", R"({"error_code":0,"msg":"\ud800"})"},
        {"not an object", R"([{"error_code":0}])"},
        {"broken text", R"({"error_code":0,"data":{"task_list":[{"id":1},]}})"},
        {"text after the object", R"({"error_code":0} {})"},
        {"a raw control character in a string", "{\"error_code\":0,\"msg\":\"a\tb\"}"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        ZMTaskListReader reader;
        EXPECT_FALSE(reader.read(bytesOf(body)));
        EXPECT_FALSE(reader.hasRead());
        // A refusal leaves no partial result: in the broken text {"id":1} is a good entry ahead of
        // the stray comma, yet it must not show up here.
        EXPECT_TRUE(reader.tasks().empty());
    }
    // The deep list, the invalid text and the long number are still replies to the generic parse.
    EXPECT_TRUE(ZMSDKTools::jsonDataToDictionary(deep));
    // Index 1 is the invalid UTF-8 and index 4 the long number, so new cases go after these.
    EXPECT_TRUE(ZMSDKTools::jsonDataToDictionary(cases[1].second));
    EXPECT_TRUE(ZMSDKTools::jsonDataToDictionary(cases[4].second));
}

TEST(TaskListReaderTest, AListOfThousandsComesOutWholeAndInOrder) {
    // Long enough to be shared among threads, read once from a buffer with room after the text
    // and once from one without.
    const size_t count = 5000;
    std::string body = R"({"error_code":0,"error_msg":"","data":{"total":5000,"task_list":[)";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) body += ',';
        body += R"({"id":)" + std::to_string(i + 1) + R"(,"task_name":"f)" + std::to_string(i) +
                R"(.jpg","src":"/Photos/f)" + std::to_string(i) + R"(.jpg","status":)" +
                std::to_string(i % 6) + R"(,"completed_size":)" + std::to_string(i * 3) + "}";
    }
    body += "]}}";
    std::vector<uint8_t> roomy = bytesOf(body);
    roomy.reserve(roomy.size() + 4096);
    for (const auto& bytes : {bytesOf(body), roomy}) {
        ZMTaskListReader reader;
        ASSERT_TRUE(reader.read(bytes));
        ASSERT_EQ(reader.tasks().size(), count);
        ASSERT_EQ(reader.records().size(), count);
        // The id, path and size differ for every i, so a swapped or lost stretch of the list shows
        // at its first entry. For i = 7 the id is 8, the status 1 and the size 21.
        for (size_t i = 0; i < count; ++i) {
            const auto& task = reader.tasks()[i];
            ASSERT_EQ(task.taskId, static_cast<int32_t>(i + 1));
            ASSERT_EQ(task.srcPath, "/Photos/f" + std::to_string(i) + ".jpg");
            ASSERT_EQ(task.taskStatus, i % 6);
            ASSERT_EQ(task.completed_bytes, i * 3);
            ASSERT_EQ(reader.records()[i], task.toJson());
        }
    }
}
