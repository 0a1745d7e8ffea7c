// Testing and deleting local paths for the pages. A test reaches items the user chose and what lies
// below the download folders and the folders downloads went into; a deletion only what the program
// put there itself: what lies below the download folder and what the transfer engine downloaded.
// A folder the user chose (here the home folder, picked as the download folder's place) is never
// removed, nor anything merely because it lies in it. A ".." way out and a symbolic link out are
// refused and nothing is removed; a removal that fails is reported.
#include "engine/transfer/ZMPPCEngine.h"
#include "platform/UserDefaults.h"
#include "services/ZMResultCodes.h"
#include "support/TransferTestSupport.h"
#include "transfers/PickerFixtures.h"

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using picker_test::json;
using picker_test::Outcome;
using picker_test::put;
using picker_test::text;
using testing_support::sandboxRoot;
using Tools = ZMFunctionTools;

std::string homeFolder() {
    return sandboxRoot() + "/home";
}

std::string home(const std::string& name) {
    return homeFolder() + "/" + name;
}

bool present(const std::string& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// The person picked their home folder as the place for downloads; the download folder holds a
// file, downloads went into a folder they picked (one file and one folder of the engine's, beside
// a file of their own), they chose a file and a folder for uploads and dropped a file, and a
// secret lies outside the home folder, with ways out towards it.
class LocalFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        savedPath = defaults.objectForKey(Tools::kDownloadPathKey);
        savedHistory = defaults.objectForKey(Tools::kNeedAccessDownloadPathsKey);
        Tools::forgetTaskDestinationsForTesting();
        ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(homeFolder(), true));
        Tools::setDownloadPath(home(fs::path(Tools::downloadPath()).filename().string()));
        downloads = Tools::downloadPath();
        ASSERT_EQ(fs::path(downloads).parent_path().string(), homeFolder());
        put(downloads + "/got.txt", "downloaded");
        fs::create_directories(downloads + "/sub/deeper");
        put(downloads + "/sub/deeper/x.txt", "x");
        put(home("dest/taken.txt"), "t");
        put(home("dest/fetched.txt"), "f");
        put(home("dest/album/a.jpg"), "a");
        Tools::rememberTaskDestination(home("dest"));
        put(home("chosen/pick.txt"), "p");
        put(home("chosenDir/in.txt"), "i");
        put(home("dropped.txt"), "d");
        put(home("notes.txt"), "mine");
        ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(home("chosen/pick.txt"), false));
        ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(home("chosenDir"), false));
        ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(home("dropped.txt"), false));
        put(home("chosen/neighbour.txt"), "n");
        put(outsideSecret, "secret");
        link(outsideSecret, downloads + "/link-out");
        link(sandboxRoot() + "/elsewhere", downloads + "/dir-out");
        link(downloads + "/got.txt", downloads + "/link-in");
        startEngineWith(
            {download(home("dest/fetched.txt"), false), download(home("dest/album"), true)});
    }

    void TearDown() override {
        Tools::setLocalFileRemoverForTesting(nullptr);
        ZMPPCEngine::singlePPCEngine()->ppcDestoryHttpServer();
        Tools::removeBookmarkDataWithPaths({homeFolder()}, true);
        Tools::forgetTaskDestinationsForTesting();
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        for (const auto& [key, value] :
             {std::pair{Tools::kDownloadPathKey, savedPath},
              std::pair{Tools::kNeedAccessDownloadPathsKey, savedHistory}}) {
            value ? defaults.setObject(key, *value) : defaults.removeObjectForKey(key);
        }
    }

    static TransferTask download(const std::string& localPath, bool isDir) {
        TransferTask task;
        task.type = TransferTask::kDownload;
        task.status = TransferTask::kFinished;
        task.isDir = isDir;
        task.src = "/device/" + fs::path(localPath).filename().string();
        task.des = fs::path(localPath).parent_path().string();
        task.localPath = localPath;
        return task;
    }

    static void startEngineWith(std::vector<TransferTask> tasks) {
        auto engine = ZMPPCEngine::singlePPCEngine();
        ASSERT_EQ(engine->ppcInitHttpServerWithPort(testing_support::freeLoopbackPort(),
                                                    testing_support::freshFolder("db"),
                                                    testing_support::freshFolder("logs"),
                                                    std::make_shared<OVPPCDataReader>(), nullptr),
                  0);
        engine->coreForTesting()->store().add(std::move(tasks));
    }

    static void link(const std::string& target, const std::string& at) {
        std::error_code error;
        fs::remove(at, error);
        fs::create_symlink(target, at, error);
        ASSERT_FALSE(error) << error.message();
    }

    Outcome remove(const std::vector<std::string>& paths) {
        Outcome outcome;
        Tools::shareFunctionTools().deleteLocalFiles(paths, outcome.block());
        EXPECT_TRUE(outcome.arrived());
        EXPECT_TRUE(*outcome.onMain);
        return outcome;
    }

    std::optional<json> savedPath;
    std::optional<json> savedHistory;
    std::string downloads;
    const std::string outsideSecret = sandboxRoot() + "/elsewhere/secret.txt";
};

struct Row {
    const char* name;
    std::string path;
    bool mayTest;    // the existence test answers
    bool mayRemove;  // a deletion goes ahead
    bool exists;
};

}  // namespace

