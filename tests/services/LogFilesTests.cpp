#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using testing_support::ManualClockScope;
using testing_support::readFile;

namespace {

// 2023-11-14 22:13:20 UTC; the test process runs with TZ=UTC.
constexpr double kWall = 1'700'000'000.0;
constexpr int64_t kMiB = 1'048'576;

class LogFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZMSDKTools::setFreeDiskSpaceSourceForTesting([this] { return freeBytes_; });
        ZMSDKTools::deleteTutkFileToDownloadDir();
        ZMSDKTools::deleteTransmitFileToDownloadDir();
        ZMSDKTools::deleteHttpResponseToDownloadDir();
    }
    void TearDown() override { ZMSDKTools::setFreeDiskSpaceSourceForTesting(nullptr); }

    static std::string path(const char* name) { return ZMSDKTools::appLogPath() + "/" + name; }

    int64_t freeBytes_ = 10'000 * kMiB;
    ManualClockScope clock_{kWall};
};

TEST_F(LogFilesTest, EntryBytesPerFile) {
    ZMSDKTools::writeTutkInfoToDownloadDir("tunnel up");
    ZMSDKTools::writeTransmitFileToDownloadDir("task added");
    ZMSDKTools::writeHttpResponseToDownloadDir("request failed");

    EXPECT_EQ(readFile(path("TUTK.txt")), "2023-11-14 22:13:20  tunnel up\n");
    EXPECT_EQ(readFile(path("DataTransmit.txt")), "2023-11-14 22:13:20  task added\n");
    // The HTTP log adds no terminator of its own.
    EXPECT_EQ(readFile(path("HttpRequstLog.txt")), "2023-11-14 22:13:20  request failed");
}

TEST_F(LogFilesTest, HttpLogEntriesWithoutLineFeedRunTogether) {
    ZMSDKTools::writeHttpResponseToDownloadDir("first");
    clock_.advance(61);
    ZMSDKTools::writeHttpResponseToDownloadDir("second");
    ZMSDKTools::writeTransmitFileToDownloadDir("first");
    ZMSDKTools::writeTransmitFileToDownloadDir("second");

    EXPECT_EQ(readFile(path("HttpRequstLog.txt")),
              "2023-11-14 22:13:20  first2023-11-14 22:14:21  second");
    EXPECT_EQ(readFile(path("DataTransmit.txt")),
              "2023-11-14 22:14:21  first\n2023-11-14 22:14:21  second\n");
}

TEST_F(LogFilesTest, MessagesAreMaskedBeforeWriting) {
    ZMSDKTools::writeTutkInfoToDownloadDir("GET /a?accessToken=abc123&x=1");
    EXPECT_EQ(readFile(path("TUTK.txt")), "2023-11-14 22:13:20  GET /a?accessToken=***&x=1\n");
}

TEST_F(LogFilesTest, FreeSpaceRuleDeletesAtThreeHundredMiB) {
    ZMSDKTools::writeTutkInfoToDownloadDir("kept");
    ASSERT_TRUE(std::filesystem::exists(path("TUTK.txt")));

    freeBytes_ = 300 * kMiB;  // exactly 300 MiB: delete and write nothing
    ZMSDKTools::writeTutkInfoToDownloadDir("dropped");
    EXPECT_FALSE(std::filesystem::exists(path("TUTK.txt")));

    freeBytes_ = 300 * kMiB + 1;  // one byte more: written
    ZMSDKTools::writeTutkInfoToDownloadDir("written");
    EXPECT_EQ(readFile(path("TUTK.txt")), "2023-11-14 22:13:20  written\n");
}

TEST_F(LogFilesTest, FreeSpaceRuleLeavesOtherFilesAlone) {
    ZMSDKTools::writeTutkInfoToDownloadDir("a");
    ZMSDKTools::writeTransmitFileToDownloadDir("b");
    freeBytes_ = 0;  // a failed measurement counts as no space
    ZMSDKTools::writeTransmitFileToDownloadDir("c");
    EXPECT_FALSE(std::filesystem::exists(path("DataTransmit.txt")));
    EXPECT_TRUE(std::filesystem::exists(path("TUTK.txt")));
}

TEST_F(LogFilesTest, SizeCapDeletesOnlyAboveTenMiB) {
    struct Case {
        int64_t size;
        bool startsOver;
    };
    for (Case c : {Case{10 * kMiB, false}, Case{10 * kMiB + 1, true}}) {
        SCOPED_TRACE(c.size);
        ZMSDKTools::deleteTransmitFileToDownloadDir();
        // A sparse file of the given size stands in for a long log.
        ASSERT_EQ(::truncate(path("DataTransmit.txt").c_str(), 0), -1);  // not there yet
        testing_support::writeFile(path("DataTransmit.txt"), "");
        ASSERT_EQ(::truncate(path("DataTransmit.txt").c_str(), c.size), 0);

        ZMSDKTools::writeTransmitFileToDownloadDir("next");
        const std::string entry = "2023-11-14 22:13:20  next\n";
        int64_t expected = c.startsOver ? static_cast<int64_t>(entry.size())
                                        : c.size + static_cast<int64_t>(entry.size());
        EXPECT_EQ(ZMSDKTools::fileSizeAtPath(path("DataTransmit.txt")), expected);
    }
}

TEST_F(LogFilesTest, JudgeAppliesTheCapWithoutWriting) {
    testing_support::writeFile(path("TUTK.txt"), "");
    ASSERT_EQ(::truncate(path("TUTK.txt").c_str(), 10 * kMiB + 1), 0);
    ZMSDKTools::judgeTutkFileDownloadDirLogSize();
    EXPECT_FALSE(std::filesystem::exists(path("TUTK.txt")));
}

TEST_F(LogFilesTest, ConcurrentWritersNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string payload(300, static_cast<char>('a' + t));
            for (int i = 0; i < kEntries; ++i) {
                ZMSDKTools::writeTransmitFileToDownloadDir("T" + std::to_string(t) + " " + payload);
                ZMSDKTools::writeTutkInfoToDownloadDir("T" + std::to_string(t) + " " + payload);
            }
        });
    }
    for (auto& th : threads) th.join();

    for (const char* name : {"DataTransmit.txt", "TUTK.txt"}) {
        std::istringstream lines(readFile(path(name)));
        std::regex entry(R"(2023-11-14 22:13:20  T([0-7]) ([a-h]{300}))");
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, entry)) << line.substr(0, 80);
            char expected = static_cast<char>('a' + (m[1].str()[0] - '0'));
            EXPECT_EQ(m[2].str(), std::string(300, expected));
            ++count;
        }
        EXPECT_EQ(count, kThreads * kEntries) << name;
    }
}

}  // namespace
