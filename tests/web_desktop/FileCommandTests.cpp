// The desktop page's file commands, headless: downloads and their checks, the download folder
// and the rules for a chosen one, opening a local file, the dropped files taken once, the
// QR-code picture, and the transfer list's relay as the transfer engine receives it.
#include "engine/transfer/ZMPPCEngine.h"
#include "platform/DefaultApplication.h"
#include "platform/FileManagerReveal.h"
#include "platform/Folders.h"
#include "platform/Resources.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFileInfo.h"
#include "services/ZMResultCodes.h"
#include "support/TransferTestSupport.h"
#include "web_desktop/DesktopPageHarness.h"
#include "web_desktop/MainJsFileCommands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <variant>

namespace {

using namespace desktop_test;
namespace fs = std::filesystem;

using FileCommands = DesktopCommandTest;

// Flattens a queued batch into strings that compare in one line. A ZMFileInfo becomes its name, a
// colon and its fileType, as in "a.jpg:3", while an item that is already a string, as a dropped
// path is, stays as it stands.
std::vector<std::string> queuedNames(const RecordingLink::Queued& queued) {
    std::vector<std::string> names;
    for (const auto& item : queued.items) {
        if (const auto* file = std::get_if<ZMFileInfo>(&item)) {
            names.push_back(file->name + ":" + std::to_string(file->fileType));
        } else {
            // std::get throws if the item holds neither alternative, so an item of a new kind
            // would fail the test instead of being left out.
            names.push_back(std::get<std::string>(item));
        }
    }
    return names;
}

// The refusals run first and must leave the queue empty; the accepted request then has to be the
// first and only entry.
TEST_F(FileCommands, DownloadsAreCheckedThenQueuedIntoTheDownloadFolder) {
    // An empty selection is refused in shape C, but too many files in shape A, so the two
    // expectations cannot share a helper.
    const json nothing =
        shapeC(result_code::kNothingSelected, localized("file_selected_cannot_empty"));
    // Four ways to select nothing: no list, an empty list, a value that is not a list, and a list
    // whose entries are not objects.
    for (const json& info : {json::object(), json{{"file_list", json::array()}},
                             json{{"file_list", "not a list"}}, json{{"file_list", {1, "x"}}}}) {
        SCOPED_TRACE(info.dump());
        // send() returns the number of replies that arrived before it returned; nextInfo() then
        // takes the reply itself.
        EXPECT_EQ(send(0, info), 1u) << "refused at once";
        EXPECT_EQ(nextInfo(0), nothing);
    }
    // Each of the 1001 entries is well formed, so the count is the one thing that can cause the
    // refusal.
    json many = json::array();
    for (int i = 0; i < 1001; ++i) many.push_back({{"path", "/f" + std::to_string(i)}});
    EXPECT_EQ(
        ask(0, {{"file_list", many}}),
        shapeA(result_code::kDownloadTooMany, localized("file_download_oversteps_max_value")));
    // Covers the four empty selections and the oversized one together.
    EXPECT_TRUE(link->queued.empty());

    // Without asking: straight into the download folder, folders typed as folders.
    ZMFunctionTools::updateUseDefaultDownloadPath(true);
    // The third entry has no "is_dir" and is still accepted as a file: report.pdf comes out as
    // type 4, while Trip gets type 6 from its flag.
    EXPECT_EQ(ask(0, {{"file_list",
                       {{{"path", "/Photos/a.jpg"}, {"is_dir", false}},
                        {{"path", "/Photos/Trip"}, {"is_dir", true}},
                        {{"path", "/Docs/report.pdf"}}}}}),
              shapeA(0, "", {{"task_ids", {1}}}));
    ASSERT_EQ(link->queued.size(), 1u);
    // Task type 0 marks a download; the uploads of a drop, further down, carry 1.
    EXPECT_EQ(link->queued[0].taskType, 0u);
    EXPECT_EQ(link->queued[0].desPath, ZMFunctionTools::downloadPath());
    EXPECT_EQ(queuedNames(link->queued[0]),
              (std::vector<std::string>{"a.jpg:3", "Trip:6", "report.pdf:4"}));
    // With the setting turned on above, the folder panel must not appear.
    EXPECT_TRUE(shell->panels.empty());
}

// The steps build on each other: a cancelled panel must leave the old folder in place, then two
// choices each replace the one before, and last comes a choice without a path.
TEST_F(FileCommands, AChosenDownloadFolderKeepsTheFolderNameAndIsRemembered) {
    const std::string current = ZMFunctionTools::downloadPath();
    // The last part of the current path is kept and appended to whatever folder is chosen, so
    // choosing ".../Sorted" gives ".../Sorted/" plus this name. It is read once, before any move.
    const std::string name = fs::path(current).filename().string();
    const std::string inside = folders::userDownloads() + "/Sorted";
    const std::string elsewhere = testing_support::sandboxRoot() + "/disks/big";
    ASSERT_TRUE(folders::ensureFolder(inside));
    ASSERT_TRUE(folders::ensureFolder(elsewhere));

    // Cancelled: nothing changes.
    shell->answer = std::nullopt;
    EXPECT_EQ(ask(25), shapeA(result_code::kCancelled, localized("file_operate_cancel")));
    EXPECT_EQ(ZMFunctionTools::downloadPath(), current);
    // The panel's settings are read from index 0 below, so the test has to stop here if no panel
    // was opened.
    ASSERT_EQ(shell->panels.size(), 1u);
    EXPECT_FALSE(shell->panels[0].canChooseFiles);
    EXPECT_TRUE(shell->panels[0].canChooseDirectories);
    EXPECT_TRUE(shell->panels[0].canCreateDirectories);
    EXPECT_FALSE(shell->panels[0].allowsMultipleSelection);
    EXPECT_EQ(shell->panels[0].title, "Choose a Folder for Downloads");
    EXPECT_EQ(shell->panels[0].prompt, "Use This Folder");
    EXPECT_FALSE(shell->panels[0].offersSelectAll);
    EXPECT_EQ(shell->panels[0].directory, folders::home());
    EXPECT_EQ(shell->parents[0], shell->mainWindow());

    struct Case {
        const char* name;
        std::string chosen;
        // The expected answer of isChosenPath() for the chosen folder: one below the user's
        // Downloads is not recorded, one elsewhere is.
        bool bookmarked;
    };
    for (const Case& c :
         {Case{"inside the Downloads folder", inside, false}, Case{"elsewhere", elsewhere, true}}) {
        SCOPED_TRACE(c.name);
        shell->answer = std::vector<std::string>{c.chosen};
        const std::string moved = c.chosen + "/" + name;
        EXPECT_EQ(ask(25), shapeA(0, "", {{"downloadPath", moved}}));
        EXPECT_EQ(ZMFunctionTools::downloadPath(), moved);
        // The test made only the chosen folder, so the subfolder must have been created by the
        // command.
        EXPECT_TRUE(fs::is_directory(moved));
        EXPECT_EQ(ZMFunctionTools::isChosenPath(c.chosen), c.bookmarked);
        // Command 24 reads the folder back, which shows that the page sees the change and not just
        // the reply to command 25.
        EXPECT_EQ(ask(24), shapeA(0, "", {{"downloadPath", moved}}));
    }

    // A chosen item without a local path.
    shell->answer = std::vector<std::string>{""};
    EXPECT_EQ(ask(25),
              shapeA(result_code::kNothingSelected, localized("file_selected_cannot_empty")));
}

// A folder that cannot hold the downloads is refused with a sentence that names it; the download
// folder stays, nothing is bookmarked, and nothing is left behind in the chosen folder.
TEST_F(FileCommands, AFolderThatCannotHoldDownloadsIsRefusedAndTheOldOneStays) {
    const std::string current = ZMFunctionTools::downloadPath();
    // The refusal concerns the subfolder of this name and not the chosen folder itself, so the
    // first case blocks exactly that path.
    const std::string name = fs::path(current).filename().string();
    const std::string blocked = testing_support::sandboxRoot() + "/blocked";
    ASSERT_TRUE(folders::ensureFolder(blocked));
    // A file where the downloads' folder would go stops everyone, the superuser included.
    testing_support::writeFile(blocked + "/" + name, "in the way");
    const std::string readOnly = testing_support::sandboxRoot() + "/read-only";
    ASSERT_TRUE(folders::ensureFolder(readOnly));
    // Read and search rights stay, so the folder can still be listed by the emptiness check at the
    // end; without the write right no subfolder can be created.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        const char* name;
        std::string chosen;
    };
    // The kernel's proc file system takes no new directories from any user, so this case also
    // holds for the superuser.
    std::vector<Case> cases = {{"a file in the way", blocked},
                               {"a folder of the kernel's", "/proc/self"}};
    // Modes bind only other users than the superuser.
    if (::geteuid() != 0) cases.push_back({"a read-only folder", readOnly});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell->answer = std::vector<std::string>{c.chosen};
        const std::string moved = c.chosen + "/" + name;
        // The sentence names the folder that would have held the downloads, including the appended
        // name, and not just the folder picked in the panel.
        EXPECT_EQ(ask(25), shapeA(result_code::kDownloadFolderUnwritable,
                                  "This program may not save files in “" + moved +
                                      "”. Downloads still go to the folder shown."));
        EXPECT_EQ(ZMFunctionTools::downloadPath(), current);
        EXPECT_FALSE(ZMFunctionTools::isChosenPath(c.chosen));
        EXPECT_EQ(ask(24), shapeA(0, "", {{"downloadPath", current}}));
    }
    // For the superuser the read-only case was left out, so the folder is then empty because it
    // was never chosen.
    EXPECT_TRUE(fs::is_empty(readOnly));
    fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(FileCommands, OnlyFilesTheProgramMayOpenAreOpened) {
    std::vector<std::string> opened;
    // The recorder stands in for the desktop's opener, so no application starts. It holds a
    // reference to the local list and must be taken out again before the test returns.
    ZMFunctionTools::setDocumentOpenerForTesting([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    const std::string downloaded = ZMFunctionTools::downloadPath() + "/report.pdf";
    testing_support::writeFile(downloaded, "%PDF-1.4");
    const std::string stranger = testing_support::sandboxRoot() + "/secret.txt";
    testing_support::writeFile(stranger, "not yours");

    struct Case {
        std::string path;
        json expected;
    };
    // A file outside the permitted folders is refused although it exists, and a missing one inside
    // the download folder is reported as missing. The path with ".." begins with the download
    // folder's text, so a plain prefix comparison would let it through. An empty path counts as
    // missing, not as forbidden.
    const std::vector<Case> cases = {
        {downloaded, json{{"error_code", 0}}},
        {stranger, shapeA(result_code::kPathNotAllowed, localized("file_path_not_allowed"))},
        {ZMFunctionTools::downloadPath() + "/gone.pdf",
         shapeA(result_code::kFileMissing, localized("file_not_exist"))},
        {ZMFunctionTools::downloadPath() + "/../../secret.txt",
         shapeA(result_code::kPathNotAllowed, localized("file_path_not_allowed"))},
        {"", shapeA(result_code::kFileMissing, localized("file_not_exist"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Zero replies have arrived when send() returns, so nextInfo() has to wait for this one.
        EXPECT_EQ(send(7, {{"file_local_path", c.path}}), 0u) << "answered from the main queue";
        EXPECT_EQ(nextInfo(7), c.expected);
    }
    // Checked after all five cases: one document was opened, and the opener received a file URI
    // instead of the plain path.
    EXPECT_EQ(opened, std::vector<std::string>{file_manager::fileUri(downloaded)});
    ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
}

// The drop is kept in the shared ZMFunctionTools object until command 71 takes it. Taking it
// empties the slot, so a repeated command cannot upload the same files again.
TEST_F(FileCommands, EachDropIsUploadedOnce) {
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    const json unknown = shapeC(result_code::kUnknown, localized("unknow_error"));
    // Before any drop the answer is the unknown error, the same one that follows a drop already
    // taken.
    EXPECT_EQ(ask(71, {{"desPath", "/Inbox"}}), unknown);

    tools.setDragResourceInfo(json{{"code", 0}, {"data", {"/tmp/a.txt", "/tmp/b"}}});
    EXPECT_EQ(ask(71, {{"desPath", "/Inbox"}}), shapeC());
    ASSERT_EQ(link->queued.size(), 1u);
    EXPECT_EQ(link->queued[0].taskType, 1u);
    EXPECT_EQ(link->queued[0].desPath, "/Inbox");
    EXPECT_EQ(queuedNames(link->queued[0]), (std::vector<std::string>{"/tmp/a.txt", "/tmp/b"}));
    EXPECT_EQ(ask(71, {{"desPath", "/Inbox"}}), unknown) << "the drop was taken";
    // The refused repeat must not have queued a second batch.
    EXPECT_EQ(link->queued.size(), 1u);

    // A drop that was refused says why, once.
    tools.setDragResourceInfo(json{{"code", -20001}, {"message", "too many"}});
    // The code and message stored with the refused drop reach the page unchanged.
    EXPECT_EQ(ask(71, {{"desPath", "/Inbox"}}), shapeC(-20001, "too many"));
    EXPECT_EQ(ask(71, {{"desPath", "/Inbox"}}), unknown);
}

// The first answer must be false, so a setting turned on by another test must not carry over into
// this one.
TEST_F(FileCommands, UseTheDownloadFolderWithoutAsking) {
    EXPECT_EQ(ask(72), shapeA(0, "", {{"use", false}}));
    EXPECT_EQ(ask(73, {{"use", true}}), shapeA());
    EXPECT_EQ(ask(73), shapeA()) << "without \"use\" nothing changes";
    EXPECT_EQ(ask(72), shapeA(0, "", {{"use", true}}));
    // A number is accepted in place of a boolean: 0 turns the setting off, which shows because it
    // was on just before.
    EXPECT_EQ(ask(73, {{"use", 0}}), shapeA());
    EXPECT_EQ(ask(72), shapeA(0, "", {{"use", false}}));
}

TEST(QRCodeFileName, IsTheTimeWithoutItsPoint) {
    const std::pair<double, const char*> cases[] = {
        {1700000000.0, "1700000000.jpg"},
        {1700000000.5, "17000000005.jpg"},
        {1700000000.125, "1700000000125.jpg"},
        {1700000000.1, "17000000001.jpg"},
    };
    for (const auto& [seconds, name] : cases) {
        EXPECT_EQ(MainJsFileCommands::qrCodeFileName(seconds), name) << seconds;
    }
}

TEST_F(FileCommands, TheQRCodePictureIsSavedInDownloadsAndShown) {
    // The file name comes from the clock, so holding it at 1700000000.5 makes the name predictable
    // and gives the second request the same name.
    testing_support::ManualClockScope clock(1700000000.5);
    std::vector<std::string> folders;
    // Collects the URIs in a local list by reference, so the opener is reset at the end of the
    // test.
    default_application::setOpenerForTesting([&](const std::string& uri) {
        folders.push_back(uri);
        return true;
    });
    // No session bus, so no file manager to ask: the folder opens instead.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvalle-test-bus", 1);
    EXPECT_EQ(ask(51), shapeB());
    const std::string saved = folders::userDownloads() + "/17000000005.jpg";
    EXPECT_EQ(testing_support::readFile(saved),
              testing_support::readFile(resources::pathFor(MainJsFileCommands::kQRCodeResource)));
    // Two empty reads would also compare equal; the size rules that out.
    EXPECT_GT(fs::file_size(saved), 1000u);
    // The folder may be opened after the reply has arrived, so the test waits for it.
    EXPECT_TRUE(testing_support::waitFor([&] { return !folders.empty(); }));
    EXPECT_EQ(folders, std::vector<std::string>{file_manager::fileUri(folders::userDownloads())});

    // A copy that cannot be made is a failure, not a success.
    EXPECT_EQ(ask(51), shapeB(result_code::kSaveFailed, localized("file_save_failed")))
        << "the same second names the same file";
    default_application::setOpenerForTesting(nullptr);
}

// The transfer list's relay reaches the program's own transfer engine: "get_list" carries the
// signed-in user and device in place of whatever the page sent, so the engine lists only their
// tasks.
TEST_F(FileCommands, TheEngineListsOnlyTheSignedInUsersTasks) {
    auto engine = ZMPPCEngine::singlePPCEngine();
    const uint16_t port = testing_support::freeLoopbackPort();
    ASSERT_EQ(engine->ppcInitHttpServerWithPort(port, testing_support::freshFolder("db"),
                                                testing_support::freshFolder("logs"),
                                                std::make_shared<OVPPCDataReader>(), nullptr),
              0);
    // Pointing the link at this port makes the page's relay reach the engine started above.
    link->port = port;
    link->started = true;
    TransferEngineCore* core = engine->coreForTesting();
    ASSERT_NE(core, nullptr);
    // The engine files a new task under the user and device set last, so both calls have to stay
    // together and in this order.
    const auto add = [core](const char* user, const char* device, const char* path) {
        core->handle("set_device_info", json{{"user_id", user}, {"device_id", device}});
        core->handle(
            "add",
            json{{"task_type", 0}, {"des_path", "/tmp/dl"}, {"task_list", {{{"path", path}}}}});
    };
    // One task matches in both user and device, one differs only in the device and one only in the
    // user. Filtering by just one of the two would list two tasks instead of one.
    add("user-9", "dev-1", "/mine.txt");
    add("user-9", "dev-2", "/other-device.txt");
    add("someone", "dev-1", "/theirs.txt");

    auto& devices = ZMDeviceManager::shareDeviceManager();
    auto device = std::make_shared<ZMDeviceInfo>();
    device->device_id = "dev-1";
    devices.setCurrentConnectDevice(device);
    auto account = std::make_shared<ZMCloudAccountModel>();
    account->userId = "user-9";
    devices.setCloudAccountModel(account);

    // The page asks as "someone" with an empty device. If these values got through, "mine.txt"
    // would not be the single result.
    const json info = ask(27, {{"task_status", 1},
                               {"task_type", 2},
                               {"offset", 0},
                               {"len", 50},
                               {"user_id", "someone"},
                               {"device_id", ""}});
    // The reply is const, and reading a missing key of a const json value is undefined, so a
    // failed reply has to stop the test before "data" is read.
    ASSERT_EQ(info["error_code"], 0) << info.dump();
    std::vector<std::string> names;
    for (const json& task : info["data"]["task_list"]) names.push_back(task["task_name"]);
    EXPECT_EQ(names, std::vector<std::string>{"mine.txt"});
    // The total follows the same filter as the list, so it does not reveal the other two tasks.
    EXPECT_EQ(info["data"]["total"], 1);
    engine->ppcDestoryHttpServer();
}

}  // namespace
