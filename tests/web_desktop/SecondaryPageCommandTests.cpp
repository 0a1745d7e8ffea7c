// The command tables of the photo-preview, camera-monitor, feedback, cloud-binding and login-guide
// pages' interface objects, headless: every command's reply (or silence), whether it is posted,
// and what it does natively, against fakes of the shell, the hosts and the transfer manager. A
// host that has gone gets no more replies.
#include "platform/Keychain.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "sim/SimFileServices.h"
#include "sim/Simulator.h"
#include "support/FakeShell.h"
#include "support/TestSupport.h"
#include "transfers/PickerFixtures.h"
#include "web_desktop/BindCloudAccountInterface.h"
#include "web_desktop/CameraJsInterface.h"
#include "web_desktop/FeedbackInterface.h"
#include "web_desktop/LoginGuideInterface.h"
#include "web_desktop/PhotoJsInterface.h"
#include "web_desktop/ScriptRecorder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using json = nlohmann::ordered_json;
using testing_support::ScriptRecorder;

// Runs whatever is ready on the default main context without blocking, including tasks posted by
// the tasks it runs. It returns at the first pass that dispatches nothing, so a timer that is not
// yet due is not waited for.
void drainMainContext() {
    while (g_main_context_iteration(nullptr, false)) {
    }
}

