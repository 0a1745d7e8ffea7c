// Deleting and testing local paths for the pages: only items the user chose and what lies below
// the download folders and the folders downloads went into; a path never chosen, a ".." way out
// and a symbolic link out of an allowed folder are refused and nothing is removed; a removal that
// fails is reported.
#include "services/ZMResultCodes.h"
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

std::string home(const std::string& name) {
    return sandboxRoot() + "/home/" + name;
}

bool present(const std::string& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// A download folder with a file, a folder downloads went into, an item the user chose (a file
// and a folder), and a secret nobody chose, with ways out towards it.
class LocalFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Tools::forgetTaskDestinationsForTesting();
        downloads = Tools::downloadPath();
        put(downloads + "/got.txt", "downloaded");
        fs::create_directories(downloads + "/sub/deeper");
        put(downloads + "/sub/deeper/x.txt", "x");
        put(home("dest/taken.txt"), "t");
        Tools::rememberTaskDestination(home("dest"));
        put(home("chosen/pick.txt"), "p");
        put(home("chosenDir/in.txt"), "i");
        ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(home("chosen/pick.txt"), false));
        ASSERT_TRUE(Tools::writeBookMarkToUserDocumentWithPathUrl(home("chosenDir"), false));
        put(home("chosen/neighbour.txt"), "n");
        put(home("outside/secret.txt"), "secret");
        link(home("outside/secret.txt"), downloads + "/link-out");
        link(home("outside"), downloads + "/dir-out");
        link(downloads + "/got.txt", downloads + "/link-in");
    }

    static void link(const std::string& target, const std::string& at) {
        std::error_code error;
        fs::remove(at, error);
        fs::create_symlink(target, at, error);
        ASSERT_FALSE(error) << error.message();
    }

    void TearDown() override { Tools::setLocalFileRemoverForTesting(nullptr); }

    Outcome remove(const std::vector<std::string>& paths) {
        Outcome outcome;
        Tools::shareFunctionTools().deleteLocalFiles(paths, outcome.block());
        EXPECT_TRUE(outcome.arrived());
        EXPECT_TRUE(*outcome.onMain);
        return outcome;
    }

    std::string downloads;
};

struct Row {
    const char* name;
    std::string path;
    bool allowed;
    bool exists;
};

}  // namespace

TEST_F(LocalFileTest, ConfinementTableForExistenceTestsAndDeletion) {
    const std::string outsideSecret = home("outside/secret.txt");
    const std::vector<Row> rows = {
        {"a file in the download folder", downloads + "/got.txt", true, true},
        {"a folder in the download folder", downloads + "/sub", true, true},
        {"a missing file in the download folder", downloads + "/gone.txt", true, false},
        {"a file in a folder downloads went into", home("dest/taken.txt"), true, true},
        {"a chosen file", home("chosen/pick.txt"), true, true},
        {"a file in a chosen folder", home("chosenDir/in.txt"), true, true},
        {"a link inside the download folder to a file there", downloads + "/link-in", true, true},
        {"a file never chosen", outsideSecret, false, true},
        {"the neighbour of a chosen file", home("chosen/neighbour.txt"), false, true},
        {"a \"..\" way out of the download folder", downloads + "/sub/../../../outside/secret.txt",
         false, true},
        {"a \"..\" that stays inside", downloads + "/sub/../got.txt", false, true},
        {"a symbolic link out of the download folder", downloads + "/link-out", false, true},
        {"a file through a linked folder", downloads + "/dir-out/secret.txt", false, true},
        {"the download folder itself", downloads, false, true},
        {"a relative path", "home/outside/secret.txt", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome exists;
        Tools::shareFunctionTools().localFileIsExistWithPath(row.path, exists.block());
        ASSERT_EQ(*exists.calls, 1) << "answers at once";
        if (row.allowed) {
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
        if (row.allowed) continue;
        SCOPED_TRACE(row.name);
        const bool before = present(row.path);
        Outcome outcome = remove({row.path});
        EXPECT_EQ(*outcome.code, result_code::kPathNotAllowed);
        EXPECT_EQ(*outcome.message, text("file_path_not_allowed"));
        EXPECT_EQ(present(row.path), before);
        EXPECT_TRUE(present(outsideSecret));
    }
    EXPECT_TRUE(present(downloads + "/link-out"));
    // Allowed paths go, folders with what they hold; a missing one is no failure.
    for (const Row& row : rows) {
        if (!row.allowed) continue;
        SCOPED_TRACE(row.name);
        Outcome outcome = remove({row.path});
        EXPECT_EQ(*outcome.code, 0);
        EXPECT_EQ(*outcome.data, json::object());
        EXPECT_EQ(*outcome.message, "");
        EXPECT_FALSE(present(row.path));
    }
}

TEST_F(LocalFileTest, OneRefusedPathRefusesTheWholeRequest) {
    Outcome outcome = remove({downloads + "/got.txt", home("outside/secret.txt")});
    EXPECT_EQ(*outcome.code, result_code::kPathNotAllowed);
    EXPECT_TRUE(present(downloads + "/got.txt"));
    EXPECT_TRUE(present(home("outside/secret.txt")));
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
    Outcome outcome = remove({downloads + "/got.txt", home("dest/taken.txt")});
    EXPECT_EQ(*outcome.code, result_code::kDeleteFailed);
    EXPECT_EQ(*outcome.message, text("file_delete_failed"));
    EXPECT_EQ(tried.size(), 2u);
    EXPECT_TRUE(present(downloads + "/got.txt"));
    EXPECT_FALSE(present(home("dest/taken.txt")));
}
