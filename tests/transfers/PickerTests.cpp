// The file pickers: what each panel offers, the result codes of each road (cap, cancel, empty
// choice), and exactly what reaches the transfer manager's queue, with the grants in place
// before an upload is queued.
#include "platform/SecurityScopedBookmark.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFileInfo.h"
#include "services/ZMResultCodes.h"
#include "support/FakeShell.h"
#include "transfers/PickerFixtures.h"

#include <filesystem>

namespace {

using picker_test::FakeTransferLink;
using picker_test::json;
using picker_test::Outcome;
using picker_test::put;
using picker_test::text;
using testing_support::sandboxRoot;
using Tools = ZMFunctionTools;

// Drives the download, upload, album and drop entry points of ZMFunctionTools with two fakes: a
// shell that records each panel and returns a prepared answer, and a transfer manager that records
// what is queued. A test sets the answer, calls the entry point with an Outcome's block, waits
// where the completion comes later, and then compares the code, the message and the queued call.
// The tools hold both fakes in static state, so the fixture installs new ones for each test and
// removes them afterwards. The fakes keep adding to their lists, so tests that go through rows
// clear the lists they count.
std::string home(const std::string& name) {
    return sandboxRoot() + "/home/" + name;
}

// The records carry bucket 3 on purpose: the download test expects destination bucket 0, so a
// source bucket leaking into the queue call would show.
std::vector<ZMFileInfo> deviceFiles(size_t count) {
    std::vector<ZMFileInfo> files(count);
    for (size_t i = 0; i < count; ++i) {
        files[i].name = "f" + std::to_string(i) + ".jpg";
        files[i].path = "/space/f" + std::to_string(i) + ".jpg";
        files[i].bucketId = 3;
        files[i].fileType = ZMFileInfo::Picture;
    }
    return files;
}

// Makes paths that need not exist, for tests where the number counts: a count of 1001 with "/x/"
// gives "/x/0" to "/x/1000".
std::vector<std::string> numbered(const std::string& prefix, size_t count) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) paths.push_back(prefix + std::to_string(i));
    return paths;
}

// Gives each test its own shell and transfer manager, and resets the static download settings that
// would otherwise carry over from an earlier test.
class PickerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shell = std::make_shared<FakeShell>();
        link = std::make_shared<FakeTransferLink>();
        Tools::setShellServices(shell);
        Tools::setTransferLinkServices(link);
        // With the default folder off, a download has to ask through a panel; tests that want no
        // panel switch it on themselves.
        Tools::updateUseDefaultDownloadPath(false);
        // Destinations are remembered statically, and tests compare the whole list, so it has to
        // begin empty.
        Tools::forgetTaskDestinationsForTesting();
    }
    void TearDown() override {
        // The tools would otherwise go on holding this test's fakes after it ends.
        Tools::setShellServices(nullptr);
        Tools::setTransferLinkServices(nullptr);
    }
    Tools& tools() { return Tools::shareFunctionTools(); }

    std::shared_ptr<FakeShell> shell;
    std::shared_ptr<FakeTransferLink> link;
};

}  // namespace

// ---------------------------------------------------------------------------
// Download

