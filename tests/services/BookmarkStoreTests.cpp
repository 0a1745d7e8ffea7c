// The bookmark store: where bookmarks land, which paths get access, how nested and concurrent
// starts and stops balance, and the access scope a written bookmark records.
#include "platform/SecurityScopedBookmark.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::sandboxRoot;
using testing_support::writeFile;

namespace {

using Tools = ZMFunctionTools;

// Bookmark files and access counters are both keyed by this digest of the whole path text, so a
// test finds a stored bookmark at userStore() + "/" + md5(path) and its counter under md5(path).
// Two spellings of one path give two different keys.
std::string md5(const std::string& text) {
    return ZMSDKTools::md5ForString(text);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each thread spins on the flag until the whole pool exists, so the calls really overlap instead
// of running one after another as threads are created. The joins at the end keep `go` and `fn`,
// which the threads hold by reference, alive for as long as they are used.
void runOnThreads(int threads, const std::function<void(int)>& fn) {
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        // The index is copied because the loop goes on changing its own variable while the threads
        // run.
        pool.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            fn(i);
        });
    }
    go.store(true);
    for (auto& t : pool) t.join();
}

// Replaces both the account and the device in the shared manager. Together they choose the
// bookmark folder: the phone number, or the user id when the phone number is empty, names the
// first level and the device id the second.
void signIn(const std::string& phone, const std::string& userId, const std::string& deviceId) {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    auto account = std::make_shared<ZMCloudAccountModel>();
    account->phoneNumber = phone;
    account->userId = userId;
    manager.setCloudAccountModel(account);
    auto device = std::make_shared<ZMDeviceInfo>();
    device->device_id = deviceId;
    manager.setCurrentConnectDevice(device);
}

// Each test works on a small tree under root_ that has no access at first. It writes bookmarks
// through the static functions, then checks three views of the result: the file in the store, the
// shared counter, and what bookmarks::isAccessAllowed answers.
class BookmarkStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reports 2^40 bytes free, so that no outcome depends on how full the machine's disk is.
        ZMSDKTools::setFreeDiskSpaceSourceForTesting([] { return int64_t{1} << 40; });
        // The empty phone number makes the store fall back to the user id, which gives the folder
        // 42/D1 that userStore() spells out.
        signIn("", "42", "D1");
        // Outside the program's own folders and the Downloads folder: nothing is allowed here
        // until the user chooses it.
        root_ = sandboxRoot() + "/home/alice";
        fs::create_directories(root_ + "/work/deep");
        writeFile(root_ + "/work/deep/f.txt", "f");
        writeFile(root_ + "/other.txt", "o");
        ZMSDKTools::deleteTransmitFileToDownloadDir();
    }
    void TearDown() override {
        // An immutable item can be neither deleted nor renamed, even by root, so the flag has to
        // come off before anything can clear the sandbox. Where only the mode bits were changed,
        // clearing the flag has no effect and the result is ignored.
        for (const auto& path : unwritable_) setImmutable(path, false);
        ZMSDKTools::setFreeDiskSpaceSourceForTesting(nullptr);
    }

    static std::string log() {
        return testing_support::readLogFile(ZMSDKTools::appLogPath() + "/DataTransmit.txt");
    }
    // Holds for the account set in SetUp and for bookmarks written with `false` as the second
    // argument. It must change together with the signIn call there.
    static std::string userStore() {
        return ZMSDKTools::ourAppDataArea() + "/Orvalle.bookMark/42/D1";
    }
    // The counters live in one object shared by the whole process. A path that was never started,
    // or was stopped as often as it was started, reads as 0.
    static int64_t count(const std::string& path) {
        return Tools::shareFunctionTools().fileAccessCountWithFilePathKey(md5(path));
    }

    // Makes `path` unwritable for this process, also when it runs as root (the immutable flag
    // binds root too); false when the file system cannot do that.
    bool makeUnwritable(const std::string& path) {
        ::chmod(path.c_str(), fs::is_directory(path) ? 0555 : 0444);
        // Root ignores the mode bits, so chmod alone is enough only for other users. If the flag
        // cannot be set, the path is not recorded, as there is no flag to take off later.
        if (::geteuid() == 0 && !setImmutable(path, true)) return false;
        // Recorded before the final check, so TearDown clears the flag even when the item turns
        // out to be writable still.
        unwritable_.push_back(path);
        return ::access(path.c_str(), W_OK) != 0;
    }
    static bool setImmutable(const std::string& path, bool on) {
        // Opened for reading because an immutable file refuses to be opened for writing, which
        // would make it impossible to clear the flag again.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            // Only the one bit changes. The flags read just before are written back with it, so
            // other attributes of the file survive.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    std::string root_;
    // Paths whose immutable flag TearDown has to clear.
    std::vector<std::string> unwritable_;
};

