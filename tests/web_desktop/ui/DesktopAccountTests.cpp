// The account menu of the desktop page against the simulated cloud: the header names the
// account and the device (nickname, name; never their identifiers), the menu lists the
// account's devices and switches to another, sends feedback, shows the version and logs out.
#include "web_desktop/ui/DesktopFilesFixture.h"

#include "sim/SimDeviceServices.h"
#include "sim/SimLoginServices.h"

namespace {

using testing_support::DesktopFilesFixture;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::ordered_json;

class DesktopAccount : public DesktopFilesFixture {
  protected:
    void SetUp() override {
        DesktopFilesFixture::SetUp();
        devices = std::make_unique<sim::SimDeviceServices>(sim);
        sim::SimLoginServices::Account account;
        account.accessToken = "sim-ak";
        account.devices = json::array({{{"deviceId", "sim-dev-001"},
                                        {"deviceNickName", "Study NAS"},
                                        {"deviceType", "N2"},
                                        {"online", 1}},
                                       {{"deviceId", "sim-dev-002"},
                                        {"deviceNickName", "Living room"},
                                        {"deviceType", "N1"},
                                        {"online", 0}}});
        login = std::make_unique<sim::SimLoginServices>(sim, *devices, account);
        answer(10, success());
        answer(8, json{{"error_code", 0}});
        for (int64_t cmd : {57, 58, 62})
            answer(cmd, PageReply::responseInfo(PageReplyShape::B, 0, ""));
        answer(26, success({{"version", "2.4.1"}}));
    }

    void openMenu() {
        ASSERT_TRUE(input->click("#account-button"));
        ASSERT_TRUE(waitForScript(web(), "document.querySelector('.account-menu') !== null"));
    }

    std::unique_ptr<sim::SimDeviceServices> devices;
    std::unique_ptr<sim::SimLoginServices> login;
};

TEST_F(DesktopAccount, TheHeaderNamesTheAccountAndDeviceAndTheMenuSwitchesDevices) {
    openDesktop();
    ASSERT_TRUE(waitForScript(
        web(), "document.getElementById('meta-device').textContent === 'Study NAS'", 10));
    EXPECT_EQ(readJson(web(), "document.getElementById('meta-account').textContent"), "Demo");
    EXPECT_EQ(readJson(web(), "document.querySelector('#breadcrumbs .crumb-label').textContent"),
              "Study NAS");
    // The names came from the cloud through the program's relay.
    EXPECT_EQ(sim.cloud().requestCount(sim::SimLoginServices::kUserInfoPath), 1u);

    openMenu();
    EXPECT_EQ(readJson(web(),
                       "document.getElementById('account-button')"
                       ".getAttribute('aria-expanded')"),
              "true");
    EXPECT_EQ(readJson(web(), "document.querySelector('.account-card-detail').textContent"),
              login->account().account);
    EXPECT_EQ(readJson(web(),
                       "document.getElementById('device-sim-dev-001')"
                       ".getAttribute('aria-checked')"),
              "true");
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('#device-sim-dev-002 .menu-item-detail')"
                       ".textContent"),
              "N1 · Offline");
    // The menu holds the focus; the arrow keys move through it.
    EXPECT_EQ(readJson(web(), "document.activeElement.id"), "device-sim-dev-001");
    input->press(GDK_KEY_Down);
    ASSERT_TRUE(waitForScript(web(), "document.activeElement.id === 'device-sim-dev-002'"));
    testing_support::spinFor(0.2);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "account-menu-light-en").empty());

    // The other device: the cloud gives its token, the program logs in to it.
    input->press(GDK_KEY_Return);
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[10].size() == 1; }));
    EXPECT_EQ(requests[10][0]["localAccountLogin"], true);
    EXPECT_EQ(requests[10][0]["DeviceAccessToken"], login->account().deviceToken);
    EXPECT_EQ(requests[10][0]["device_info"]["deviceId"], "sim-dev-002");
    EXPECT_EQ(readJson(web(), "document.querySelector('.account-menu')"), nullptr);

    // A switch the program refuses says so.
    answer(10, json{{"error_code", -40002}, {"message", ""}, {"error_msg", ""}, {"data", {}}});
    openMenu();
    ASSERT_TRUE(input->click("#device-sim-dev-002"));
    ASSERT_TRUE(waitForScript(web(),
                              "DesktopPage.notice() && DesktopPage.notice().level === "
                              "'error'"));
    EXPECT_EQ(readJson(web(), "DesktopPage.notice().text"), "Living room could not be opened.");
}