TEST_F(PickerTest, DownloadCodesAndWhatIsQueued) {
    struct Case {
        const char* name;
        size_t files;
        bool useDefaultFolder;
        // Two different outcomes of a panel: no value means it was cancelled, an empty list means
        // it was confirmed with nothing chosen. They lead to different result codes.
        std::optional<std::vector<std::string>> panelAnswer;
        int64_t code;
        const char* key;  // message key of a failure
        bool panelShown;
        std::string queuedInto;  // "" when nothing is queued; "default" for the download folder
    };
    const std::string picked = home("picked-folder");
    // The rows sit on both sides of the cap, 1000 accepted and 1001 refused. The second row
    // prepares a folder as the answer yet expects no panel, which shows that the count is checked
    // before anyone is asked.
    const Case cases[] = {
        {"1000 files into the default folder", 1000, true, std::nullopt, 0, nullptr, false,
         "default"},
        {"1001 files are refused before any panel", 1001, false, std::vector<std::string>{picked},
         result_code::kDownloadTooMany, "file_download_oversteps_max_value", false, ""},
        {"1001 files with the default folder", 1001, true, std::nullopt,
         result_code::kDownloadTooMany, "file_download_oversteps_max_value", false, ""},
        {"a picked folder", 2, false, std::vector<std::string>{picked}, 0, nullptr, true, picked},
        {"cancelled", 2, false, std::nullopt, result_code::kCancelled, "file_operate_cancel", true,
         ""},
        {"confirmed without a folder", 2, false, std::vector<std::string>{},
         result_code::kNothingSelected, "file_selected_cannot_empty", true, ""},
        {"two folders are not one location", 2, false,
         std::vector<std::string>{picked, picked + "2"}, result_code::kNothingSelected,
         "file_selected_cannot_empty", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists grow with each call, so they are emptied to let the sizes below speak for
        // this row alone.
        link->calls.clear();
        shell->panels.clear();
        shell->answer = c.panelAnswer;
        Tools::updateUseDefaultDownloadPath(c.useDefaultFolder);
        Outcome outcome;
        tools().downloadSelectedFiles(deviceFiles(c.files), true, outcome.block());
        // Even a refusal for too many files is delivered later, so a caller never sees its
        // completion run inside the call.
        EXPECT_EQ(*outcome.calls, 0) << "completes later, on the main thread";
        ASSERT_TRUE(outcome.arrived());
        EXPECT_TRUE(*outcome.onMain);
        EXPECT_EQ(*outcome.code, c.code);
        EXPECT_EQ(*outcome.message, c.key ? text(c.key) : "");
        EXPECT_EQ(shell->panels.size(), c.panelShown ? 1u : 0u);
        // A failed row must leave the queue untouched and hand back an empty object, not null;
        // there is no call to look at after that.
        if (c.queuedInto.empty()) {
            EXPECT_TRUE(link->calls.empty());
            EXPECT_EQ(*outcome.data, json::object());
            continue;
        }
        ASSERT_EQ(link->calls.size(), 1u);
        const auto& call = link->calls[0];
        // Downloads are queued as type 0; the upload tests below expect 1.
        EXPECT_EQ(call.taskType, 0u);
        EXPECT_EQ(call.desBuckedId, 0);
        // The default folder's path is read from the tools, since it depends on the stored
        // setting.
        EXPECT_EQ(call.desPath, c.queuedInto == "default" ? Tools::downloadPath() : c.queuedInto);
        EXPECT_EQ(call.items.size(), c.files);
        EXPECT_EQ(*outcome.data, link->data) << "the manager's answer is passed on";
    }
}

TEST_F(PickerTest, DownloadFolderPanelSitsOnTheAskingWindowAndLeavesTheMenuAlone) {
    shell->answer = std::vector<std::string>{home("d")};
    // With the photo window open, the flag alone decides which window the panel belongs to.
    shell->photoWindowOpen = true;
    // The order fixes the indexes below: parents[0] comes from the call for the main window,
    // parents[1] from the other.
    for (bool forMainWindow : {true, false}) {
        Outcome outcome;
        tools().downloadSelectedFiles(deviceFiles(1), forMainWindow, outcome.block());
        ASSERT_TRUE(outcome.arrived());
    }
    ASSERT_EQ(shell->parents.size(), 2u);
    EXPECT_EQ(shell->parents[0], &shell->mainWindowToken);
    EXPECT_EQ(shell->parents[1], &shell->photoWindowToken);
    const auto& panel = shell->panels[0];
    EXPECT_FALSE(panel.allowsMultipleSelection);
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_TRUE(panel.canCreateDirectories);
    EXPECT_FALSE(panel.offersSelectAll);
    EXPECT_TRUE(panel.allowedContentTypes.empty());
    EXPECT_EQ(panel.title, "Choose Where to Save the Download");
    EXPECT_EQ(panel.prompt, "Save Here");
    EXPECT_EQ(panel.directory, sandboxRoot() + "/home");
    // A folder picked for a download is neither stored as the download folder nor bookmarked,
    // but downloads queued into it make it a place the pages may clean up.
    EXPECT_NE(Tools::downloadPath(), home("d"));
    EXPECT_FALSE(Tools::isChosenPath(home("d")));
    // Two downloads went into the same folder, but it is listed once.
    EXPECT_EQ(Tools::taskDestinations(), std::vector<std::string>{home("d")});
}

TEST_F(PickerTest, DownloadPassesTheRecordsOnWithOneSafeNameEach) {
    shell->answer = std::vector<std::string>{home("d")};
    // One record for each way a name is treated: an ordinary file, a folder, a name with path
    // separators and an empty name.
    std::vector<ZMFileInfo> files(4);
    files[0].name = "photo.jpg";
    files[0].path = "/space/photo.jpg";
    files[0].bucketId = 7;
    files[1].name = "Album";
    files[1].path = "/space/Album";
    files[1].fileType = ZMFileInfo::Folder;
    files[2].name = "../../.bashrc";
    files[2].path = "/space/x";
    files[3].name = "";
    files[3].path = "/space/nameless.txt";
    Outcome outcome;
    tools().downloadSelectedFiles(files, true, outcome.block());
    ASSERT_TRUE(outcome.arrived());
    ASSERT_EQ(link->calls.size(), 1u);
    std::vector<ZMFileInfo> queued;
    // std::get throws when an item holds a path string, so this also checks that downloads are
    // queued as full records.
    for (const auto& item : link->calls[0].items) queued.push_back(std::get<ZMFileInfo>(item));
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(queued[0].name, "photo.jpg");
    EXPECT_EQ(queued[0].path, "/space/photo.jpg");
    EXPECT_EQ(queued[0].bucketId, 7);
    EXPECT_EQ(queued[1].fileType, static_cast<uint64_t>(ZMFileInfo::Folder));
    // Each "/" becomes "_" while the dots stay, so "../../.bashrc" turns into the single component
    // ".._.._.bashrc" and can no longer climb out of the folder.
    EXPECT_EQ(queued[2].name, ".._.._.bashrc");
    // An empty name is replaced by the last component of the device path, here
    // "/space/nameless.txt".
    EXPECT_EQ(queued[3].name, "nameless.txt");
}

TEST_F(PickerTest, QueueFailuresArePassedOnAndWithoutAManagerTheModuleIsNotStarted) {
    shell->answer = std::vector<std::string>{home("d")};
    link->code = -10004;
    // The manager answers with null data, but the pages still receive an empty object, as the
    // check below shows.
    link->data = nullptr;
    link->message = "refused";
    Outcome failed;
    tools().downloadSelectedFiles(deviceFiles(1), true, failed.block());
    ASSERT_TRUE(failed.arrived());
    EXPECT_EQ(*failed.code, -10004);
    EXPECT_EQ(*failed.data, json::object());
    EXPECT_EQ(*failed.message, "refused");
    // A folder is remembered only once the manager has accepted the download; a refused one must
    // not become a place the pages may reach.
    EXPECT_TRUE(Tools::taskDestinations().empty());

    // With no manager installed the picker still completes, with the code for a local server that
    // is not up yet.
    Tools::setTransferLinkServices(nullptr);
    Outcome none;
    tools().downloadSelectedFiles(deviceFiles(1), true, none.block());
    ASSERT_TRUE(none.arrived());
    EXPECT_EQ(*none.code, result_code::kLocalServerOpening);
    EXPECT_EQ(*none.message, text("local_server_http_opening"));
}

// ---------------------------------------------------------------------------
// Upload

TEST_F(PickerTest, UploadCodesAndWhatIsQueued) {
    // Only these two files exist on disk. The "none-" paths of the larger rows do not and are
    // queued all the same.
    const std::string a = home("up/a.txt"), b = home("up/b.txt");
    put(a, "a");
    put(b, "b");
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> answer;
        int64_t code;
        const char* key;
        std::vector<std::string> queued;
    };
    // Empty paths are dropped before the choice is judged: {"", b} queues b alone, while {"", ""}
    // counts as nothing chosen and gets the same code as an empty list.
    const Case cases[] = {
        {"two files", std::vector<std::string>{a, b}, 0, nullptr, {a, b}},
        {"empty paths are left out", std::vector<std::string>{"", b}, 0, nullptr, {b}},
        {"1000 files", numbered(home("none-"), 1000), 0, nullptr, numbered(home("none-"), 1000)},
        {"1001 files",
         numbered(home("none-"), 1001),
         result_code::kUploadTooMany,
         "file_upload_oversteps_max_value",
         {}},
        {"cancelled", std::nullopt, result_code::kCancelled, "file_operate_cancel", {}},
        {"nothing usable",
         std::vector<std::string>{"", ""},
         result_code::kUploadNothingChosen,
         "file_upload_selected_file_cannot_empty",
         {}},
        {"nothing at all",
         std::vector<std::string>{},
         result_code::kUploadNothingChosen,
         "file_upload_selected_file_cannot_empty",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->calls.clear();
        shell->answer = c.answer;
        Outcome outcome;
        tools().uploadFileToDesPath(std::string("/space/dest"), false, outcome.block());
        ASSERT_TRUE(outcome.arrived());
        EXPECT_TRUE(*outcome.onMain);
        EXPECT_EQ(*outcome.code, c.code);
        EXPECT_EQ(*outcome.message, c.key ? text(c.key) : "");
        if (c.queued.empty()) {
            EXPECT_TRUE(link->calls.empty());
            continue;
        }
        ASSERT_EQ(link->calls.size(), 1u);
        EXPECT_EQ(link->calls[0].taskType, 1u);
        EXPECT_EQ(link->calls[0].desPath, "/space/dest");
        EXPECT_EQ(link->calls[0].desBuckedId, 0);
        EXPECT_TRUE(link->calls[0].onMain);
        // Compares the order too: paths are queued as the panel returned them.
        EXPECT_EQ(FakeTransferLink::paths(link->calls[0]), c.queued);
    }
    // The two real files were granted before they were queued; nothing else was.
    EXPECT_TRUE(Tools::isChosenPath(a));
    EXPECT_TRUE(Tools::isChosenPath(b));
    // Granting a file must not open the folder it lies in.
    EXPECT_FALSE(Tools::isChosenPath(home("up")));
}

TEST_F(PickerTest, UploadPanelChoosesFilesOrFoldersOnTheMainWindowWithSelectAll) {
    // Cancelling ends both rounds right after the panel, which is all this test looks at.
    shell->answer = std::nullopt;
    for (bool folders : {false, true}) {
        Outcome outcome;
        tools().uploadFileToDesPath(std::string("/space"), folders, outcome.block());
        EXPECT_EQ(*outcome.calls, 0) << "the panel is shown later, on the main thread";
        ASSERT_TRUE(outcome.arrived());
        EXPECT_EQ(*outcome.code, result_code::kCancelled);
    }
    ASSERT_EQ(shell->panels.size(), 2u);
    // The loop above asked for files first and folders second, so index 0 is the file panel and
    // index 1 the folder panel; each offers one kind only.
    for (size_t i = 0; i < 2; ++i) {
        const auto& panel = shell->panels[i];
        EXPECT_EQ(shell->parents[i], &shell->mainWindowToken);
        EXPECT_TRUE(panel.allowsMultipleSelection);
        EXPECT_EQ(panel.canChooseFiles, i == 0);
        EXPECT_EQ(panel.canChooseDirectories, i == 1);
        EXPECT_FALSE(panel.canCreateDirectories);
        EXPECT_TRUE(panel.offersSelectAll);
        EXPECT_EQ(panel.prompt, text("task_upload"));
    }
}

TEST_F(PickerTest, UploadWithoutDestinationIsRefusedAtOnce) {
    Outcome outcome;
    // No value stands for a missing destination. It is refused within the call, unlike the
    // failures that come after a panel.
    tools().uploadFileToDesPath(std::nullopt, false, outcome.block());
    EXPECT_EQ(*outcome.calls, 1);
    EXPECT_EQ(*outcome.code, result_code::kUploadNoDestination);
    EXPECT_EQ(*outcome.message, text("file_upload_despath_not_exist"));
    // Panels for this upload are shown later on the main thread, so the loop has to run for a
    // moment before their absence means anything.
    testing_support::spinFor(0.05);
    EXPECT_TRUE(shell->panels.empty());
}

// ---------------------------------------------------------------------------
// Album upload into a given folder

TEST_F(PickerTest, AlbumPanelFiltersByTheKindsOfTheExtensionsMoviesFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> pictures, movies;
        std::vector<std::string> types;
    };
    // Kinds are listed once, movies before pictures: "jpg" and "jpeg" both give "image/jpeg". When
    // no extension is known the list is empty, which leaves the panel unrestricted instead of
    // matching nothing.
    const Case cases[] = {
        {"both lists", {"jpg", "png", "jpeg"}, {"mp4"}, {"video/mp4", "image/jpeg", "image/png"}},
        {"unknown extensions are skipped", {"qqzz", "png"}, {"zzqq"}, {"image/png"}},
        {"only unknown ones: unrestricted", {"qqzz"}, {"", "zzqq"}, {}},
        {"none: unrestricted", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tools::albumPanelOptions(c.pictures, c.movies).allowedContentTypes, c.types);
    }
    // The device album takes no extensions from the caller; its list is fixed and covers movies
    // with a single wildcard.
    const auto device = Tools::deviceAlbumPanelOptions();
    EXPECT_EQ(device.allowedContentTypes,
              (std::vector<std::string>{"image/png", "image/jpeg", "image/webp", "image/tiff",
                                        "image/svg+xml", "image/bmp", "image/x-dcraw", "video/*"}));
}

