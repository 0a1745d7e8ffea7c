/*
 * Drives the bookmark functions against real files under the sandbox root. create turns a path
 * into a byte record, resolve turns the record back into an item, and startAccessing and
 * stopAccessing open and close the access that isAccessAllowed then reports. Order matters: a path
 * outside the allowed sandbox folders is refused until its item is started, and again once every
 * start has been matched by a stop. The record is JSON text, which lets the later tests damage it
 * by hand and check that resolve refuses it with a reason.
 */
#include "platform/SecurityScopedBookmark.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// Lays out a folder to bookmark and, beside it, a file that no test bookmarks. Both sit under
// home, which is not open by itself, so access to them can only come from a started item.
class BookmarkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = testing_support::sandboxRoot() + "/home/chosen";
        fs::create_directories(root_ + "/sub");
        testing_support::writeFile(root_ + "/sub/file.txt", "x");
        outside_ = testing_support::sandboxRoot() + "/home/other.txt";
        testing_support::writeFile(outside_, "y");
    }
    std::string root_, outside_;
};

TEST_F(BookmarkTest, OnlySandboxAndStartedItemsAreAllowed) {
    // Downloads and the program's data folder are writable with no bookmark at all. The test
    // creates neither file, so the answer depends on where the path lies.
    EXPECT_TRUE(
        bookmarks::isAccessAllowed(testing_support::sandboxRoot() + "/downloads/a.bin", true));
    EXPECT_TRUE(
        bookmarks::isAccessAllowed(testing_support::sandboxRoot() + "/data/Orvalle/x", true));
    EXPECT_FALSE(bookmarks::isAccessAllowed(root_ + "/sub/file.txt"));
    EXPECT_FALSE(bookmarks::isAccessAllowed("relative/path"));

    auto data = bookmarks::create(root_, /*readOnly=*/true);
    ASSERT_TRUE(data);
    auto item = bookmarks::resolve(*data);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isFolder);
    ASSERT_TRUE(bookmarks::startAccessing(*item));
    EXPECT_TRUE(bookmarks::isAccessAllowed(root_ + "/sub/file.txt"));
    // The record was made with readOnly true, and that limit travels through resolve to the
    // started item: reading passes, writing is refused.
    EXPECT_FALSE(bookmarks::isAccessAllowed(root_ + "/sub/file.txt", /*forWriting=*/true));
    EXPECT_FALSE(bookmarks::isAccessAllowed(outside_));
    // As text this path begins with the started folder, but it names outside_. A plain prefix
    // comparison would let it through, so the dots must be worked out first.
    EXPECT_FALSE(bookmarks::isAccessAllowed(root_ + "/../other.txt"));
    EXPECT_FALSE(bookmarks::isAccessAllowed(root_ + "x/file"));  // a sibling sharing the prefix

    bookmarks::stopAccessing(*item);
    EXPECT_FALSE(bookmarks::isAccessAllowed(root_ + "/sub/file.txt"));
}

TEST_F(BookmarkTest, NestedStartsBalance) {
    // Made with readOnly false, since the check between the two stops asks for writing.
    auto item = bookmarks::resolve(*bookmarks::create(root_ + "/sub/file.txt", false));
    ASSERT_TRUE(item);
    ASSERT_TRUE(bookmarks::startAccessing(*item));
    ASSERT_TRUE(bookmarks::startAccessing(*item));
    bookmarks::stopAccessing(*item);
    // Starts are counted: two starts and one stop leave one open, so access remains. The second
    // stop brings the count to zero and closes it.
    EXPECT_TRUE(bookmarks::isAccessAllowed(root_ + "/sub/file.txt", true));
    bookmarks::stopAccessing(*item);
    EXPECT_FALSE(bookmarks::isAccessAllowed(root_ + "/sub/file.txt"));
}

TEST_F(BookmarkTest, SymlinkInsideAllowedFolderCannotLeadOut) {
    std::string link = testing_support::sandboxRoot() + "/downloads/escape";
    // The link's own path lies in the allowed downloads folder, while its target is the chosen
    // folder, which nobody has started. The refusal shows that the target decides, not the path as
    // written.
    fs::create_directory_symlink(root_, link);
    EXPECT_FALSE(bookmarks::isAccessAllowed(link + "/sub/file.txt"));
}

TEST_F(BookmarkTest, ResolveRejectsRemovedOrDamagedItems) {
    std::string path = root_ + "/sub/file.txt";
    auto data = bookmarks::create(path, false);
    ASSERT_TRUE(data);
    // The record is taken while the file exists, so it is well formed and only the file's absence
    // can make resolve fail.
    fs::remove(path);
    std::string why;
    EXPECT_FALSE(bookmarks::resolve(*data, &why));
    EXPECT_FALSE(bookmarks::resolve(bookmarks::Data{'{', 'x'}, &why));
    EXPECT_FALSE(bookmarks::create(root_ + "/missing", true));
}

// A name that is not UTF-8 (Linux allows any bytes) cannot go into the record: it is refused with
// a reason, never a crash.
TEST_F(BookmarkTest, CreateRefusesNamesThatAreNotUtf8) {
    std::string path = root_ + "/sub/latin1-\xe9t\xe9.txt";
    // The byte e9 followed by a plain letter or dot is no valid UTF-8 sequence. The file really
    // exists under this name, so a refusal cannot be put down to a missing file.
    testing_support::writeFile(path, "z");
    std::string why;
    EXPECT_FALSE(bookmarks::create(path, true, &why));
    EXPECT_EQ(why, "the path is not valid UTF-8");
}

// Records whose members have the wrong types (a damaged or foreign file in the store) are
// refused as damaged; reading them never throws.
TEST_F(BookmarkTest, ResolveRefusesRecordsWithMembersOfTheWrongType) {
    auto text = [](const std::string& json) { return bookmarks::Data(json.begin(), json.end()); };
    const std::string path = root_ + "/sub/file.txt";
    // Each row breaks one thing: a number given as text, a negative number, a fraction, a path
    // that is no string, and a top level that is no object.
    const char* damaged[] = {
        R"({"path": "PATH", "dev": "1", "ino": 1})",
        R"({"path": "PATH", "dev": 1, "ino": -1})",
        R"({"path": "PATH", "dev": 1, "ino": 2.5})",
        R"({"path": 7, "dev": 1, "ino": 1})",
        R"([1, 2, 3])",
    };
    for (std::string record : damaged) {
        // Puts in a path that exists, so the wrong type is to blame and not a missing file. Rows
        // without the placeholder stay as they are.
        if (size_t at = record.find("PATH"); at != std::string::npos) record.replace(at, 4, path);
        SCOPED_TRACE(record);
        std::string why;
        EXPECT_FALSE(bookmarks::resolve(text(record), &why));
        EXPECT_EQ(why, "bookmark data is damaged");
    }
    // Flags of the wrong type take their defaults; the record still resolves.
    auto good = bookmarks::create(path, false);
    ASSERT_TRUE(good);
    // Starts from a record that create produced, so nothing but the two flags differs from a valid
    // one.
    auto record = nlohmann::json::parse(std::string(good->begin(), good->end()));
    record["readOnly"] = "no";
    record["folder"] = 1;
    auto resolved = bookmarks::resolve(text(record.dump()));
    ASSERT_TRUE(resolved);
    // The bookmark was created writable, yet an unreadable flag falls back to read-only: damage
    // can narrow access but not widen it.
    EXPECT_TRUE(resolved->readOnly);
    EXPECT_FALSE(resolved->isFolder);
}

}  // namespace