// Expected messages are looked up by key through the same tools object, so the tests do not depend
// on the wording of one language.
std::string text(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Builds an expected "responseInfo" with the text under "message". The shapes are ordered_json,
// whose objects compare as sequences, so the order of the keys is part of what the tests expect.
json shapeA(int64_t code = 0, const std::string& message = "", const json& data = json::object()) {
    return {{"error_code", code}, {"message", message}, {"data", data}};
}
// Differs from shapeA in one key: the text is under "error_msg".
json shapeB(int64_t code = 0, const std::string& message = "", const json& data = json::object()) {
    return {{"error_code", code}, {"error_msg", message}, {"data", data}};
}
// Carries the same text under both "message" and "error_msg". There is no data parameter because
// the replies compared with it have empty data.
json shapeC(int64_t code = 0, const std::string& message = "") {
    return {{"error_code", code},
            {"message", message},
            {"error_msg", message},
            {"data", json::object()}};
}
// The number is under "code" instead of "error_code", and the text is repeated under three keys.
json shapeD(int64_t code = 0, const std::string& message = "", const json& data = json::object()) {
    return {{"code", code},
            {"message", message},
            {"error_msg", message},
            {"errorMsg", message},
            {"data", data}};
}

// A photo window as the photo page's object sees it.
class FakePhotoHost : public PhotoBrowserHost {
  public:
    // No value means the host has no list, which the page answers with an error. An empty array is
    // a list and is answered as a success.
    std::optional<json> list;
    bool fullScreen = false;
    bool minimized = false;
    // Native window actions in the order they were requested. A call that was not needed shows up
    // here as an extra entry.
    std::vector<std::string> calls;

    std::optional<json> readFileList() const override { return list; }
    bool isFullScreen() const override { return fullScreen; }
    // Flips the state as well as recording the call, so a later isFullScreen() sees the result of
    // the toggle.
    void toggleFullScreen() override {
        calls.push_back("toggle");
        fullScreen = !fullScreen;
    }
    void closeWindow() override { calls.push_back("close"); }
    bool isMiniaturized() const override { return minimized; }
    void miniaturize() override {
        calls.push_back("minimize");
        minimized = true;
    }
};

// Gives the camera page whatever the test stored in camera. Until then it reports that there is no
// description.
class FakeCameraHost : public CameraMonitorHost {
  public:
    std::optional<json> camera;
    std::optional<json> readCameraInfo() const override { return camera; }
};

// The table test uses these values as indexes into its names array, so a new page has to be added
// at the same position in both.
enum class Page { Photo, Camera, Feedback, Bind, Guide };

// Runs a page object against fakes held by the fixture. make() builds the object, send() or
// sendText() hands it a request, and view collects the scripts it evaluates. nextReply() then
// consumes these in order, while silent() checks that none is left unread. The services behind
// ZMFunctionTools are global, so SetUp installs them and TearDown removes them for the next test.
class SecondaryPages : public ::testing::Test {
  protected:
    void SetUp() override {
        // With the variable gone, code run by the tests cannot pick up a session bus address from
        // the environment of the machine.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The keychain file lies under the sandbox root, which keeps values written by the tests
        // apart from those of the user running them.
        ZMFunctionTools::setKeychainForTesting(std::make_shared<Keychain>(Keychain::Options{
            testing_support::sandboxRoot() + "/identity/Orvalle.keychain", false, 5.0}));
        ZMFunctionTools::setShellServices(shell);
    }
    void TearDown() override {
        // Also clears the opener and the transfer link, which single tests install. Doing it here
        // covers a test that stops early at a failed ASSERT, and drops an opener whose lambda
        // refers to that test's local variables.
        ZMFunctionTools::setShellServices(nullptr);
        ZMFunctionTools::setKeychainForTesting(nullptr);
        ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
        ZMFunctionTools::setTransferLinkServices(nullptr);
    }

    // Returns a new object on every call, so state held inside a page object does not carry over
    // between cases. The hosts and the recorder belong to the fixture and are shared, so loops
    // have to reset them.
    std::shared_ptr<PageInterfaceObject> make(Page page) {
        switch (page) {
            case Page::Photo: {
                auto photo = std::make_shared<PhotoJsInterface>();
                photo->setPhotoVC(photoHost);
                return photo;
            }
            case Page::Camera: {
                auto camera = std::make_shared<CameraJsInterface>();
                camera->setCameraVC(cameraHost);
                // Records the message before reporting the result, so a test can tell a message
                // that was refused by a closed socket from one that was not passed on at all.
                camera->setSocketSender([this](const json& message) {
                    sentOnSocket.push_back(message);
                    return socketOpen;
                });
                return camera;
            }
            case Page::Feedback:
                return std::make_shared<FeedbackInterface>();
            case Page::Bind:
                return std::make_shared<BindCloudAccountInterface>();
            case Page::Guide:
                return std::make_shared<LoginGuideInterface>();
        }
        // Not reached for the five enumerators, since each case returns. It gives the function a
        // value on the path after the switch.
        return nullptr;
    }

    // Sends a request text; the number of replies that arrived while sendRequest ran.
    size_t sendText(PageInterfaceObject& native, const std::optional<std::string>& requestText) {
        // The difference separates two kinds of command: 1 means the answer was sent inside
        // sendRequest, 0 means it was posted for later or is not coming.
        const size_t before = view->scripts.size();
        native.sendRequest(requestText, ScriptRecorder::handle(view));
        return view->scripts.size() - before;
    }
    // Without a webType the key is left out of the request altogether instead of being sent as
    // null, which is how the rows for pages that do not read it are written.
    size_t send(PageInterfaceObject& native, int64_t cmd, const json& info = json::object(),
                std::optional<int64_t> webType = std::nullopt) {
        json request = {{"cmd", cmd}, {"requestInfo", info}};
        if (webType) request["webType"] = *webType;
        return sendText(native, request.dump());
    }
    // Returns the oldest unread reply and moves past it. Replies are matched by position, so each
    // one a test causes must be read, or the next call returns the wrong one. On a timeout the
    // failure is recorded, read stays where it is and the result is null.
    json nextReply() {
        EXPECT_TRUE(testing_support::waitFor([&] { return view->scripts.size() > read; }));
        if (view->scripts.size() <= read) return nullptr;
        return view->replies()[read++];
    }
    // Runs the pending main loop work first, so a posted reply has its chance to arrive. Any reply
    // not yet taken with nextReply() makes this false, including an expected one.
    bool silent() {
        drainMainContext();
        return view->scripts.size() == read;
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakePhotoHost> photoHost = std::make_shared<FakePhotoHost>();
    std::shared_ptr<FakeCameraHost> cameraHost = std::make_shared<FakeCameraHost>();
    std::vector<json> sentOnSocket;
    // The value the socket sender returns, standing for whether the message could be sent.
    bool socketOpen = true;
    std::shared_ptr<ScriptRecorder> view = std::make_shared<ScriptRecorder>();
    // Index into view->scripts of the first reply not yet consumed. With three scripts recorded
    // and read at 2, one reply is still waiting.
    size_t read = 0;
};

// --- Every command of the five tables -------------------------------------------------------

struct Row {
    Page page;
    // No value leaves "webType" out of the request and shows as "-" in the trace.
    std::optional<int64_t> webType;
    int64_t cmd;
    json info;
    // The reply's "responseInfo"; null: the command is never answered.
    json reply;
    // Sent from a task posted to the main queue, not within sendRequest.
    bool posted = false;
};

// Sends every row to a new page object and checks when the answer comes, what it holds and that
// there is just one. The recorder is shared by all rows, so each row has to leave it fully read.
TEST_F(SecondaryPages, EveryCommandOfEachTableAnswersInItsShape) {
    // Command 1000 reports the current language, so the expected value is read at run time instead
    // of being fixed to one locale.
    const std::string language = ZMFunctionTools::currentLanguage();
    const json lang = {{"language", language}};
    const json stored = {{"value", "v1"}};
    // Row order matters for commands 4 and 5: the first stores "v1" under a key and the second
    // expects it back. Each page has its own key, so a read cannot succeed through another page's
    // write. An info written as {} is a null json, so such a request carries a null "requestInfo".
    // On the photo page an empty file_list is an error for webType 1 but a success for 0, 2 and 4.
    const std::vector<Row> rows = {
        // Photo preview: the page's own commands, with a host that has no list yet.
        {Page::Photo, 1, 0, {}, shapeD(result_code::kUnknown, text("unknow_error"))},
        {Page::Photo, 3, 0, {}, shapeD(result_code::kUnknown, text("unknow_error"))},
        {Page::Photo, 0, 1, {{"file_list", json::array()}}, shapeA()},
        {Page::Photo, 2, 1, {{"file_list", json::array()}}, shapeA()},
        {Page::Photo, 4, 1, {{"file_list", json::array()}}, shapeA()},
        {Page::Photo,
         1,
         1,
         {{"file_list", json::array()}},
         shapeA(result_code::kNothingSelected, text("file_selected_cannot_empty"))},
        {Page::Photo, 1, 4, {{"key", "photo-k"}, {"value", "v1"}}, shapeD(), true},
        {Page::Photo, 1, 5, {{"key", "photo-k"}}, shapeD(0, "", stored), true},
        {Page::Photo, 1, 6, {{"folderPath", "/Photos"}, {"isSecret", false}}, shapeA()},
        {Page::Photo, 1, 54, {{"controlType", 7}}, shapeB()},
        {Page::Photo, 1, 1000, {}, shapeA(0, "", lang)},
        {Page::Photo, 1, 4000, {}, shapeB(0, "", {{"supportTransform", 1}})},
        {Page::Photo, 1, 3000, {}, shapeA()},
        {Page::Photo, 1, 7, {}, shapeA()},
        // Camera monitor: no "webType" is read.
        {Page::Camera, std::nullopt, 1, {}, shapeA()},
        {Page::Camera, 3, 1, {}, shapeA()},
        {Page::Camera, std::nullopt, 4, {{"key", "cam-k"}, {"value", "v1"}}, shapeA(), true},
        {Page::Camera, std::nullopt, 5, {{"key", "cam-k"}}, shapeA(0, "", stored), true},
        {Page::Camera, std::nullopt, 75, {{"message", "ptz:left"}}, shapeC()},
        {Page::Camera, std::nullopt, 1000, {}, shapeA(0, "", lang)},
        {Page::Camera, std::nullopt, 3000, {}, nullptr},
        {Page::Camera, std::nullopt, 2, {}, shapeA()},
        // Feedback: 52, 53, 1000 and 3000 are not served.
        {Page::Feedback, std::nullopt, 4, {{"key", "fb-k"}, {"value", "v1"}}, shapeA(), true},
        {Page::Feedback, std::nullopt, 5, {{"key", "fb-k"}}, shapeA(0, "", stored), true},
        {Page::Feedback, std::nullopt, 52, {{"relatePath", "/x"}}, shapeA()},
        {Page::Feedback, std::nullopt, 53, {{"port", 80}}, shapeA()},
        {Page::Feedback, std::nullopt, 1000, {}, shapeA()},
        {Page::Feedback, std::nullopt, 3000, {}, shapeA()},
        {Page::Feedback, std::nullopt, 61, {{"taskKey", "nothing"}}, shapeB()},
        // Cloud binding.
        {Page::Bind, std::nullopt, 19, {{"token", "t"}}, shapeA()},
        {Page::Bind, std::nullopt, 4, {{"key", "bind-k"}, {"value", "v1"}}, shapeA(), true},
        {Page::Bind, std::nullopt, 5, {{"key", "bind-k"}}, shapeA(0, "", stored), true},
        {Page::Bind, std::nullopt, 53, {{"port", 80}}, shapeA()},
        {Page::Bind, std::nullopt, 1000, {}, shapeA()},
        {Page::Bind, std::nullopt, 3000, {}, shapeA()},
        // Login guide.
        {Page::Guide, std::nullopt, 4, {{"key", "guide-k"}, {"value", "v1"}}, shapeA(), true},
        {Page::Guide, std::nullopt, 5, {{"key", "guide-k"}}, shapeA(0, "", stored), true},
        {Page::Guide,
         std::nullopt,
         6,
         {{"url", "file:///etc/passwd"}},
         shapeA(result_code::kUnknown, text("unknow_error")),
         true},
        {Page::Guide, std::nullopt, 1011, {}, shapeA()},
        {Page::Guide, std::nullopt, 52, {{"relatePath", "/x"}}, shapeA()},
        {Page::Guide, std::nullopt, 53, {{"port", 80}}, shapeA()},
        {Page::Guide, std::nullopt, 1000, {}, shapeA()},
        {Page::Guide, std::nullopt, 3000, {}, shapeA()},
        {Page::Guide, std::nullopt, 7, {}, shapeA()},
    };
    // Labels for the trace, in the order of the Page enumerators.
    const char* names[] = {"photo", "camera", "feedback", "bind", "guide"};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(names[static_cast<int>(row.page)]) + " cmd " +
                     std::to_string(row.cmd) + " webType " +
                     (row.webType ? std::to_string(*row.webType) : "-"));
        auto native = make(row.page);
        const size_t atOnce = send(*native, row.cmd, row.info, row.webType);
        // A null reply marks a command that gets no answer. Its timing is not checked, and
        // nextReply() would wait in vain.
        if (row.reply.is_null()) {
            EXPECT_TRUE(silent());
            continue;
        }
        // Checks the moment as well as the content: a posted command must not have answered by the
        // time sendRequest returns, and any other must have answered once.
        EXPECT_EQ(atOnce, row.posted ? 0u : 1u);
        EXPECT_EQ(nextReply(), (json{{"cmd", row.cmd}, {"responseInfo", row.reply}}));
        EXPECT_TRUE(silent()) << "answered once";
    }
}