TEST_F(PickerTest, AlbumUploadIntoAFolderShowsItsPanelAtOnceAndQueuesLikeAnUpload) {
    const std::string photo = home("pics/p.jpg");
    put(photo, "jpg");
    shell->answer = std::vector<std::string>{photo};
    Outcome outcome;
    tools().uploadFileToPhotoAlbumWithDesPath(std::string("/space/album"), {"jpg"}, {"mp4"},
                                              outcome.block());
    // Checked before anything waits, because this entry point opens its panel inside the call,
    // whereas the plain upload does so later.
    ASSERT_EQ(shell->panels.size(), 1u) << "shown within the call";
    EXPECT_EQ(shell->parents[0], &shell->mainWindowToken);
    EXPECT_TRUE(shell->panels[0].offersSelectAll);
    EXPECT_FALSE(shell->panels[0].canChooseDirectories);
    EXPECT_EQ(shell->panels[0].allowedContentTypes,
              (std::vector<std::string>{"video/mp4", "image/jpeg"}));
    ASSERT_TRUE(outcome.arrived());
    EXPECT_EQ(*outcome.code, 0);
    ASSERT_EQ(link->calls.size(), 1u);
    EXPECT_EQ(link->calls[0].taskType, 1u);
    EXPECT_EQ(link->calls[0].desPath, "/space/album");
    EXPECT_EQ(FakeTransferLink::paths(link->calls[0]), std::vector<std::string>{photo});
    // The fake notes the grant while it receives the call, so true here proves that the grant came
    // before the queueing, not merely before the end of the test.
    EXPECT_EQ(link->calls[0].granted, std::vector<bool>{true});

    // Its cap is checked after the panel, like the upload's.
    link->calls.clear();
    // One path over the cap, delivered as the panel's answer, since the count is not known
    // earlier.
    shell->answer = numbered(home("x"), 1001);
    Outcome tooMany;
    tools().uploadFileToPhotoAlbumWithDesPath(std::string("/space/album"), {}, {}, tooMany.block());
    ASSERT_TRUE(tooMany.arrived());
    EXPECT_EQ(*tooMany.code, result_code::kUploadTooMany);
    EXPECT_TRUE(link->calls.empty());
}

