// The account menu's own roads, by clicks: the account picture (the program's picker, answered
// here), the QR code saved into the Downloads folder, the device's web pages for its web port,
// how the device is reached, and the cloud's help and site pages in the browser; a refusal says
// why, a cancelled picker says nothing.
#include "web_desktop/ui/DesktopFilesFixture.h"

#include "platform/Folders.h"
#include "sim/SimDeviceServices.h"
#include "sim/SimLoginServices.h"
#include "sim/SimUpdateOffer.h"

#include <mutex>

namespace {

using testing_support::DesktopFilesFixture;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::ordered_json;

class DesktopAccountMenu : public DesktopFilesFixture {
  protected:
    void SetUp() override {
        DesktopFilesFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        devices = std::make_unique<sim::SimDeviceServices>(sim);
        sim::SimLoginServices::Account account;
        account.accessToken = "sim-ak";
        login = std::make_unique<sim::SimLoginServices>(sim, *devices, account);
        links = std::make_unique<sim::SimUpdateOffer>(sim);
        ZMFunctionTools::setDocumentOpenerForTesting([this](const std::string& uri) {
            std::lock_guard<std::mutex> lock(mutex);
            opened.push_back(uri);
            return true;
        });
    }
    void TearDown() override {
        DesktopFilesFixture::TearDown();
        ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
    }

    void choose(const std::string& item) {
        ASSERT_TRUE(input->click("#account-button"));
        ASSERT_TRUE(waitForScript(web(), "document.querySelector('.account-menu') !== null"));
        ASSERT_TRUE(input->click(item));
    }
    bool noticeIs(const json& notice) {
        return waitForScript(
            web(), "JSON.stringify(DesktopPage.notice()) === " + json(notice.dump()).dump(), 10);
    }
    size_t openedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return opened.size();
    }

    std::unique_ptr<sim::SimDeviceServices> devices;
    std::unique_ptr<sim::SimLoginServices> login;
    std::unique_ptr<sim::SimUpdateOffer> links;
    std::mutex mutex;
    std::vector<std::string> opened;
};

TEST_F(DesktopAccountMenu, PictureQrCodeDeviceWebPagesAndTheCloudsPages) {
    answer(102, success({{"connectType", 2}}));
    answer(48, PageReply::responseInfo(PageReplyShape::B, 0, ""));
    answer(11, success({{"path", sim.cloudBaseUrl() + "/avatar/new.png"}}));
    openDesktop();

    // How the device is reached shows in the menu, under the devices.
    ASSERT_TRUE(input->click("#account-button"));
    ASSERT_TRUE(waitForScript(web(), "document.getElementById('menu-reach') !== null", 10));
    EXPECT_EQ(readJson(web(), "document.getElementById('menu-reach').textContent"),
              "Reached through the relay");
    testing_support::spinFor(0.2);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "account-menu-tools-light-en").empty());
    input->press(GDK_KEY_Escape);

    choose("#menu-change-picture");
    ASSERT_TRUE(noticeIs({{"text", "Your account picture was changed."}, {"level", "success"}}));
    EXPECT_EQ(requests[11].size(), 1u);
    EXPECT_EQ(readJson(web(), "document.querySelector('#account-button .avatar img').src"),
              sim.cloudBaseUrl() + "/avatar/new.png");

    // The QR code lands in the Downloads folder.
    choose("#menu-save-qr");
    ASSERT_TRUE(noticeIs(
        {{"text", "The QR code was saved to your Downloads folder."}, {"level", "success"}}));
    bool saved = false;
    for (const auto& entry : std::filesystem::directory_iterator(folders::userDownloads())) {
        saved = saved || entry.path().extension() == ".jpg";
    }
    EXPECT_TRUE(saved);
    // ... and is shown in its folder.
    ASSERT_TRUE(testing_support::waitFor([&] { return openedCount() == 1; }));

    choose("#menu-device-web");
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[48].size() == 1; }));
    EXPECT_EQ(requests[48][0], (json{{"port", 80}, {"relatePath", "/"}}));

    // The cloud's help and site pages, in the browser.
    choose("#menu-help");
    ASSERT_TRUE(testing_support::waitFor([&] { return openedCount() == 2; }));
    choose("#menu-site");
    ASSERT_TRUE(testing_support::waitFor([&] { return openedCount() == 3; }));
    const json addresses = links->links();
    EXPECT_EQ(opened[1], addresses["help"].get<std::string>());
    EXPECT_EQ(opened[2], addresses["site"].get<std::string>());
}

// A cancelled picker says nothing; refusals say why, in the page's language.
TEST_F(DesktopAccountMenu, ACancelSaysNothingAndRefusalsSayWhy) {
    setLanguage("zh-Hans");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    answer(102, success({{"connectType", 0}}));
    answer(11, PageReply::responseInfo(PageReplyShape::A, -20003, "cancelled"));
    answer(48, PageReply::responseInfo(PageReplyShape::B, -60001, "通道正在建立"));
    openDesktop();
    ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'", 10));

    choose("#menu-change-picture");
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[11].size() == 1; }));
    // Everything the page was told has arrived: nothing was said.
    ASSERT_TRUE(
        waitForScript(web(), "Orvalle.received.some(function (r) { return r.cmd === 11; })"));
    EXPECT_EQ(readJson(web(), "DesktopPage.notice()"), nullptr);

    choose("#menu-device-web");
    ASSERT_TRUE(noticeIs({{"text", "无法打开设备的网页：通道正在建立"}, {"level", "error"}}));

    ASSERT_TRUE(input->click("#account-button"));
    ASSERT_TRUE(waitForScript(web(), "document.getElementById('menu-reach') !== null", 10));
    EXPECT_EQ(readJson(web(), "document.getElementById('menu-reach').textContent"),
              "通过局域网连接");
    testing_support::spinFor(0.2);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "account-menu-tools-dark-zh").empty());

    // The feedback form, as the menu shows it.
    answer(57, PageReply::responseInfo(PageReplyShape::B, 0, ""));
    answer(58, PageReply::responseInfo(PageReplyShape::B, 0, ""));
    ASSERT_TRUE(input->click("#menu-feedback"));
    ASSERT_TRUE(waitForScript(web(), "document.activeElement.id === 'feedback-content'"));
    testing_support::spinFor(0.2);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "account-feedback-dark-zh").empty());
    input->press(GDK_KEY_Escape);
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[58].size() == 1; }));
}

}  // namespace