TEST_F(LocalFileTest, ConfinementTableForExistenceTestsAndDeletion) {
    const std::vector<Row> rows = {
        {"a file in the download folder", downloads + "/got.txt", true, true, true},
        {"a folder in the download folder", downloads + "/sub", true, true, true},
        {"a missing file in the download folder", downloads + "/gone.txt", true, true, false},
        {"a link inside the download folder to a file there", downloads + "/link-in", true, true,
         true},
        {"a finished download in a picked folder", home("dest/fetched.txt"), true, true, true},
        {"a folder download in a picked folder", home("dest/album"), true, true, true},
        {"a file of a folder download", home("dest/album/a.jpg"), true, true, true},
        {"a file of the person's in a folder downloads went into", home("dest/taken.txt"), true,
         false, true},
        {"the folder downloads went into", home("dest"), true, false, true},
        {"a chosen file", home("chosen/pick.txt"), true, false, true},
        {"a chosen folder", home("chosenDir"), true, false, true},
        {"a file in a chosen folder", home("chosenDir/in.txt"), true, false, true},
        {"a dropped file", home("dropped.txt"), true, false, true},
        {"the home folder, picked as the download folder's place", homeFolder(), true, false, true},
        {"a file beside the download folder in the home folder", home("notes.txt"), true, false,
         true},
        {"the download folder itself", downloads, true, false, true},
        {"a file never chosen", outsideSecret, false, false, true},
        {"a \"..\" way out of the download folder",
         downloads + "/sub/../../../elsewhere/secret.txt", false, false, true},
        {"a \"..\" that stays inside", downloads + "/sub/../got.txt", false, false, true},
        {"a symbolic link out of the download folder", downloads + "/link-out", false, false, true},
        {"a file through a linked folder", downloads + "/dir-out/secret.txt", false, false, true},
        {"a relative path", "home/notes.txt", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome exists;
        Tools::shareFunctionTools().localFileIsExistWithPath(row.path, exists.block());
        ASSERT_EQ(*exists.calls, 1) << "answers at once";
        if (row.mayTest) {
            EXPECT_EQ(*exists.code, 0);
            EXPECT_EQ(*exists.data, (json{{"is_exist", row.exists ? 1 : 0}}));
            EXPECT_EQ(*exists.message, "");
        } else {
            EXPECT_EQ(*exists.code, result_code::kPathNotAllowed);
            EXPECT_EQ(*exists.data, json::object());
            EXPECT_EQ(*exists.message, text("file_path_not_allowed"));
        }
    }
    // Deleting: each refused path stays, and so does what a link points at.
    for (const Row& row : rows) {
        if (row.mayRemove) continue;
        SCOPED_TRACE(row.name);
        const bool before = present(row.path);
        Outcome outcome = remove({row.path});
        EXPECT_EQ(*outcome.code, result_code::kPathNotAllowed);
        EXPECT_EQ(*outcome.message, text("file_remove_not_allowed"));
        EXPECT_EQ(present(row.path), before);
        EXPECT_TRUE(present(outsideSecret));
    }
    EXPECT_TRUE(present(downloads + "/link-out"));
    EXPECT_TRUE(present(home("chosenDir/in.txt")));
    // Allowed paths go, folders with what they hold; a missing one is no failure.
    for (const Row& row : rows) {
        if (!row.mayRemove) continue;
        SCOPED_TRACE(row.name);
        Outcome outcome = remove({row.path});
        EXPECT_EQ(*outcome.code, 0);
        EXPECT_EQ(*outcome.data, json::object());
        EXPECT_EQ(*outcome.message, "");
        EXPECT_FALSE(present(row.path));
    }
    EXPECT_TRUE(present(home("notes.txt")));
    EXPECT_TRUE(present(home("dest/taken.txt")));
}

// Once the engine no longer runs, its downloads outside the download folder are not the pages'
// to remove; what lies in the download folder still is.
TEST_F(LocalFileTest, WithoutTheEngineOnlyTheDownloadFolderIsReachable) {
    ZMPPCEngine::singlePPCEngine()->ppcDestoryHttpServer();
    EXPECT_EQ(*remove({home("dest/fetched.txt")}).code, result_code::kPathNotAllowed);
    EXPECT_TRUE(present(home("dest/fetched.txt")));
    EXPECT_EQ(*remove({downloads + "/got.txt"}).code, 0);
    EXPECT_FALSE(present(downloads + "/got.txt"));
}

TEST_F(LocalFileTest, OneRefusedPathRefusesTheWholeRequest) {
    Outcome outcome = remove({downloads + "/got.txt", home("notes.txt")});
    EXPECT_EQ(*outcome.code, result_code::kPathNotAllowed);
    EXPECT_TRUE(present(downloads + "/got.txt"));
    EXPECT_TRUE(present(home("notes.txt")));
}

TEST_F(LocalFileTest, EmptyRequestsAndAFailedRemovalAreReported) {
    Outcome none;
    Tools::shareFunctionTools().deleteLocalFiles({}, none.block());
    EXPECT_EQ(*none.calls, 1);
    EXPECT_EQ(*none.code, result_code::kNothingSelected);
    EXPECT_EQ(*none.message, text("file_selected_cannot_empty"));
    for (const std::optional<std::string>& path :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        Outcome empty;
        Tools::shareFunctionTools().localFileIsExistWithPath(path, empty.block());
        EXPECT_EQ(*empty.code, result_code::kNothingSelected);
    }

    // The first removal fails: the next path is still removed, and the request reports it.
    std::vector<std::string> tried;
    Tools::setLocalFileRemoverForTesting([&tried](const std::string& path) {
        tried.push_back(path);
        if (tried.size() == 1) return false;
        std::error_code error;
        fs::remove_all(path, error);
        return !error;
    });
    Outcome outcome = remove({downloads + "/got.txt", home("dest/fetched.txt")});
    EXPECT_EQ(*outcome.code, result_code::kDeleteFailed);
    EXPECT_EQ(*outcome.message, text("file_delete_failed"));
    EXPECT_EQ(tried.size(), 2u);
    EXPECT_TRUE(present(downloads + "/got.txt"));
    EXPECT_FALSE(present(home("dest/fetched.txt")));
}