// ---------------------------------------------------------------------------
// Dropped paths

TEST_F(PickerTest, DragUploadCapAndAnswers) {
    Outcome tooMany;
    // Dropped paths need no panel, so the cap is checked and answered within the call and nothing
    // reaches the queue.
    tools().dragUploadFiles(numbered("/x/", 1001), "/space", tooMany.dragBlock());
    EXPECT_EQ(*tooMany.calls, 1) << "refused at once";
    EXPECT_EQ(*tooMany.code, result_code::kUploadTooMany);
    EXPECT_EQ(*tooMany.message, text("file_upload_oversteps_max_value"));
    EXPECT_TRUE(link->calls.empty());

    // A message that comes with code 0 is not handed on; the drop's completion gets an empty one.
    link->message = "ignored on success";
    Outcome fine;
    tools().dragUploadFiles(numbered("/x/", 1000), "/space", fine.dragBlock());
    EXPECT_EQ(*fine.calls, 1);
    EXPECT_EQ(*fine.code, 0);
    EXPECT_EQ(*fine.message, "");
    ASSERT_EQ(link->calls.size(), 1u);
    EXPECT_EQ(link->calls[0].items.size(), 1000u);
    EXPECT_EQ(link->calls[0].taskType, 1u);
    EXPECT_EQ(link->calls[0].desPath, "/space");

    // For a failure both the manager's code and its message pass through unchanged.
    link->code = 5;
    link->message = "busy";
    Outcome failed;
    tools().dragUploadFiles({"/x/1"}, "/space", failed.dragBlock());
    EXPECT_EQ(*failed.code, 5);
    EXPECT_EQ(*failed.message, "busy");
}

