// The desktop page of our web bundle in a real bridge web view, answered by the desktop page's
// interface object: the command console behind the "Developer" entry sends commands and shows
// their replies formatted, destructive commands ask first, the link indicator asks where the
// link stands when the page loads, a device message changes only what it adds, and the page
// looks right in light and dark.
#include "web_desktop/ui/BridgeWebViewFixture.h"

#include "platform/Folders.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "support/ui/PageChanges.h"
#include "support/ui/PageInput.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/MainJsOwnCommands.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>

namespace {

using testing_support::BridgeWebViewFixture;
using testing_support::evaluate;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::json;

class DesktopPage : public BridgeWebViewFixture {
  protected:
    void SetUp() override {
        BridgeWebViewFixture::SetUp();
        bundle = startGateway(ZMLocalGateway::bundledDocumentRoot());
        ASSERT_TRUE(bundle);
    }
    void TearDown() override {
        input.reset();
        BridgeWebViewFixture::TearDown();
        if (bundle) bundle->stop();
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE,
                     nullptr);
    }

    void openDesktop() {
        view = std::make_unique<WKJSWebView>(WKJSWebView::Interfaces{{"Native", native}});
        window = std::make_unique<testing_support::TestWindow>(view->widget(), 1180, 760);
        view->loadURL(origin(*bundle) +
                      "/rozo/index.html/#/desktop?isDeskApp=1&deviceId=NAS-4F2A&deviceType=T2"
                      "&userName=Lin%20Wei&userId=10086");
        ASSERT_TRUE(testing_support::waitForLoadFinished(web()));
        // The page asks for its language and the link's state first.
        ASSERT_TRUE(waitForScript(web(),
                                  "window.Orvalle && Orvalle.received.some(function(r){"
                                  "return r.cmd === 1000}) && Orvalle.received.some("
                                  "function(r){return r.cmd === 1001})"));
        input = std::make_unique<testing_support::PageInput>(view->widget(), web());
    }

    // Sends a command with its default fields from the console and waits for its reply.
    json sendFromConsole(const std::string& cmd) {
        const int before = readJson(web(), "Orvalle.received.length").get<int>();
        EXPECT_EQ(evaluate(web(), "DesktopPage.sendDefault(" + json(cmd).dump() + ")").value,
                  "true");
        EXPECT_TRUE(waitForScript(web(), "Orvalle.received.length > " + std::to_string(before)))
            << cmd;
        return readJson(web(), "Orvalle.received[Orvalle.received.length-1].reply");
    }

    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::unique_ptr<ZMLocalGateway> bundle;
    std::unique_ptr<testing_support::PageInput> input;
};

TEST_F(DesktopPage, TheConsoleSitsBehindDeveloperAndShowsRepliesFormatted) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en-GB"}));
    openDesktop();
    EXPECT_EQ(readJson(web(), "DesktopPage.view()"), "files");
    // The header names the account and the device, not their identifiers.
    EXPECT_EQ(readJson(web(), "document.getElementById('meta-account').textContent"), "Lin Wei");
    EXPECT_EQ(readJson(web(), "document.getElementById('meta-device').textContent"), "T2");
    EXPECT_EQ(readJson(web(), "document.body.innerText.indexOf('NAS-4F2A')"), -1);

    ASSERT_TRUE(input->click("#nav-developer"));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.view() === 'developer'"));
    EXPECT_EQ(readJson(web(),
                       "document.getElementById('nav-developer')"
                       ".getAttribute('aria-current')"),
              "page");
    EXPECT_EQ(sendFromConsole("12")["cmd"], 12);
    sendFromConsole("4");
    const json read = sendFromConsole("5");
    EXPECT_EQ(read["responseInfo"]["data"]["value"], "hello");
    EXPECT_EQ(read["responseInfo"]["code"], 0);
    // The reply is shown formatted in the command's row.
    EXPECT_TRUE(
        waitForScript(web(),
                      "document.querySelector('[data-cmd=\"5\"] pre.json') && "
                      "document.querySelector('[data-cmd=\"5\"] pre.json').textContent.indexOf("
                      "'\"value\": \"hello\"') >= 0"));

    // A destructive command asks first; nothing is sent until the person confirms.
    sendFromConsole("52");  // the relay without a device answers with an error, shown in red
    const int before = readJson(web(), "Orvalle.received.length").get<int>();
    ASSERT_EQ(evaluate(web(), "DesktopPage.sendDefault('32')").value, "true");
    EXPECT_EQ(readJson(web(), "document.querySelector('[data-cmd=\"32\"] .confirm').hidden"),
              false);
    testing_support::spinFor(0.05);
    EXPECT_EQ(readJson(web(), "Orvalle.received.length"), before);
    ASSERT_TRUE(input->click("[data-cmd=\"32\"] .confirm-send"));
    ASSERT_TRUE(waitForScript(web(), "Orvalle.received.length === " + std::to_string(before + 1)));
    EXPECT_EQ(readJson(web(), "Orvalle.received[Orvalle.received.length-1].cmd"), 32);

    sendFromConsole("26");
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "desktop-console-light-en").empty());
}