TEST_F(DesktopAccount, FeedbackAboutAndLogOut) {
    openDesktop();
    openMenu();
    // The feedback window's own form, in a dialog: opening it forgets earlier uploads.
    ASSERT_TRUE(input->click("#menu-feedback"));
    ASSERT_TRUE(waitForScript(web(), "document.activeElement.id === 'feedback-content'"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[57].size() == 1; }));
    // Sending nothing is refused in the dialog itself.
    ASSERT_TRUE(input->click("#feedback-send"));
    ASSERT_TRUE(waitForScript(web(),
                              "document.querySelector('#feedback-dialog #feedback-error') "
                              "!== null"));
    EXPECT_TRUE(requests[62].empty());
    ASSERT_TRUE(input->click("#feedback-content"));
    ASSERT_TRUE(waitForScript(web(), "document.activeElement.id === 'feedback-content'"));
    input->type("Uploads stall at 99%.");
    // Every key has reached the text before the click moves the focus (on a loaded machine the
    // last ones would land in the next field).
    ASSERT_TRUE(waitForScript(web(),
                              "document.getElementById('feedback-content').value === "
                              "'Uploads stall at 99%.'"));
    // What was missing is there: the complaint has gone.
    EXPECT_EQ(readJson(web(), "document.getElementById('feedback-error')"), nullptr);
    ASSERT_TRUE(input->click("#feedback-contact"));
    // Keys reach the page apart from clicks: the field must have the focus first.
    ASSERT_TRUE(waitForScript(web(), "document.activeElement.id === 'feedback-contact'"));
    input->type("lin@example.test");
    // A person presses Send once the address shows whole. WebKit hands the page a click apart
    // from keys it has not yet passed on, so a click sent at once could overtake them.
    ASSERT_TRUE(waitForScript(web(),
                              "document.getElementById('feedback-contact').value === "
                              "'lin@example.test'"));
    // What it is about: a suggestion.
    ASSERT_TRUE(input->click("#feedback-dialog .chip[data-type=\"3\"]"));
    ASSERT_TRUE(waitForScript(web(),
                              "document.querySelector('.chip[data-type=\"3\"]')"
                              ".getAttribute('aria-checked') === 'true'"));
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "account-feedback-light-en").empty());
    ASSERT_TRUE(input->click("#feedback-send"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[62].size() == 1; }));
    EXPECT_EQ(requests[62][0], (json{{"contact", "lin@example.test"},
                                     {"content", "Uploads stall at 99%."},
                                     {"sendLog", true},
                                     {"type", 3}}));
    // The older form is no longer sent from the menu.
    EXPECT_TRUE(requests[50].empty());
    ASSERT_TRUE(waitForScript(web(), "document.getElementById('feedback-dialog') === null"));
    EXPECT_EQ(readJson(web(), "DesktopPage.notice().text"), "Thank you, your feedback was sent.");
    // Closing the form lets go of its uploads.
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[58].size() == 1; }));

    openMenu();
    ASSERT_TRUE(input->click("#menu-about"));
    ASSERT_TRUE(waitForScript(web(),
                              "document.getElementById('about-version') && "
                              "document.getElementById('about-version').textContent === "
                              "'Version 2.4.1'"));
    input->press(GDK_KEY_Escape);
    ASSERT_TRUE(waitForScript(web(), "document.getElementById('about-dialog') === null"));
    EXPECT_EQ(readJson(web(), "document.activeElement.id"), "account-button");

    openMenu();
    ASSERT_TRUE(input->click("#menu-log-out"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[8].size() == 1; }));
}

}  // namespace
