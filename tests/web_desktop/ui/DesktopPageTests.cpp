// The desktop page of our web bundle in a real bridge web view, answered by the desktop page's
// interface object: commands sent from the page come back formatted, destructive commands ask
// first, and the page looks right in light and dark.
#include "web_desktop/ui/BridgeWebViewFixture.h"

#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "web_desktop/MainJsInterface.h"

#include <gtk/gtk.h>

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
        // The page asks for the language first.
        ASSERT_TRUE(waitForScript(web(), "window.Orvalle && Orvalle.received.length >= 1"));
    }

    // Sends a command with its default fields from the page and waits for `replies` replies.
    void sendFromPage(const std::string& cmd, size_t replies) {
        ASSERT_EQ(evaluate(web(), "DesktopPage.sendDefault(" + json(cmd).dump() + ")").value,
                  "true");
        ASSERT_TRUE(waitForScript(web(), "Orvalle.received.length >= " + std::to_string(replies)))
            << cmd;
    }

    json lastReply() {
        return readJson(web(), "Orvalle.received[Orvalle.received.length-1].reply");
    }

    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::unique_ptr<ZMLocalGateway> bundle;
};

TEST_F(DesktopPage, CommandsSentFromThePageComeBackFormatted) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en-GB"}));
    openDesktop();
    EXPECT_EQ(readJson(web(), "Orvalle.received[0].reply.responseInfo.data.language"), "en-GB");
    EXPECT_EQ(readJson(web(), "document.getElementById('meta-device').textContent"),
              "DeviceNAS-4F2A · T2");

    sendFromPage("12", 2);
    EXPECT_EQ(lastReply()["cmd"], 12);
    sendFromPage("4", 3);
    sendFromPage("5", 4);
    EXPECT_EQ(lastReply()["responseInfo"]["data"]["value"], "hello");
    EXPECT_EQ(lastReply()["responseInfo"]["code"], 0);
    // The reply is shown formatted in the command's row.
    EXPECT_TRUE(
        waitForScript(web(),
                      "document.querySelector('[data-cmd=\"5\"] pre.json') && "
                      "document.querySelector('[data-cmd=\"5\"] pre.json').textContent.indexOf("
                      "'\"value\": \"hello\"') >= 0"));

    // A destructive command asks first; nothing is sent until the person confirms.
    sendFromPage("52", 5);  // the relay without a device answers with an error, shown in red
    ASSERT_EQ(evaluate(web(), "DesktopPage.sendDefault('32')").value, "true");
    EXPECT_EQ(readJson(web(), "document.querySelector('[data-cmd=\"32\"] .confirm').hidden"),
              false);
    testing_support::spinFor(0.05);
    EXPECT_EQ(readJson(web(), "Orvalle.received.length"), 5);
    evaluate(web(), "document.querySelector('[data-cmd=\"32\"] .confirm-send').click()");
    ASSERT_TRUE(waitForScript(web(), "Orvalle.received.length === 6"));
    EXPECT_EQ(lastReply()["cmd"], 32);

    ASSERT_EQ(evaluate(web(), "DesktopPage.sendDefault('26')").value, "true");
    ASSERT_TRUE(waitForScript(web(), "Orvalle.received.length === 7"));
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "desktop-light-en").empty());
}

TEST_F(DesktopPage, DarkSchemeAndSimplifiedChinese) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"zh-Hans-CN"}));
    openDesktop();
    ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'"));
    EXPECT_EQ(readJson(web(), "window.matchMedia('(prefers-color-scheme: dark)').matches"), true);
    sendFromPage("1000", 2);
    sendFromPage("5", 3);
    evaluate(web(), "document.querySelector('[data-group=\"files\"]').click()");
    ASSERT_EQ(evaluate(web(), "DesktopPage.sendDefault('24')").value, "true");
    ASSERT_TRUE(waitForScript(web(), "Orvalle.received.length === 4"));
    evaluate(web(), "document.querySelector('[data-cmd=\"24\"]').scrollIntoView()");
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "desktop-dark-zh").empty());
}

}  // namespace