// A person who picked their home folder for downloads asks the console to remove it, then a file
// in the download folder: the first is refused and the folder stays, the second goes.
TEST_F(DesktopPage, RemovingLocalFilesReachesOnlyWhatTheProgramPutThere) {
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const auto savedPath = defaults.objectForKey(ZMFunctionTools::kDownloadPathKey);
    const auto savedHistory = defaults.objectForKey(ZMFunctionTools::kNeedAccessDownloadPathsKey);
    const std::string home = folders::home();
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(home, true));
    ZMFunctionTools::setDownloadPath(
        home + "/" + std::filesystem::path(ZMFunctionTools::downloadPath()).filename().string());
    const std::string downloaded = ZMFunctionTools::downloadPath() + "/got.txt";
    testing_support::writeFile(downloaded, "downloaded");
    testing_support::writeFile(home + "/letter.txt", "mine");

    openDesktop();
    ASSERT_TRUE(input->click("#nav-developer"));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.view() === 'developer'"));
    ASSERT_TRUE(input->click("[data-group=\"files\"]"));
    const std::string field = "#f-14-file_list";
    ASSERT_TRUE(waitForScript(web(), "!!document.querySelector('" + field + "')"));
    // Types the list into the field, sends it, confirms, and returns the status shown.
    const auto removeFromConsole = [&](const std::string& path, int answered) {
        const std::string list = json::array({path}).dump();
        EXPECT_TRUE(input->click(field));
        evaluate(web(), "document.querySelector('" + field + "').select()");
        input->type(list);
        // Keys arrive one by one: a long path takes a while on a loaded machine.
        EXPECT_TRUE(waitForScript(
            web(), "document.querySelector('" + field + "').value === " + json(list).dump(), 60))
            << readJson(web(), "document.querySelector('" + field + "').value");
        EXPECT_TRUE(input->click("[data-cmd=\"14\"] .send"));
        EXPECT_TRUE(input->click("[data-cmd=\"14\"] .confirm-send"));
        EXPECT_TRUE(waitForScript(web(),
                                  "Orvalle.received.filter(function(r){"
                                  "return r.cmd === 14}).length === " +
                                      std::to_string(answered)));
        EXPECT_TRUE(waitForScript(web(), "!!document.querySelector('[data-cmd=\"14\"] .status')"));
        return readJson(web(), "document.querySelector('[data-cmd=\"14\"] .status').textContent");
    };
    EXPECT_EQ(removeFromConsole(home, 1), "-20013");
    EXPECT_TRUE(std::filesystem::exists(home + "/letter.txt"));
    EXPECT_TRUE(std::filesystem::exists(downloaded));
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "desktop-console-remove-refused").empty());
    EXPECT_EQ(removeFromConsole(downloaded, 2), "0");
    EXPECT_FALSE(std::filesystem::exists(downloaded));

    ZMFunctionTools::removeBookmarkDataWithPaths({home}, true);
    for (const auto& [key, value] :
         {std::pair{ZMFunctionTools::kDownloadPathKey, savedPath},
          std::pair{ZMFunctionTools::kNeedAccessDownloadPathsKey, savedHistory}}) {
        value ? defaults.setObject(key, *value) : defaults.removeObjectForKey(key);
    }
}

TEST_F(DesktopPage, DarkSchemeAndSimplifiedChinese) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"zh-Hans-CN"}));
    openDesktop();
    ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'"));
    EXPECT_EQ(readJson(web(), "window.matchMedia('(prefers-color-scheme: dark)').matches"), true);
    EXPECT_EQ(readJson(web(), "document.getElementById('nav-files').textContent"), "文件");
    ASSERT_TRUE(input->click("#nav-developer"));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.view() === 'developer'"));
    sendFromConsole("1000");
    ASSERT_TRUE(input->click("[data-group=\"files\"]"));
    sendFromConsole("24");
    evaluate(web(), "document.querySelector('[data-cmd=\"24\"]').scrollIntoView()");
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "desktop-console-dark-zh").empty());
}

