#include "platform/LogWriter.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using testing_support::ManualClockScope;
using testing_support::readLogFile;

namespace {

// 2023-11-14 22:13:20 UTC; the test process runs with TZ=UTC.
constexpr double kWall = 1'700'000'000.0;
constexpr int64_t kMiB = 1'048'576;
constexpr int64_t kCap = 10 * kMiB;

class LogFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZMSDKTools::setFreeDiskSpaceSourceForTesting([this] { return freeBytes_.load(); });
        ZMSDKTools::deleteTutkFileToDownloadDir();
        ZMSDKTools::deleteTransmitFileToDownloadDir();
        ZMSDKTools::deleteHttpResponseToDownloadDir();
    }
    // Restoring the source first writes what is still queued, while this fixture is alive.
    void TearDown() override { ZMSDKTools::setFreeDiskSpaceSourceForTesting(nullptr); }

    static std::string path(const char* name) { return ZMSDKTools::appLogPath() + "/" + name; }
    static std::string written(const char* name) { return readLogFile(path(name)); }
    static bool exists(const char* name) {
        ZMSDKTools::flushLogFiles();
        return std::filesystem::exists(path(name));
    }
    // A sparse file of the given size stands in for a long log.
    static void makeFileOfSize(const char* name, int64_t size) {
        ZMSDKTools::flushLogFiles();
        testing_support::writeFile(path(name), "");
        ASSERT_EQ(::truncate(path(name).c_str(), size), 0);
    }

    std::atomic<int64_t> freeBytes_{10'000 * kMiB};
    ManualClockScope clock_{kWall};
};

TEST_F(LogFilesTest, EntryBytesPerFile) {
    ZMSDKTools::writeTutkInfoToDownloadDir("tunnel up");
    ZMSDKTools::writeTransmitFileToDownloadDir("task added");
    ZMSDKTools::writeHttpResponseToDownloadDir("request failed");

    EXPECT_EQ(written("TUTK.txt"), "2023-11-14 22:13:20  tunnel up\n");
    EXPECT_EQ(written("DataTransmit.txt"), "2023-11-14 22:13:20  task added\n");
    // The HTTP log adds no terminator of its own.
    EXPECT_EQ(written("HttpRequstLog.txt"), "2023-11-14 22:13:20  request failed");
}

TEST_F(LogFilesTest, HttpLogEntriesWithoutLineFeedRunTogether) {
    ZMSDKTools::writeHttpResponseToDownloadDir("first");
    clock_.advance(61);
    ZMSDKTools::writeHttpResponseToDownloadDir("second");
    ZMSDKTools::writeTransmitFileToDownloadDir("first");
    ZMSDKTools::writeTransmitFileToDownloadDir("second");

    EXPECT_EQ(written("HttpRequstLog.txt"),
              "2023-11-14 22:13:20  first2023-11-14 22:14:21  second");
    EXPECT_EQ(written("DataTransmit.txt"),
              "2023-11-14 22:14:21  first\n2023-11-14 22:14:21  second\n");
}

// The time of an entry is the time of the call, not the time the writer gets to it.
TEST_F(LogFilesTest, EntryCarriesTheTimeOfTheCall) {
    ZMSDKTools::writeTutkInfoToDownloadDir("early");
    clock_.advance(3600);
    EXPECT_EQ(written("TUTK.txt"), "2023-11-14 22:13:20  early\n");
}

TEST_F(LogFilesTest, MessagesAreMaskedInTheFileAndTheConsoleCopy) {
    testing::internal::CaptureStderr();
    ZMSDKTools::writeTutkInfoToDownloadDir("GET /a?accessToken=abc123&x=1");
    ZMSDKTools::writeTransmitFileToDownloadDir(R"({"password":"pw1","kid":"k1"})");
    ZMSDKTools::writeHttpResponseToDownloadDir("Authorization: Bearer b1\n");
    const std::string console = testing::internal::GetCapturedStderr();

    EXPECT_EQ(written("TUTK.txt"), "2023-11-14 22:13:20  GET /a?accessToken=***&x=1\n");
    EXPECT_EQ(written("DataTransmit.txt"),
              "2023-11-14 22:13:20  {\"password\":\"***\",\"kid\":\"***\"}\n");
    EXPECT_EQ(written("HttpRequstLog.txt"), "2023-11-14 22:13:20  Authorization: ***\n");
    EXPECT_EQ(console, "___{\"password\":\"***\",\"kid\":\"***\"}\nxx_____Authorization: ***\n\n");
}

