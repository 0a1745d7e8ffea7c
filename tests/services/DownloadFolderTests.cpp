// The download folder: the default folder under Downloads, a stored folder kept or replaced, the
// parents whose access starts at launch, and the use-default flag.
#include "platform/SecurityScopedBookmark.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using testing_support::sandboxRoot;

namespace {

using Tools = ZMFunctionTools;
using json = nlohmann::ordered_json;

// Works on the real preference store and on folders under the sandbox root. downloads_ plays the
// Downloads folder and elsewhere_ a place outside it, where access has to be granted separately.
class DownloadFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reports 2^40 bytes free, so results don't depend on the disk the tests run on. The one
        // is 64 bits wide because a shift by 40 would overflow an int.
        ZMSDKTools::setFreeDiskSpaceSourceForTesting([] { return int64_t{1} << 40; });
        name_ = Tools::shareFunctionTools().localizedStringFromKeyString("come_from_orvalle");
        // Getting the key itself back would mean that no text was found, and every path below
        // would be built on the wrong folder name.
        ASSERT_NE(name_, "come_from_orvalle");
        downloads_ = sandboxRoot() + "/downloads";
        elsewhere_ = sandboxRoot() + "/home/media";
        fs::create_directories(elsewhere_);
    }
    // The source is set for the whole process, so it is taken out again before other tests run.
    void TearDown() override { ZMSDKTools::setFreeDiskSpaceSourceForTesting(nullptr); }

    static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }
    // A missing key gives nothing, which the tables below tell apart from a stored empty list.
    static std::optional<json> stored(const char* key) { return defaults().objectForKey(key); }
    // Nothing means the key is removed, so a row that starts with nothing stored isn't affected by
    // the row before it.
    static void store(const char* key, const std::optional<json>& value) {
        if (value) {
            defaults().setObject(key, *value);
        } else {
            defaults().removeObjectForKey(key);
        }
    }

    std::string name_, downloads_, elsewhere_;
};

// A stored folder is kept if its last part is the expected name and it is either inside Downloads,
// where it can be made again, or still exists elsewhere. In the other rows the fallback takes its
// place. The look-alike row shows that "downloads2" is not inside "downloads", although the text
// of its path begins the same way.
TEST_F(DownloadFolderTest, DownloadPathRules) {
    const std::string fallback = downloads_ + "/" + name_;
    EXPECT_EQ(Tools::defaultDownloadPath(), fallback);
    struct Row {
        const char* name;
        std::optional<std::string> stored;
        bool storedExists;
        std::string expected;
    } rows[] = {
        {"nothing stored", std::nullopt, false, fallback},
        {"default folder", fallback, true, fallback},
        {"inside Downloads, gone: made again", downloads_ + "/sub/" + name_, false,
         downloads_ + "/sub/" + name_},
        {"elsewhere, still there", elsewhere_ + "/" + name_, true, elsewhere_ + "/" + name_},
        {"elsewhere, gone", elsewhere_ + "/" + name_, false, fallback},
        {"elsewhere without the folder name", elsewhere_ + "/mine", true, fallback},
        {"inside Downloads without the folder name", downloads_ + "/mine", true, fallback},
        {"Downloads look-alike, gone", sandboxRoot() + "/downloads2/" + name_, false, fallback},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row may have created the fallback. Removing it makes the directory check
        // below prove that this call made it.
        fs::remove_all(fallback);
        store(Tools::kDownloadPathKey,
              row.stored ? std::optional<json>(*row.stored) : std::nullopt);
        // Sets the disk to the row's state: the folder is always removed first, then created again
        // if the row wants it there.
        if (row.stored) {
            fs::remove_all(*row.stored);
            if (row.storedExists) fs::create_directories(*row.stored);
        }
        EXPECT_EQ(Tools::downloadPath(), row.expected);
        EXPECT_TRUE(fs::is_directory(row.expected));
        // The answer is also written back. With a vanished folder elsewhere, the key holds the
        // fallback afterwards and no longer the old path.
        EXPECT_EQ(stored(Tools::kDownloadPathKey).value_or(json()), json(row.expected));
    }
}

// A download folder elsewhere that disappeared: access to its parent ends with the fallback.
TEST_F(DownloadFolderTest, GoneFolderElsewhereEndsAccessToItsParent) {
    const std::string folder = elsewhere_ + "/" + name_;
    fs::create_directories(folder);
    // The bookmark is written before access is started, since access is regained through it. Both
    // are for the parent folder; the download folder itself gets its access through that parent.
    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(elsewhere_, true));
    ASSERT_TRUE(Tools::accessFileWithFilePaths({elsewhere_}, true));
    Tools::setDownloadPath(folder);
    ASSERT_TRUE(bookmarks::isAccessAllowed(folder, /*forWriting=*/true));

    fs::remove_all(folder);
    // Reading the path is what notices the missing folder, so this call also has the side effect
    // checked next.
    EXPECT_EQ(Tools::downloadPath(), downloads_ + "/" + name_);
    EXPECT_FALSE(bookmarks::isAccessAllowed(elsewhere_));
    // Access is counted under the MD5 of the parent's path. One start and one end bring the count
    // back to 0.
    EXPECT_EQ(Tools::shareFunctionTools().fileAccessCountWithFilePathKey(
                  ZMSDKTools::md5ForString(elsewhere_)),
              0);
}