// The reply does not show whether a log was written, so the test looks for a marker in the log
// files themselves.
TEST_F(SecondaryPages, PageLogsGoToTheHttpLogOnlyOnThePhotoAndCameraPages) {
    // Flushes first, since entries still held in memory would not be found on disk. Each file is
    // read whole and the search stops at the first match. A missing log folder makes
    // directory_iterator throw, which fails the test.
    const auto logged = [](const std::string& marker) {
        ZMSDKTools::flushLogFiles();
        for (const auto& entry : std::filesystem::directory_iterator(ZMSDKTools::appLogPath())) {
            std::ifstream in(entry.path());
            std::string all((std::istreambuf_iterator<char>(in)), {});
            if (all.find(marker) != std::string::npos) return true;
        }
        return false;
    };
    const std::pair<Page, bool> cases[] = {{Page::Photo, true},
                                           {Page::Camera, true},
                                           {Page::Feedback, false},
                                           {Page::Bind, false},
                                           {Page::Guide, false}};
    int n = 0;
    for (const auto& [page, logs] : cases) {
        // The number makes each marker different, "page-log-marker-1" for the photo page and
        // "page-log-marker-3" for feedback. Otherwise the photo page's entry would be found when
        // the feedback page is checked.
        const std::string marker = "page-log-marker-" + std::to_string(++n);
        auto native = make(page);
        send(*native, 3000, {{"note", marker}});
        // Work that the command posted must run before the files are searched, or a page that logs
        // late would pass for one that does not log.
        drainMainContext();
        EXPECT_EQ(logged(marker), logs) << marker;
    }
}