TEST_F(DesktopPage, TheLinkIndicatorAsksWhereTheLinkStandsWhenThePageLoads) {
    auto state = std::make_shared<OVWebSocketManage::LinkState>(OVWebSocketManage::LinkState::Up);
    MainJsOwnCommands::install(*native, {[state] { return *state; }, nullptr});
    struct Case {
        OVWebSocketManage::LinkState state;
        const char* className;
        const char* text;
    };
    const std::vector<Case> cases = {
        {OVWebSocketManage::LinkState::Up, "link-pill link-up", "Connected"},
        {OVWebSocketManage::LinkState::Down, "link-pill link-down", "Connection lost"},
        {OVWebSocketManage::LinkState::Unknown, "link-pill", "Connecting…"},
    };
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en"}));
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        *state = c.state;
        if (first) {
            openDesktop();
            first = false;
        } else {
            // A reload, as Ctrl+R or the program's own reload does.
            webkit_web_view_reload(web());
            ASSERT_TRUE(testing_support::waitForLoadFinished(web()));
            ASSERT_TRUE(waitForScript(web(),
                                      "window.Orvalle && Orvalle.received.some("
                                      "function(r){return r.cmd === 1001})"));
        }
        ASSERT_TRUE(waitForScript(web(), "document.getElementById('link-state').className === " +
                                             json(c.className).dump()));
        EXPECT_EQ(readJson(web(), "document.getElementById('link-state').textContent"), c.text);
        EXPECT_EQ(readJson(web(), "DesktopPage.events().length"), 0) << "no event was made up";
    }
    // What the device says afterwards wins over what the page was told at load.
    evaluate(web(), "window.receiveWebsocketMsg({code: -2000})");
    EXPECT_EQ(readJson(web(), "document.getElementById('link-state').className"),
              "link-pill link-up");
}

// A device speaks every few seconds while nothing else happens: each message adds its one entry
// (a repeat only counts and re-times its entry), the indicator is left alone while the link
// stays up, and the oldest entries leave the full panel one by one.
TEST_F(DesktopPage, ADeviceMessageChangesOnlyWhatItAdds) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en"}));
    openDesktop();
    evaluate(web(), "window.receiveWebsocketMsg({code: -2000})");
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.events().length === 1"));
    evaluate(web(), "document.querySelector('#event-list .event').__first = true");
    ASSERT_TRUE(testing_support::watchPageChanges(web(), "body"));

    evaluate(web(), "window.receiveWebsocketMsg({event: 'storage.usage', usedPercent: 42})");
    EXPECT_EQ(testing_support::takePageChanges(web()),
              json::array({"added li.event.event-websocket.event-level-info to ul.event-list"}));
    EXPECT_EQ(readJson(web(), "document.querySelectorAll('#event-list .event')[1].__first"), true);

    evaluate(web(), "window.receiveWebsocketMsg({event: 'storage.usage', usedPercent: 42})");
    EXPECT_TRUE(
        testing_support::pageChangesInside(web(), "document.querySelector('#event-list .event')"));
    const json repeat = testing_support::takePageChanges(web());
    EXPECT_NE(std::find(repeat.begin(), repeat.end(), "added span.event-count to div.event-head"),
              repeat.end())
        << repeat.dump();
    EXPECT_EQ(readJson(web(), "document.querySelector('#event-list .event-count').textContent"),
              "×2");

    // Thirty entries at most: each new one beyond pushes the oldest out, and only that one.
    evaluate(web(),
             "for (let i = 0; i < 28; i++) window.receiveDeviceInfosocketMsg({event: 'e' + i})");
    EXPECT_EQ(readJson(web(), "document.querySelectorAll('#event-list .event').length"), 30);
    testing_support::takePageChanges(web());
    evaluate(web(), "window.receiveDeviceInfosocketMsg({event: 'one more'})");
    EXPECT_EQ(testing_support::takePageChanges(web()),
              json::array({"added li.event.event-deviceInfo.event-level-info to ul.event-list",
                           "removed li.event.event-network.event-level-ok from ul.event-list"}));
    EXPECT_EQ(readJson(web(), "DesktopPage.events().length"), 30);
    EXPECT_EQ(readJson(web(), "!!document.querySelector('#event-list .event').__first"), false);
}

}  // namespace