// Both root_ and root_/work are bookmarked, and the file lies below both. The start has to climb
// past the nearer folder and open root_, so one count appears under root_ and none under the
// folder between or under the file.
TEST_F(BookmarkStoreTest, TopMostChosenAncestorGivesAccess) {
    const std::string file = root_ + "/work/deep/f.txt";
    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(root_ + "/work", false));
    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(root_, false));
    EXPECT_TRUE(fs::exists(userStore() + "/" + md5(root_)));
    ZMSDKTools::deleteTransmitFileToDownloadDir();
    // Writing a bookmark gives no access by itself; only a start does.
    ASSERT_FALSE(bookmarks::isAccessAllowed(file));

    EXPECT_TRUE(Tools::accessFileWithFilePaths({file}, false));
    EXPECT_TRUE(bookmarks::isAccessAllowed(file, /*forWriting=*/true));
    EXPECT_EQ(count(root_), 1);
    EXPECT_EQ(count(root_ + "/work"), 0);
    EXPECT_EQ(count(file), 0);
    const std::string text = log();
    EXPECT_EQ(countOf(text, "找到父文件夹权限标签_文件路径：" + file + "\n"), 1u) << text;
    // The file's path occurs once in the whole log, in the line about the parent folder, so no
    // failure was logged for the file on the way to its ancestor.
    EXPECT_EQ(countOf(text, file), 1u) << text;

    // Stopping the file leaves the folder's access open; stopping the folder ends it.
    Tools::stopFileAccessWithFilePaths({file}, false);
    // The count is kept under root_, not under the file, so this stop finds nothing of its own to
    // take down.
    EXPECT_TRUE(bookmarks::isAccessAllowed(file));
    Tools::stopFileAccessWithFilePaths({root_}, false);
    EXPECT_FALSE(bookmarks::isAccessAllowed(file));
    EXPECT_EQ(count(root_), 0);
}