// --- Photo preview ----------------------------------------------------------------------------

TEST_F(SecondaryPages, PhotoListIsTheProvidersWhateverTheTypeAndAnUnreadableRequestGetsIt) {
    auto native = make(Page::Photo);
    // Names that need escaping on their way into the page script.
    const json list = json::array({{{"path", "http://127.0.0.1:1/a.jpg"},
                                    {"is_local_file", false},
                                    {"disk_path", "/Photos/it's \"100%\".jpg"},
                                    {"name", "it's \"100%\".jpg"}},
                                   {{"path", "/home/me/b\\c\nd.png"},
                                    {"is_local_file", true},
                                    {"disk_path", "/home/me/b\\c\nd.png"},
                                    {"name", "b\\c\nd.png"}}});
    photoHost->list = list;
    // webType 5 appears in no row of the table, and the info is null. The list comes back all the
    // same, with its quotes, percent signs, backslashes and newlines intact after the trip through
    // the script.
    send(*native, 0, {}, 5);
    EXPECT_EQ(nextReply(),
              (json{{"cmd", 0}, {"responseInfo", shapeD(0, "", {{"file_list", list}})}}));
    sendText(*native, "not json at all");
    EXPECT_EQ(nextReply()["responseInfo"]["data"]["file_list"], list);

    // An empty list is still an answer: the page gets "file_list" with no entries, not the error
    // it gets when the host has no list.
    photoHost->list = json::array();
    send(*native, 0);
    EXPECT_EQ(nextReply()["responseInfo"]["data"], (json{{"file_list", json::array()}}));
    EXPECT_TRUE(silent());
}

