// What the web views keep of file drops, and the edit keys with their delayed cut and paste.
#include "services/ZMFunctionTools.h"
#include "support/TestSupport.h"
#include "web_desktop/ZMWebViewDropRecord.h"
#include "web_desktop/ZMWebViewEditKeys.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using json = nlohmann::ordered_json;

// Two helpers are exercised here, neither with a real web view. The drop tests make files in a
// sandbox folder, hand their paths to performDragOperation() and read the outcome from the one
// record that ZMFunctionTools holds, which SetUp clears so that no earlier drop shows through. The
// key tests press keys on a ZMWebViewEditKeys object whose callback collects the actions, and move
// a manual clock until delayed ones fall due.
class DropRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = testing_support::sandboxRoot() + "/drops";
        std::filesystem::create_directories(folder);
        ZMFunctionTools::shareFunctionTools().setDragResourceInfo(std::nullopt);
    }
    std::string file(const std::string& name) {
        const std::string path = folder + "/" + name;
        testing_support::writeFile(path, "x");
        return path;
    }
    static std::optional<json> record() {
        return ZMFunctionTools::shareFunctionTools().dragResourceInfo();
    }
    static std::string localized(const char* key) {
        return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
    }
    std::string folder;
};

TEST_F(DropRecord, UpToAThousandItemsAreRecordedAndMoreAreRefusedWithoutLookingAtThem) {
    // The bookmark store's own writes are shown below; here they are counted, to stay fast.
    size_t written = 0;
    // After the increment the count is at least 1, so the result is true and each item passes as
    // bookmarked.
    auto countBookmark = [&](const std::string&) { return ++written > 0; };
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) paths.push_back(file("f" + std::to_string(i)));
    EXPECT_TRUE(ZMWebViewDropRecord::performDragOperation(paths, true, countBookmark));
    EXPECT_EQ(written, 1000u);
    ASSERT_TRUE(record());
    EXPECT_EQ((*record())["code"], 0);
    EXPECT_EQ((*record())["data"].size(), 1000u);
    EXPECT_EQ((*record())["data"][999], paths[999]);

    paths.push_back(file("one-too-many"));
    written = 0;
    // The call still returns true with 1001 items. The refusal travels in the record, which
    // replaces the previous one and has a code and message but no data.
    EXPECT_TRUE(ZMWebViewDropRecord::performDragOperation(paths, true, countBookmark));
    EXPECT_EQ(written, 0u) << "no item is looked at";
    EXPECT_EQ(*record(),
              (json{{"code", -20001}, {"message", localized("file_upload_oversteps_max_value")}}));
}

TEST_F(DropRecord, ItemsThatCannotBeKeptAreSkippedAndFoldersCountLikeFiles) {
    const std::string kept = file("kept.txt");
    // A name that is not UTF-8 exists but cannot be bookmarked.
    const std::string unbookmarkable = file(std::string("bad-\xff-name"));
    const std::string subfolder = folder + "/album";
    std::filesystem::create_directories(subfolder);

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        json expected;
    };
    const json empty = {{"code", -20006}, {"message", localized("file_selected_cannot_empty")}};
    // One usable item is enough for code 0, and the skipped ones are not reported. An empty drop
    // and a drop with nothing usable end in the same -20006 record.
    const std::vector<Case> cases = {
        {"one of two cannot be bookmarked",
         {unbookmarkable, kept},
         {{"code", 0}, {"data", {kept}}}},
        {"a folder and a file", {subfolder, kept}, {{"code", 0}, {"data", {subfolder, kept}}}},
        {"a missing item", {folder + "/missing", kept}, {{"code", 0}, {"data", {kept}}}},
        {"nothing usable", {unbookmarkable, folder + "/missing"}, empty},
        {"an empty drop", {}, empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ZMWebViewDropRecord::performDragOperation(c.paths, true));
        EXPECT_EQ(record(), c.expected);
    }
}

TEST_F(DropRecord, ARefusedDropLeavesThePreviousRecord) {
    const std::string kept = file("kept.txt");
    ZMWebViewDropRecord::performDragOperation({kept}, true);
    const auto before = record();
    // The second file is usable, so the false argument alone causes the refusal.
    EXPECT_FALSE(ZMWebViewDropRecord::performDragOperation({file("other.txt")}, false));
    EXPECT_EQ(record(), before);
}

TEST(EditKeys, CutAndPasteRunOnceAfterABurstCopyAndSelectAllAtOnce) {
    testing_support::ManualClockScope clock;
    using Action = ZMWebViewEditKeys::Action;
    std::vector<Action> done;
    ZMWebViewEditKeys keys([&](Action action) { done.push_back(action); });

    // The presses fall at 0, 0.04 and 0.08 s and each restarts the wait, so the paste is due at
    // 0.18 s. The checks stand at 0.179 and 0.181 s. Counted from the first press, it would have
    // run at 0.1 s.
    EXPECT_TRUE(keys.performKeyEquivalent('v', true));
    clock.advance(0.04);
    EXPECT_TRUE(keys.performKeyEquivalent('v', true));
    clock.advance(0.04);
    EXPECT_TRUE(keys.performKeyEquivalent('v', true));
    clock.advance(0.099);
    EXPECT_TRUE(done.empty()) << "paste waits 0.1 s after the last press";
    clock.advance(0.002);
    EXPECT_EQ(done, std::vector<Action>{Action::Paste});

    done.clear();
    EXPECT_TRUE(keys.performKeyEquivalent('x', true));
    EXPECT_TRUE(keys.performKeyEquivalent('c', true));
    EXPECT_TRUE(keys.performKeyEquivalent('a', true));
    EXPECT_EQ(done, (std::vector<Action>{Action::Copy, Action::SelectAll}));
    // The first cut is still pending, so this press restarts its wait and the two presses give one
    // Cut.
    EXPECT_TRUE(keys.performKeyEquivalent('x', true));
    clock.advance(0.1);
    EXPECT_EQ(done, (std::vector<Action>{Action::Copy, Action::SelectAll, Action::Cut}));

    // Without Ctrl, and other letters, the keys belong to the page.
    EXPECT_FALSE(keys.performKeyEquivalent('v', false));
    EXPECT_FALSE(keys.performKeyEquivalent('z', true));
    clock.advance(1.0);
    // A full second passes first, so a delayed action wrongly started by the refused keys would
    // have shown up.
    EXPECT_EQ(done.size(), 3u);
}

TEST(EditKeys, APendingActionDiesWithTheView) {
    testing_support::ManualClockScope clock;
    int calls = 0;
    {
        // The inner scope destroys the object while its paste is pending. If the timer were not
        // cancelled with it, advancing the clock would run the callback of a dead object.
        ZMWebViewEditKeys keys([&](ZMWebViewEditKeys::Action) { ++calls; });
        keys.performKeyEquivalent('v', true);
    }
    clock.advance(1.0);
    EXPECT_EQ(calls, 0);
}

}  // namespace