TEST_F(LogFilesTest, FreeSpaceRuleDeletesAtThreeHundredMiB) {
    ZMSDKTools::writeTutkInfoToDownloadDir("kept");
    ASSERT_TRUE(exists("TUTK.txt"));

    freeBytes_ = 300 * kMiB;  // exactly 300 MiB: delete and write nothing
    ZMSDKTools::writeTutkInfoToDownloadDir("dropped");
    EXPECT_FALSE(exists("TUTK.txt"));

    freeBytes_ = 300 * kMiB + 1;  // one byte more: written
    ZMSDKTools::writeTutkInfoToDownloadDir("written");
    EXPECT_EQ(written("TUTK.txt"), "2023-11-14 22:13:20  written\n");
}

TEST_F(LogFilesTest, FreeSpaceRuleLeavesOtherFilesAlone) {
    ZMSDKTools::writeTutkInfoToDownloadDir("a");
    ZMSDKTools::writeTransmitFileToDownloadDir("b");
    ZMSDKTools::flushLogFiles();
    freeBytes_ = 0;  // a failed measurement counts as no space
    ZMSDKTools::writeTransmitFileToDownloadDir("c");
    EXPECT_FALSE(exists("DataTransmit.txt"));
    EXPECT_TRUE(exists("TUTK.txt"));
}

// A file never grows past the cap: an entry that would take it there starts the file again, and
// a file already past the cap (written by an earlier version) is started again as well.
TEST_F(LogFilesTest, SizeCapStartsTheFileAgainBeforeItWouldPassTheCap) {
    const std::string entry = "2023-11-14 22:13:20  next\n";
    const auto entrySize = static_cast<int64_t>(entry.size());
    struct Case {
        int64_t size;
        bool startsOver;
    };
    for (Case c :
         {Case{kCap - entrySize, false}, Case{kCap - entrySize + 1, true}, Case{kCap + 1, true}}) {
        SCOPED_TRACE(c.size);
        makeFileOfSize("DataTransmit.txt", c.size);
        ZMSDKTools::writeTransmitFileToDownloadDir("next");
        ZMSDKTools::flushLogFiles();
        EXPECT_EQ(ZMSDKTools::fileSizeAtPath(path("DataTransmit.txt")),
                  c.startsOver ? entrySize : c.size + entrySize);
    }
}

TEST_F(LogFilesTest, JudgeAppliesTheCapWithoutWriting) {
    for (int64_t size : {kCap, kCap + 1}) {
        makeFileOfSize("TUTK.txt", size);
        ZMSDKTools::judgeTutkFileDownloadDirLogSize();
        EXPECT_EQ(exists("TUTK.txt"), size == kCap) << size;
    }
}

// A 24 MiB entry full of secrets, as a whole reply once made it into the HTTP log: the entry and
// its console copy are cut with a marker and masked, and the file stays within the cap.
TEST_F(LogFilesTest, AnEntryLongerThanTheCapIsCutWithAMarker) {
    // The marker ends the text; searching megabytes with std::regex would take minutes under the
    // sanitizers, so only the last bytes are searched.
    const auto tail = [](const std::string& text) {
        return text.substr(text.size() - std::min<size_t>(text.size(), 80));
    };
    std::string body;
    while (body.size() < 24 * static_cast<size_t>(kMiB)) body += R"({"token":"s3cr3t-value"},)";
    testing::internal::CaptureStderr();
    ZMSDKTools::writeHttpResponseToDownloadDir(body);
    const std::string console = testing::internal::GetCapturedStderr();
    ZMSDKTools::writeTutkInfoToDownloadDir("after");

    const std::regex marker(R"(\.\.\. \[cut: \d+ bytes left out\]\n?$)");
    const std::string http = written("HttpRequstLog.txt");
    EXPECT_LE(static_cast<int64_t>(http.size()), kCap);
    EXPECT_EQ(http.rfind("2023-11-14 22:13:20  {\"token\":\"***\"},", 0), 0u);
    EXPECT_EQ(http.find("s3cr3t"), std::string::npos);
    EXPECT_TRUE(std::regex_search(tail(http), marker)) << tail(http);

    EXPECT_LE(static_cast<int64_t>(console.size()), kCap + 8);
    EXPECT_EQ(console.rfind("xx_____{\"token\":\"***\"},", 0), 0u);
    EXPECT_EQ(console.find("s3cr3t"), std::string::npos);
    EXPECT_TRUE(std::regex_search(tail(console), marker)) << tail(console);
    EXPECT_EQ(written("TUTK.txt"), "2023-11-14 22:13:20  after\n");
}