// The starting state is set for each case, and the recorded calls show whether the window was
// touched. The reply is the same success in every case, so calls is what tells the cases apart.
TEST_F(SecondaryPages, PhotoWindowControlChangesOnlyWhatNeedsChanging) {
    struct Case {
        json info;
        bool fullScreen;
        bool minimized;
        std::vector<std::string> calls;
    };
    // Type 0 enters full screen, 1 leaves it, 2 closes and 3 minimizes. A window already in the
    // wanted state gets no call, as with 0 when it is full screen. The string "1" works like the
    // number, and 7 does nothing.
    const std::vector<Case> cases = {
        {{{"controlType", 0}}, false, false, {"toggle"}},
        {{{"controlType", 0}}, true, false, {}},
        {json::object(), false, false, {"toggle"}},  // no type reads as 0
        {{{"controlType", "1"}}, true, false, {"toggle"}},
        {{{"controlType", 1}}, false, false, {}},
        {{{"controlType", 2}}, false, false, {"close"}},
        {{{"controlType", 3}}, false, false, {"minimize"}},
        {{{"controlType", 3}}, false, true, {}},
        {{{"controlType", 7}}, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info.dump());
        // The host is shared by all cases, so calls left from the previous one would be compared
        // with this case's list.
        photoHost->calls.clear();
        photoHost->fullScreen = c.fullScreen;
        photoHost->minimized = c.minimized;
        auto native = make(Page::Photo);
        send(*native, 54, c.info, 1);
        EXPECT_EQ(nextReply()["responseInfo"], shapeB());
        EXPECT_EQ(photoHost->calls, c.calls);
    }
}

TEST_F(SecondaryPages, PhotoDeviceFolderGoesToTheDesktopPage) {
    auto native = make(Page::Photo);
    send(*native, 6, {{"folderPath", "/Photos/Trip \"2024\""}, {"isSecret", true}}, 1);
    send(*native, 6, {{"folderPath", "/Secret"}, {"isSecret", "0"}}, 1);
    send(*native, 6, {{"folderPath", "/Other"}}, 1);
    // The flag arrives as text: true becomes "1", the string "0" stays "0", and a missing flag
    // becomes an empty string, which keeps it distinct from an explicit no.
    EXPECT_EQ(shell->openedFolders,
              (std::vector<std::pair<std::string, std::string>>{
                  {"/Photos/Trip \"2024\"", "1"}, {"/Secret", "0"}, {"/Other", ""}}));
    EXPECT_EQ(view->scripts.size(), 3u);
}

// Follows a webType 3 request from the page's list to the transfer link, then checks that the
// link's own result comes back to the page.
TEST_F(SecondaryPages, PhotoDownloadQueuesTheListWithSafeNamesIntoTheDownloadFolder) {
    auto link = std::make_shared<picker_test::FakeTransferLink>();
    // The link's data is what the page receives, so the count of 3 in the reply comes from here
    // and is not computed from the list.
    link->data = json{{"taskCount", 3}};
    ZMFunctionTools::setTransferLinkServices(link);
    // Switched back at the end of the test, because TearDown does not touch this setting.
    ZMFunctionTools::updateUseDefaultDownloadPath(true);
    auto native = make(Page::Photo);
    send(*native, 1,
         {{"file_list",
           {{{"path", "/Photos/Trip/beach.JPG"}, {"is_dir", false}},
            {{"path", "/Photos/Trip"}, {"is_dir", true}},
            {{"path", "/Photos/.."}, {"is_dir", 0}}}}},
         3);
    EXPECT_EQ(nextReply(), (json{{"cmd", 1}, {"responseInfo", shapeD(0, "", {{"taskCount", 3}})}}));
    // The three entries must arrive as one task, not as one task each.
    ASSERT_EQ(link->calls.size(), 1u);
    const auto& call = link->calls[0];
    EXPECT_EQ(call.taskType, 0u);
    EXPECT_EQ(call.desPath, ZMFunctionTools::downloadPath());
    ASSERT_EQ(call.items.size(), 3u);
    std::vector<std::tuple<std::string, std::string, uint64_t>> seen;
    for (const auto& item : call.items) {
        const auto& file = std::get<ZMFileInfo>(item);
        seen.emplace_back(file.path, file.name, file.fileType);
    }
    // The name is the last part of the path, except that ".." becomes "_", so it cannot point to
    // the parent of the download folder. The type follows is_dir and the extension: "beach.JPG"
    // counts as a picture despite its capitals, and "/Photos/.." with is_dir 0 is neither a folder
    // nor a picture.
    EXPECT_EQ(seen, (std::vector<std::tuple<std::string, std::string, uint64_t>>{
                        {"/Photos/Trip/beach.JPG", "beach.JPG", ZMFileInfo::Picture},
                        {"/Photos/Trip", "Trip", ZMFileInfo::Folder},
                        {"/Photos/..", "_", ZMFileInfo::Other}}));

    // The transfer manager's refusal reaches the page as it is.
    link->code = -30002;
    // A null result from the link has to reach the page as an empty object, which is the default
    // data of shapeD.
    link->data = json();
    link->message = "not started";
    send(*native, 1, {{"file_list", {{{"path", "/Photos/a.png"}}}}}, 3);
    EXPECT_EQ(nextReply()["responseInfo"], shapeD(-30002, "not started"));
    ZMFunctionTools::updateUseDefaultDownloadPath(false);
}