// Checks the list of parents kept for later launches. A folder inside Downloads leaves the list
// alone, an unlisted parent is appended, and a listed one replaces the list. With [media, other]
// stored, choosing a folder in media leaves [media].
TEST_F(DownloadFolderTest, SetDownloadPathKeepsParentsOfFoldersElsewhere) {
    const std::string other = sandboxRoot() + "/home/other";
    const std::string lookAlike = sandboxRoot() + "/downloads2";
    // In before and after, nothing means that the key is absent. An absent list must stay absent
    // for folders inside Downloads and not turn into an empty one.
    struct Row {
        const char* name;
        std::optional<json> before;
        std::string path;
        std::optional<json> after;
    } rows[] = {
        {"inside Downloads", std::nullopt, downloads_ + "/x/" + name_, std::nullopt},
        {"inside Downloads keeps the list", json::array({elsewhere_}), downloads_ + "/" + name_,
         json::array({elsewhere_})},
        {"first folder elsewhere", std::nullopt, elsewhere_ + "/" + name_,
         json::array({elsewhere_})},
        {"another parent is appended", json::array({elsewhere_}), other + "/" + name_,
         json::array({elsewhere_, other})},
        {"a listed parent becomes the only one", json::array({elsewhere_, other}),
         elsewhere_ + "/" + name_, json::array({elsewhere_})},
        {"an empty list grows", json::array(), other + "/" + name_ + "/", json::array({other})},
        {"a Downloads look-alike is elsewhere", std::nullopt, lookAlike + "/" + name_,
         json::array({lookAlike})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(Tools::kNeedAccessDownloadPathsKey, row.before);
        Tools::setDownloadPath(row.path);
        // The path is stored exactly as given. The row with a trailing slash keeps the slash here,
        // yet its parent is still "other" and not the download folder itself.
        EXPECT_EQ(stored(Tools::kDownloadPathKey).value_or(json()), json(row.path));
        EXPECT_TRUE(fs::is_directory(row.path));
        EXPECT_EQ(stored(Tools::kNeedAccessDownloadPathsKey), row.after);
    }

    // An empty path changes nothing.
    Tools::setDownloadPath("");
    // The value left by the table's last row is still there.
    EXPECT_EQ(stored(Tools::kDownloadPathKey).value_or(json()), json(lookAlike + "/" + name_));
}

// What launch and termination do with the remembered parents: stop ends the access, the next
// start gives it again through the download folders' bookmarks.
TEST_F(DownloadFolderTest, HistoryPathsGiveAccessAgain) {
    EXPECT_TRUE(Tools::historyDownloadPaths().empty());
    // With no remembered parents there is nothing to start, and the result is false rather than an
    // empty success.
    EXPECT_FALSE(Tools::accessFileWithFilePaths(Tools::historyDownloadPaths(), true));

    ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(elsewhere_, true));
    Tools::setDownloadPath(elsewhere_ + "/" + name_);
    ASSERT_EQ(Tools::historyDownloadPaths(), std::vector<std::string>{elsewhere_});
    // The bookmark and the remembered parent are stored by now, but neither gives access until it
    // is started.
    EXPECT_FALSE(bookmarks::isAccessAllowed(elsewhere_ + "/" + name_));

    EXPECT_TRUE(Tools::accessFileWithFilePaths(Tools::historyDownloadPaths(), true));
    EXPECT_TRUE(bookmarks::isAccessAllowed(elsewhere_ + "/" + name_, /*forWriting=*/true));
    Tools::stopFileAccessWithFilePaths(Tools::historyDownloadPaths(), true);
    EXPECT_FALSE(bookmarks::isAccessAllowed(elsewhere_ + "/" + name_));

    // Entries that are not strings are skipped and the rest keep their order, so 3 and null drop
    // out between "/a" and "/b".
    store(Tools::kNeedAccessDownloadPathsKey, json::array({"/a", 3, nullptr, "/b"}));
    EXPECT_EQ(Tools::historyDownloadPaths(), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(DownloadFolderTest, UseDefaultFlagIsStoredAtOnce) {
    EXPECT_FALSE(Tools::useDefaultDownloadPath());
    // Going back to false matters as well: that value has to be written over the stored true.
    for (bool use : {true, false}) {
        Tools::updateUseDefaultDownloadPath(use);
        EXPECT_EQ(Tools::useDefaultDownloadPath(), use);
        // A fresh reader of the preferences file soon sees it: the store's writer wrote it out
        // without being asked to.
        EXPECT_TRUE(testing_support::waitFor([&] {
            // Each try opens the file anew. A missing key is not equal to false here, so in the
            // second round false must really be stored.
            return UserDefaults(defaults().path())
                       .objectForKey(Tools::kUseDefaultDownloadPathKey) == json(use);
        }));
    }
}

}  // namespace