TEST_F(LogFilesTest, FilesAreCreatedForTheOwnerOnly) {
    // An older file with wider rights is narrowed when next written. (The set-up's deletes are
    // queued: they go first, or they would remove this file.)
    ZMSDKTools::flushLogFiles();
    testing_support::writeFile(path("TUTK.txt"), "");
    ASSERT_EQ(::chmod(path("TUTK.txt").c_str(), 0644), 0);
    const mode_t oldMask = ::umask(0);  // whatever the user's mask, the files stay private
    ZMSDKTools::writeTutkInfoToDownloadDir("a");
    ZMSDKTools::writeTransmitFileToDownloadDir("b");
    ZMSDKTools::writeHttpResponseToDownloadDir("c");
    ZMSDKTools::flushLogFiles();
    ::umask(oldMask);
    for (const char* name : {"TUTK.txt", "DataTransmit.txt", "HttpRequstLog.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// The caller never waits on the disk: with the writer held up inside its free-space check, the
// writes return at once, nothing is on disk yet, and a flush writes everything in order.
TEST_F(LogFilesTest, WritersReturnWithoutWaitingForTheDisk) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> measuredOnCaller{false};
    const auto caller = std::this_thread::get_id();
    ZMSDKTools::setFreeDiskSpaceSourceForTesting([&] {
        if (std::this_thread::get_id() == caller) measuredOnCaller = true;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
        return 10'000 * kMiB;
    });

    for (int i = 0; i < 50; ++i) {
        ZMSDKTools::writeTransmitFileToDownloadDir("entry " + std::to_string(i));
    }
    EXPECT_FALSE(measuredOnCaller);
    EXPECT_FALSE(std::filesystem::exists(path("DataTransmit.txt")));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();

    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += "2023-11-14 22:13:20  entry " + std::to_string(i) + "\n";
    EXPECT_EQ(written("DataTransmit.txt"), expected);
    ZMSDKTools::setFreeDiskSpaceSourceForTesting([this] { return freeBytes_.load(); });
}

// A normal exit writes what is still queued. The child process holds its writer up until exit
// has begun, so only the flush at exit can write the entries.
TEST_F(LogFilesTest, ANormalExitWritesPendingEntries) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs in a sandbox of its own: it writes where the parent reads.
    const std::string target = path("exit.txt");
    setenv("ORVALLE_TEST_EXIT_LOG", target.c_str(), 0);
    const std::string file = std::getenv("ORVALLE_TEST_EXIT_LOG");
    EXPECT_EXIT(
        {
            static std::mutex mutex;
            static std::condition_variable exiting;
            static bool exitBegun = false;
            LogWriter::shared();  // its flush at exit is registered before the handler below
            LogWriter::setFreeSpaceSourceForTesting([] {
                std::unique_lock<std::mutex> lock(mutex);
                exiting.wait(lock, [] { return exitBegun; });
                return 10'000 * kMiB;
            });
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(testing_support::sandboxRoot(), ec);
            });
            std::atexit([] {
                std::lock_guard<std::mutex> lock(mutex);
                exitBegun = true;
                exiting.notify_all();
            });
            for (int i = 0; i < 3; ++i) {
                LogWriter::shared().append(file, "pending " + std::to_string(i), {});
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(testing_support::readFile(file),
              "2023-11-14 22:13:20  pending 0\n2023-11-14 22:13:20  pending 1\n"
              "2023-11-14 22:13:20  pending 2\n");
}

TEST_F(LogFilesTest, ConcurrentWritersNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string payload(300, static_cast<char>('a' + t));
            for (int i = 0; i < kEntries; ++i) {
                ZMSDKTools::writeTransmitFileToDownloadDir("T" + std::to_string(t) + " " +
                                                           std::to_string(i) + " " + payload);
                ZMSDKTools::writeTutkInfoToDownloadDir("T" + std::to_string(t) + " " +
                                                       std::to_string(i) + " " + payload);
            }
        });
    }
    for (auto& th : threads) th.join();

    for (const char* name : {"DataTransmit.txt", "TUTK.txt"}) {
        std::istringstream lines(written(name));
        std::regex entry(R"(2023-11-14 22:13:20  T([0-7]) (\d+) ([a-h]{300}))");
        std::string line;
        int next[kThreads] = {};
        int count = 0;
        while (std::getline(lines, line)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, entry)) << line.substr(0, 80);
            const int thread = m[1].str()[0] - '0';
            EXPECT_EQ(m[3].str(), std::string(300, static_cast<char>('a' + thread)));
            // Each thread's entries stand in the order it wrote them.
            EXPECT_EQ(std::stoi(m[2].str()), next[thread]++) << name;
            ++count;
        }
        EXPECT_EQ(count, kThreads * kEntries) << name;
    }
}

}  // namespace