// Opening is the webType 1 form of command 1. The file holds plain text under a .png name and
// still arrives as a picture, so its content does not decide.
TEST_F(SecondaryPages, PhotoOpenHandsPicturesToFileViewing) {
    std::filesystem::create_directories(testing_support::sandboxRoot() + "/open");
    const std::string picture = testing_support::sandboxRoot() + "/open/holiday.png";
    testing_support::writeFile(picture, "not really a png");
    auto native = make(Page::Photo);
    send(*native, 1,
         {{"file_list", {{{"path", picture}, {"is_local_file", true}, {"albumFiles", true}}}}}, 1);
    EXPECT_EQ(nextReply(), (json{{"cmd", 1}, {"responseInfo", shapeA()}}));
    ASSERT_EQ(shell->photoLists.size(), 1u);
    EXPECT_EQ(shell->photoLists[0].size(), 1u);
}

// --- Camera monitor ---------------------------------------------------------------------------

TEST_F(SecondaryPages, CameraDescriptionIsTheOneTheDesktopPageGave) {
    auto native = make(Page::Camera);
    const json camera = {{"id", "cam-7"}, {"name", "Front door"}, {"model", "C'100%"}};
    cameraHost->camera = camera;
    send(*native, 1);
    EXPECT_EQ(nextReply()["responseInfo"], shapeA(0, "", camera));
    // An array is not taken as a camera description. The page then gets a success with empty data,
    // the same answer as when the host has no camera.
    cameraHost->camera = json::array({1});  // not a description
    send(*native, 1);
    EXPECT_EQ(nextReply()["responseInfo"], shapeA());
}