TEST_F(PickerTest, ADropKeepsExistingPathsGrantsThemAndUploadsIntoTheOwnSpace) {
    const std::string file = home("drop/a.txt"), folder = home("drop/folder");
    put(file, "a");
    put(folder + "/inside.txt", "i");
    // A drop names no destination, so the tools take the own space's path from the device manager;
    // it has to be set before the drop.
    ZMDeviceManager::shareDeviceManager().setMySpacePath("/space/me");

    // With a missing path and an empty one nothing is left, so the drop is turned down and nothing
    // may be queued afterwards either.
    EXPECT_FALSE(tools().acceptDroppedPaths({home("drop/missing"), ""}));
    testing_support::spinFor(0.05);
    EXPECT_TRUE(link->calls.empty());

    // Before the drop the program may not open them; afterwards it may, through the grants.
    EXPECT_FALSE(Tools::accessFileWithFilePaths({file}, false));
    // One existing path is enough for the drop to be accepted; the missing one is left out
    // silently.
    EXPECT_TRUE(tools().acceptDroppedPaths({home("drop/missing"), file, folder}));
    // The return value only says that the drop was taken; the queueing follows later, so the test
    // waits for it.
    ASSERT_TRUE(testing_support::waitFor([&] { return !link->calls.empty(); }));
    const auto& call = link->calls[0];
    EXPECT_EQ(FakeTransferLink::paths(call), (std::vector<std::string>{file, folder}));
    EXPECT_EQ(call.granted, (std::vector<bool>{true, true}));
    EXPECT_EQ(call.desPath, "/space/me");
    EXPECT_EQ(call.taskType, 1u);
    // The grant for the folder covers what lies in it: inside.txt was never dropped itself but can
    // be opened.
    EXPECT_TRUE(Tools::accessFileWithFilePaths({file, folder + "/inside.txt"}, false));
    // Ends the access begun by the successful check above, with the same paths.
    Tools::stopFileAccessWithFilePaths({file, folder + "/inside.txt"}, false);
}