// A table of path lists run against one chosen folder. Paths that exist and need a bookmark set
// the result, and the last of them wins. A missing path yields true alone but cannot turn an
// earlier failure into success.
TEST_F(BookmarkStoreTest, StartAndStopOutcomes) {
    const std::string chosen = root_ + "/work";
    const std::string neverChosen = root_ + "/other.txt";
    const std::string missing = root_ + "/work/not-yet.bin";
    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(chosen, false));
    // The link sits inside the chosen folder but points to its parent, so chosen/link/other.txt is
    // really root_/other.txt. Access must be judged by where a path leads, not by how it begins.
    fs::create_directory_symlink(root_, chosen + "/link");
    const std::string inDownloads = sandboxRoot() + "/downloads/in.bin";
    writeFile(inDownloads, "d");

    struct Row {
        const char* name;
        std::vector<std::string> paths;
        bool result;
        std::string logLine;  // "" when nothing in particular
    } rows[] = {
        {"empty list", {}, false, ""},
        {"never chosen",
         {neverChosen},
         false,
         "文件权限获取失败_文件权限标签不存在_普通文件权限_文件路径：" + neverChosen},
        {"does not exist yet",
         {missing},
         true,
         "文件权限获取失败_文件不存在_普通文件权限_文件路径：" + missing},
        {"inside the Downloads folder", {inDownloads}, true, ""},
        {"dot-dot out of a chosen folder", {chosen + "/../other.txt"}, false, "文件权限标签不存在"},
        {"link out of a chosen folder", {chosen + "/link/other.txt"}, false, "文件权限标签不存在"},
        {"last bookmarked path decides: fails", {chosen, neverChosen}, false, ""},
        {"last bookmarked path decides: succeeds", {neverChosen, chosen}, true, ""},
        {"a missing path does not change it", {neverChosen, missing}, false, ""},
        {"download-folder store does not hold user items", {chosen}, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZMSDKTools::deleteTransmitFileToDownloadDir();
        // The row's name picks the store: a name starting with "download-folder" passes true for
        // the second argument. Renaming that row would silently change what it checks.
        bool forAll = std::string(row.name).rfind("download-folder", 0) == 0;
        EXPECT_EQ(Tools::accessFileWithFilePaths(row.paths, forAll), row.result);
        if (!row.logLine.empty()) {
            EXPECT_NE(log().find(row.logLine), std::string::npos) << log();
        }
        // Each start is undone before the next row, otherwise access left open by one row could
        // make a later one pass. The two checks after the loop rely on this as well.
        Tools::stopFileAccessWithFilePaths(row.paths, forAll);
    }
    EXPECT_FALSE(bookmarks::isAccessAllowed(neverChosen));
    EXPECT_FALSE(bookmarks::isAccessAllowed(chosen));

    // Stop and remove with an empty list do nothing.
    ASSERT_TRUE(Tools::accessFileWithFilePaths({chosen}, false));
    // One start is open at this point, so an empty list that was taken to mean everything would
    // show up in the count, the stored file or the access checked next.
    Tools::stopFileAccessWithFilePaths({}, false);
    Tools::removeBookmarkDataWithPaths({}, false);
    EXPECT_EQ(count(chosen), 1);
    EXPECT_TRUE(fs::exists(userStore() + "/" + md5(chosen)));
    EXPECT_TRUE(bookmarks::isAccessAllowed(chosen + "/deep/f.txt"));

    // A removed bookmark no longer gives access.
    Tools::stopFileAccessWithFilePaths({chosen}, false);
    // The second path has no stored bookmark; its presence in the list must not keep the first
    // from being removed.
    Tools::removeBookmarkDataWithPaths({chosen, neverChosen}, false);
    EXPECT_FALSE(fs::exists(userStore() + "/" + md5(chosen)));
    EXPECT_FALSE(Tools::accessFileWithFilePaths({chosen}, false));
}

// A bookmark stands for the item that was chosen, not just for its name. Another file put at the
// same path is a different inode, so the old record no longer resolves until a new one is written.
TEST_F(BookmarkStoreTest, ReplacedItemNeedsANewBookmark) {
    const std::string file = root_ + "/other.txt";
    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(file, false));
    // Made before the old one goes, so it cannot get the old inode number back.
    writeFile(file + ".new", "another file under the same name");
    // The rename puts the new file in place of the old one, so the path exists throughout and the
    // failure below cannot come from a missing file.
    fs::rename(file + ".new", file);
    EXPECT_FALSE(Tools::accessFileWithFilePaths({file}, false));
    EXPECT_NE(log().find("文件权限获取失败_文件权限标签转化失败_普通文件权限_文件路径：" + file),
              std::string::npos);
    // The path is unchanged and so is its md5 name, so this write takes the place of the stale
    // record.
    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(file, false));
    EXPECT_TRUE(Tools::accessFileWithFilePaths({file}, false));
}

TEST_F(BookmarkStoreTest, CountersSeeEachAddAndRemove) {
    Tools& tools = Tools::shareFunctionTools();
    tools.addFileAccessCountWithPathKey("k");
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey("k"), 1);
    tools.addFileAccessCountWithPathKey("k");
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey("k"), 2);
    tools.removeFileAccessCountWithPathKey("k");
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey("k"), 1);
    tools.removeFileAccessCountWithPathKey("k");
    tools.removeFileAccessCountWithPathKey("k");  // absent: nothing, never below 1 in the table
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey("k"), 0);
    // The entry itself must be gone, since a stored zero would also read as 0 through the count
    // function.
    EXPECT_EQ(tools.fileAccessFlagsDic().count("k"), 0u);
    // An empty key is ignored on adding. The check on the whole table then proves that no entry
    // was made under some other key either.
    tools.addFileAccessCountWithPathKey("");
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey(""), 0);
    EXPECT_TRUE(tools.fileAccessFlagsDic().empty());

    runOnThreads(8, [&](int) {
        for (int i = 0; i < 500; ++i) {
            tools.addFileAccessCountWithPathKey("shared");
            // A thread has just added one and nobody removes here, so any value below 1 would mean
            // that its own add was lost or not yet visible.
            EXPECT_GE(tools.fileAccessCountWithFilePathKey("shared"), 1);
        }
    });
    // 8 threads times 500 adds; a lost update would leave the sum below 4000.
    EXPECT_EQ(tools.fileAccessCountWithFilePathKey("shared"), 4000);
}