TEST_F(SecondaryPages, CameraMessagesGoOnTheWebServerSocket) {
    struct Case {
        const char* name;
        json info;
        bool open;
        std::optional<json> sent;  // what reached the socket
        bool ok;
    };
    // Strings and objects go to the socket unchanged, other values as their JSON text: the array
    // 1, 2 becomes "[1,2]" and the number 5 becomes "5". The last two cases fail differently:
    // without a message the sender is not called, while with a closed socket it is called with "x"
    // and returns false.
    const std::vector<Case> cases = {
        {"text", {{"message", "ptz:left"}}, true, json("ptz:left"), true},
        {"object", {{"message", {{"cmd", "snap"}}}}, true, json{{"cmd", "snap"}}, true},
        {"array as its text", {{"message", {1, 2}}}, true, json("[1,2]"), true},
        {"number as its text", {{"message", 5}}, true, json("5"), true},
        {"no message", json::object(), true, std::nullopt, false},
        {"socket closed", {{"message", "x"}}, false, json("x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sentOnSocket.clear();
        socketOpen = c.open;
        auto native = make(Page::Camera);
        EXPECT_EQ(send(*native, 75, c.info), 1u);
        EXPECT_EQ(
            nextReply()["responseInfo"],
            c.ok ? shapeC() : shapeC(result_code::kMessageSendFailed, text("message_send_failed")));
        // Turns an empty record into no value, so that "nothing was sent" can be compared with the
        // case's optional directly.
        EXPECT_EQ(sentOnSocket.empty() ? std::nullopt : std::optional<json>(sentOnSocket[0]),
                  c.sent);
    }
}

// --- Feedback ---------------------------------------------------------------------------------

TEST_F(SecondaryPages, FeedbackProgressOfAnUnknownUploadAndOfNone) {
    // Enters the feedback page first, as the progress commands are about the uploads of an entered
    // page.
    ZMFunctionTools::shareFunctionTools().userEnterFeedbackPageWithResponseBlock(nullptr);
    auto native = make(Page::Feedback);
    send(*native, 60, {{"taskKey", "no-such-key"}});
    EXPECT_EQ(nextReply()["responseInfo"],
              shapeB(result_code::kMediaKeyUnknown, text("unknow_error"), json::array()));
    // Leaving out taskKey is not an error, unlike a key that is unknown. Both answers carry an
    // empty array as data instead of the usual empty object.
    send(*native, 60);
    EXPECT_EQ(nextReply()["responseInfo"], shapeB(0, "", json::array()));
    // A cancelled file panel.
    shell->answer.reset();
    // With no answer set in the fake shell, the file panel behaves as cancelled and the page is
    // told so with its own code.
    send(*native, 59);
    EXPECT_EQ(nextReply()["responseInfo"],
              shapeB(result_code::kCancelled, text("file_operate_cancel")));
}

// Sent: the page hears the outcome first; only a success closes the window, a moment later.
TEST_F(SecondaryPages, FeedbackSendClosesTheWindowOnlyAfterSuccess) {
    // Created before the form is sent, so the delay before closing can be passed with advance()
    // instead of real waiting.
    testing_support::ManualClockScope clock;
    sim::Simulator simulator;
    ASSERT_TRUE(simulator.start());
    simulator.pointBuildSettingsAtCloud();
    sim::SimFileServices services(simulator);
    ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(3);
    ZMFunctionTools::shareFunctionTools().userEnterFeedbackPageWithResponseBlock(nullptr);
    auto native = make(Page::Feedback);
    const json form = {{"contact", "me@example.invalid"}, {"content", "It froze"}, {"type", 3}};

    send(*native, 62, form);
    EXPECT_EQ(nextReply()["responseInfo"], shapeB());
    EXPECT_EQ(shell->feedbackClosed, 0) << "the page hears of the success first";
    // Moves the clock past the closing delay, and the drain then runs what has become due. Without
    // both steps the count would still be 0.
    clock.advance(1.1);
    drainMainContext();
    EXPECT_EQ(shell->feedbackClosed, 1);
    auto sent = simulator.cloud().lastRequest(sim::SimFileServices::kFeedbackPath);
    ASSERT_TRUE(sent);
    // The default of 0 makes a missing "type" fail here as well as a wrong one.
    EXPECT_EQ(sent->jsonBody().value("type", 0), 3);

    // Refused by the cloud: the page hears why and the window stays for another try.
    simulator.cloud().script("POST", sim::SimFileServices::kFeedbackPath,
                             sim::textReply("down", "text/plain", 503));
    send(*native, 62, form);
    const json refused = nextReply()["responseInfo"];
    // Reads a missing error_code as 0, so a reply without one fails the test too.
    EXPECT_NE(refused.value("error_code", 0), 0) << refused.dump();
    // Waits far longer than the 1.1 seconds that were enough after the success, so a delayed close
    // would have shown. The count of 1 is the one from the first send.
    clock.advance(5.0);
    drainMainContext();
    EXPECT_EQ(shell->feedbackClosed, 1);
}

// --- Cloud binding ----------------------------------------------------------------------------

TEST_F(SecondaryPages, BindTokenReachesTheDesktopPageIntactAndTheWindowCloses) {
    auto native = make(Page::Bind);
    // Mixes characters that a script string, JSON or percent encoding treats specially with
    // multi-byte UTF-8. The letter after the last hex escape is a z on purpose: a hex digit there
    // would be read as part of the escape.
    const std::string token = "a\"b\\c'd%e\n\xE7\xBB\x91\xE2\x80\xA8z";
    send(*native, 19, {{"token", token}});
    EXPECT_EQ(nextReply()["responseInfo"], shapeA());
    EXPECT_EQ(shell->bindTokens, std::vector<std::string>{token});
    EXPECT_EQ(shell->bindWindowClosed, 1);

    // Without a token the window still closes; the desktop page gets nothing.
    send(*native, 19);
    // A request without a token is still answered as a success. The token count stays at 1 while
    // the close count goes to 2.
    EXPECT_EQ(nextReply()["responseInfo"], shapeA());
    EXPECT_EQ(shell->bindTokens.size(), 1u);
    EXPECT_EQ(shell->bindWindowClosed, 2);
}

// --- Login guide ------------------------------------------------------------------------------

TEST_F(SecondaryPages, GuideOpensOnlyWebAddressesAndAnswersAfterTheOpen) {
    std::vector<std::string> opened;
    // Replaces the opening of addresses with a recorder. The check inside runs at the moment of
    // opening, when every earlier reply has been read, so any extra script would mean the answer
    // came too early.
    ZMFunctionTools::setDocumentOpenerForTesting([&](const std::string& uri) {
        opened.push_back(uri);
        EXPECT_EQ(view->scripts.size(), read) << "the answer follows the open";
        return true;
    });
    auto native = make(Page::Guide);
    // The value is encoded twice: "%253A" becomes "%3A" and then ":", and "%252F" ends as "/" in
    // the same way. No reply is expected within sendRequest because the command is posted.
    EXPECT_EQ(send(*native, 6,
                   {{"url", "https://help.example.invalid/a?redirect_uri=https%253A%252F%252Fx"}}),
              0u);
    EXPECT_EQ(nextReply()["responseInfo"], shapeA());
    ASSERT_EQ(opened.size(), 1u);
    // The "redirect_uri" value is decoded once more, as the login page's command 6 does.
    EXPECT_EQ(opened[0], "https://help.example.invalid/a?redirect_uri=https://x");
    // Each refused address must be answered with an error and leave the opener uncalled, which the
    // unchanged count after the loop confirms.
    for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", ""}) {
        send(*native, 6, {{"url", refused}});
        EXPECT_EQ(nextReply()["responseInfo"]["error_code"], result_code::kUnknown) << refused;
    }
    EXPECT_EQ(opened.size(), 1u);
}

// Uses the upload dictionary as the sign of whether the service was told: it is null after leaving
// the feedback page and an object after entering it.
TEST_F(SecondaryPages, GuideOpensTheFeedbackWindowKeepingAnOpenOnesUploads) {
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    auto native = make(Page::Guide);
    // No feedback window: leftover uploads of an earlier page go, then the window opens.
    tools.userExistFeedbackPageWithResponseBlock(nullptr);
    EXPECT_TRUE(tools.feedbackUploadImgsDic().is_null());
    send(*native, 1011);
    EXPECT_EQ(nextReply()["responseInfo"], shapeA());
    EXPECT_EQ(shell->feedbackShown, 1);
    EXPECT_TRUE(tools.feedbackUploadImgsDic().is_object()) << "the feedback page is entered";

    // An open window only comes to the front; the service is not told again.
    tools.userExistFeedbackPageWithResponseBlock(nullptr);
    // The dictionary was just cleared, so entering the page again would turn it back into an
    // object. It stays null while the shown count still rises to 2.
    send(*native, 1011);
    EXPECT_EQ(nextReply()["responseInfo"], shapeA());
    EXPECT_EQ(shell->feedbackShown, 2);
    EXPECT_TRUE(tools.feedbackUploadImgsDic().is_null());
}

// --- A host that has gone ---------------------------------------------------------------------

TEST_F(SecondaryPages, RepliesStopOnceTheHostHasGone) {
    // Replies already posted when the window closes, and commands that arrive afterwards.
    auto photo = make(Page::Photo);
    auto camera = make(Page::Camera);
    auto guide = make(Page::Guide);
    // The guide page takes its host as a plain shared pointer. An int is enough here, since the
    // test needs only its lifetime.
    auto host = std::make_shared<int>(0);
    guide->setPageHost(host);
    // These three commands answer from a posted task, so their replies are still pending when the
    // hosts go away below.
    send(*photo, 5, {{"key", "k"}}, 1);
    send(*camera, 4, {{"key", "k"}, {"value", 1}});
    send(*guide, 5, {{"key", "k"}});
    // Releases the test's own references. The replies stop only if the page objects do not keep
    // their hosts alive, so a strong reference added there would make this test fail.
    photoHost.reset();
    cameraHost.reset();
    host.reset();
    EXPECT_TRUE(silent());
    // Commands sent after the hosts are gone. On a living host each of these would have been
    // answered.
    send(*photo, 54, {{"controlType", 2}}, 1);
    send(*camera, 1);
    send(*guide, 1011);
    EXPECT_TRUE(silent());
    // Losing the host silences the reply but does not cancel the command: the guide page's 1011
    // still reached the shell.
    EXPECT_EQ(shell->feedbackShown, 1) << "the command itself still runs";
}

}  // namespace