// Starts from several threads, then as many stops: the key is gone and the access has ended, for
// a chosen file and for a download folder (which always goes through its bookmark).
TEST_F(BookmarkStoreTest, ConcurrentStartsAndStopsBalance) {
    const std::string file = root_ + "/other.txt";
    const std::string folder = root_ + "/work";
    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(file, false));
    // The `true` puts this one in the download-folder store, so the starts and stops below must
    // pass the same value to find it.
    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(folder, true));
    constexpr int kThreads = 8, kEach = 20;

    for (const auto& entry : {std::pair{file, false}, std::pair{folder, true}}) {
        // Named copies rather than a structured binding: clang 14 cannot capture one in a lambda.
        const std::string path = entry.first;
        const bool forAll = entry.second;
        SCOPED_TRACE(path);
        std::atomic<int> failures{0};
        runOnThreads(kThreads, [&](int) {
            for (int i = 0; i < kEach; ++i) {
                // Failures are summed in an atomic and checked once after the joins, which keeps
                // the threads' work down to the calls under test.
                if (!Tools::accessFileWithFilePaths({path}, forAll)) failures.fetch_add(1);
            }
        });
        EXPECT_EQ(failures.load(), 0);
        // 8 threads times 20 starts give 160.
        EXPECT_EQ(count(path), kThreads * kEach);
        EXPECT_TRUE(bookmarks::isAccessAllowed(path));

        runOnThreads(kThreads, [&](int) {
            // One stop per thread is held back: 8 times 19 is 152, which leaves 8 of the 160
            // starts open, and access must still be there.
            for (int i = 0; i < kEach - 1; ++i) Tools::stopFileAccessWithFilePaths({path}, forAll);
        });
        EXPECT_EQ(count(path), kThreads);
        EXPECT_TRUE(bookmarks::isAccessAllowed(path));
        // The last 8 stops race each other. Whichever brings the count to zero has to end the
        // access and drop the key, exactly once.
        runOnThreads(kThreads, [&](int) { Tools::stopFileAccessWithFilePaths({path}, forAll); });
        EXPECT_EQ(Tools::shareFunctionTools().fileAccessFlagsDic().count(md5(path)), 0u);
        EXPECT_FALSE(bookmarks::isAccessAllowed(path));
    }
}

// The scope is tried from wide to narrow. A writable item gets a read-write record, a file that
// cannot be written gets a read-only one, and a folder that cannot be written gets none. The digit
// in the success message tells which way a file was stored.
TEST_F(BookmarkStoreTest, WrittenScopeFollowsWhatCanBeWritten) {
    const std::string folder = root_ + "/work";
    const std::string lockedFolder = root_ + "/locked";
    const std::string file = root_ + "/other.txt";
    const std::string lockedFile = root_ + "/work/deep/f.txt";
    fs::create_directories(lockedFolder);
    // Skipped rather than failed where neither the mode bits nor the flag can block writing,
    // because the locked rows would then be ordinary writable items.
    if (!makeUnwritable(lockedFolder) || !makeUnwritable(lockedFile)) {
        GTEST_SKIP() << "this file system cannot make an item unwritable for this process";
    }
    auto storedRecord = [&](const std::string& path) {
        return nlohmann::json::parse(readFile(userStore() + "/" + md5(path)), nullptr, false);
    };

    struct Row {
        std::string path;
        bool stored;
        bool readOnly;
        std::string logLine;
    } rows[] = {
        {folder, true, false, "文件权限写入成功：" + folder},
        {lockedFolder, false, false,
         "文件权标签保存失败_权限标签无法转化为二进制数据_普通文件权限标签_文件路径：" +
             lockedFolder},
        {file, true, false, "文件权限写入成功1：" + file},
        {lockedFile, true, true, "文件权限写入成功2：" + lockedFile},
        {root_ + "/gone", false, false,
         "文件权标签保存失败_权限标签对应的文件不存在_普通文件权限标签_文件路径：" + root_ +
             "/gone"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Tools::writeBookMarkToUserDocumentWithPathUrl(row.path, false), row.stored);
        EXPECT_NE(log().find(row.logLine), std::string::npos) << log();
        EXPECT_EQ(fs::exists(userStore() + "/" + md5(row.path)), row.stored);
        if (row.stored) {
            // A record without the field reads as true here, so the writable rows pass only if
            // false was stored explicitly.
            EXPECT_EQ(storedRecord(row.path).value("readOnly", true), row.readOnly);
        }
    }
    EXPECT_FALSE(Tools::writeBookMarkToUserDocumentWithPathUrl("", false));

    // The read-only bookmark gives access for reading only.
    ASSERT_TRUE(Tools::accessFileWithFilePaths({lockedFile}, false));
    EXPECT_TRUE(bookmarks::isAccessAllowed(lockedFile));
    // The start succeeded, yet the narrower scope in the record still holds back writing.
    EXPECT_FALSE(bookmarks::isAccessAllowed(lockedFile, /*forWriting=*/true));
}

// Account names and device ids come from the cloud and the device: whatever they hold, every
// bookmark lands in one folder two levels below the store.
TEST_F(BookmarkStoreTest, StoreFolderNamesCannotEscape) {
    const std::string store = ZMSDKTools::ourAppDataArea() + "/Orvalle.bookMark";
    const std::string item = root_ + "/other.txt";
    // Slashes and NUL bytes become underscores, and a name that is empty or just ".." becomes a
    // single underscore. So "../x" turns into ".._x", an ordinary name, and "a/b" into "a_b". The
    // string with the NUL is built with its length, 3, since it would otherwise end after the "a".
    struct Row {
        std::string phone, userId, deviceId, folder;
    } rows[] = {
        {"", "42", "D1", "42/D1"},     {"13800000000", "42", "D1", "13800000000/D1"},
        {"", "42", "../x", "42/.._x"}, {"", "42", "a/b", "42/a_b"},
        {"", "42", "..", "42/_"},      {"../../..", "42", "../../../tmp", ".._.._../.._.._.._tmp"},
        {"", "", "", "_/_"},           {std::string("a\0b", 3), "", "/", "a_b/_"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        signIn(row.phone, row.userId, row.deviceId);
        const std::string expected = store + "/" + row.folder;
        EXPECT_EQ(Tools::bookmarkStoreFolder(false), expected);
        ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(item, false));
        EXPECT_TRUE(fs::is_regular_file(expected + "/" + md5(item)));
        // The same folder serves start and remove.
        EXPECT_TRUE(Tools::accessFileWithFilePaths({item}, false));
        Tools::stopFileAccessWithFilePaths({item}, false);
        Tools::removeBookmarkDataWithPaths({item}, false);
        // The removal also prepares the sweep after the loop, which takes any file still carrying
        // this name, wherever it lies in the sandbox, as an escape.
        EXPECT_FALSE(fs::exists(expected + "/" + md5(item)));
    }
    // Nothing was ever written anywhere but inside the store's own two-level folders.
    for (const auto& entry : fs::recursive_directory_iterator(sandboxRoot())) {
        if (entry.path().filename() == md5(item)) ADD_FAILURE() << entry.path();
        if (entry.is_directory() && entry.path().string().rfind(store + "/", 0) == 0) {
            fs::path inside = entry.path().lexically_relative(store);
            // Counts path parts below the store: 42/D1 has two, while a slash left in a device id
            // such as a/b would make 42/a/b with three.
            EXPECT_LE(std::distance(inside.begin(), inside.end()), 2) << entry.path();
        }
    }
    // The download-folder store is one fixed folder that takes no part of its name from the
    // account or device signed in last.
    EXPECT_EQ(Tools::bookmarkStoreFolder(true), store + "/downloadFolder.bookMark");
}

}  // namespace
