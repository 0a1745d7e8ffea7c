// The desktop page's settings, changed by clicks and keys: each control shows the program's
// value, a change reaches the program at once, a refused change goes back and says why, and the
// page's own language choice lasts over a reload.
#include "web_desktop/ui/DesktopFilesFixture.h"

namespace {

using testing_support::DesktopFilesFixture;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::ordered_json;

class DesktopSettings : public DesktopFilesFixture {
  protected:
    void SetUp() override {
        DesktopFilesFixture::SetUp();
        answer(22, success({{"isOpen", false}}));
        answer(64, success({{"quit", false}}));
        answerWith(65,
                   [](const json&) { return PageReply::responseInfo(PageReplyShape::B, 0, ""); });
        answer(56, PageReply::responseInfo(PageReplyShape::B, 0, "", {{"factor", 1.0}}));
        answer(55, PageReply::responseInfo(PageReplyShape::B, 0, ""));
        answer(24, success({{"downloadPath", "/home/lin/Downloads/Orvalle"}}));
        answer(25, success({{"downloadPath", "/media/backup/Orvalle"}}));
        answer(72, success({{"use", true}}));
        answer(73, success());
        answer(68, PageReply::responseInfo(PageReplyShape::C, 0, "", {{"path", "/usr/bin/vlc"}}));
        answer(69, success());
    }

    void openSettings() {
        openDesktop();
        ASSERT_TRUE(input->click("#nav-settings"));
        ASSERT_TRUE(waitForSettings());
    }
    bool waitForSettings() {
        return waitForScript(web(),
                             "document.getElementById('settings-view') && "
                             "document.getElementById('settings-view').dataset.loaded === '1'");
    }
    // Picks 简体中文 in the language list with the keyboard.
    void chooseChinese() {
        ASSERT_TRUE(input->click("#setting-language"));
        testing_support::spinFor(0.3);
        // "Same as the system", "English", "简体中文": two down.
        input->press(GDK_KEY_Down);
        input->press(GDK_KEY_Down);
        input->press(GDK_KEY_Return);
        ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'", 10));
    }

    std::string checked(const std::string& id) {
        return readJson(web(), "document.getElementById('" + id + "').getAttribute('aria-checked')")
            .get<std::string>();
    }
    std::string subtitle(const std::string& id) {
        return readJson(web(), "document.getElementById('" + id + "-subtitle').textContent")
            .get<std::string>();
    }
};

TEST_F(DesktopSettings, ChangesReachTheProgramAndARefusedOneGoesBack) {
    answer(23, PageReply::responseInfo(PageReplyShape::A, -1,
                                       "The autostart entry cannot be written."));
    openSettings();
    EXPECT_EQ(checked("setting-start-at-login"), "false");
    EXPECT_EQ(checked("setting-close-quits"), "false");
    EXPECT_EQ(checked("setting-ask-each-time"), "false");
    EXPECT_EQ(subtitle("setting-download-folder"), "/home/lin/Downloads/Orvalle");
    EXPECT_EQ(subtitle("setting-player"), "The built-in player");
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "settings-light-en").empty());

    // Closing quits: a click anywhere on its row.
    ASSERT_TRUE(input->click("[data-setting=\"setting-close-quits\"] .pref-title"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[65].size() == 1; }));
    EXPECT_EQ(requests[65][0], (json{{"quit", true}}));
    EXPECT_EQ(settled("document.getElementById('setting-close-quits').getAttribute("
                      "'aria-checked')",
                      "true"),
              "true");

    // Start at login refused: the switch goes back and the page says why.
    ASSERT_TRUE(input->click("#setting-start-at-login"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[23].size() == 1; }));
    EXPECT_EQ(requests[23][0], (json{{"isOpen", true}}));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.notice() !== null"));
    EXPECT_EQ(
        readJson(web(), "DesktopPage.notice()"),
        (json{{"text", "The setting could not be changed: The autostart entry cannot be written."},
              {"level", "error"}}));
    EXPECT_EQ(checked("setting-start-at-login"), "false");
    // An error stays until it is closed; with the page's longer list of settings it stands over
    // the next switch, so the person closes it first.
    ASSERT_TRUE(input->click("#toast .toast-close"));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.notice() === null"));

    // Asking where to save each download is the program's download folder turned off.
    ASSERT_TRUE(input->click("#setting-ask-each-time"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[73].size() == 1; }));
    EXPECT_EQ(requests[73][0], (json{{"use", false}}));

    // A new download folder and a player application, chosen in the program's own pickers.
    ASSERT_TRUE(input->click("#setting-download-folder-change"));
    ASSERT_TRUE(waitForScript(web(),
                              "document.getElementById('setting-download-folder-subtitle')"
                              ".textContent === '/media/backup/Orvalle'"));
    ASSERT_TRUE(input->click("#setting-player-choose"));
    ASSERT_TRUE(waitForScript(web(),
                              "document.getElementById('setting-player-subtitle')"
                              ".textContent === '/usr/bin/vlc'"));
    ASSERT_TRUE(input->click("#setting-player-built-in"));
    ASSERT_TRUE(waitForScript(web(),
                              "document.getElementById('setting-player-subtitle')"
                              ".textContent === 'The built-in player'"));

    // The zoom, with the keyboard in its list.
    ASSERT_TRUE(input->click("#setting-zoom"));
    testing_support::spinFor(0.3);
    input->press(GDK_KEY_Down);
    input->press(GDK_KEY_Return);
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[55].size() == 1; }, 10));
    EXPECT_EQ(requests[55][0], (json{{"factor", 1.1}}));
}

TEST_F(DesktopSettings, TheLanguageChosenHereLastsOverAReload) {
    openSettings();
    chooseChinese();
    EXPECT_EQ(readJson(web(), "document.querySelector('#settings-view .view-title').textContent"),
              "设置");
    EXPECT_EQ(readJson(web(), "document.getElementById('setting-language').value"), "zh-Hans");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    testing_support::spinFor(0.4);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "settings-dark-zh").empty());

    webkit_web_view_reload(web());
    ASSERT_TRUE(testing_support::waitForLoadFinished(web()));
    ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'", 10));
    EXPECT_EQ(readJson(web(), "document.getElementById('nav-files').textContent"), "文件");
}

// Dates the file list already shows are written again in a language chosen here.
TEST_F(DesktopSettings, DatesAlreadyShownFollowALanguageChosenHere) {
    openDesktop();
    const std::string date =
        "(function(){var c = document.querySelector('.file-row[data-name=\"Photos\"] "
        ".cell-date'); return c ? c.textContent : '';})()";
    const std::string chinese = "/[\\u4e00-\\u9fff]/.test(" + date + ")";
    ASSERT_TRUE(waitForScript(web(), date + " !== '' && !" + chinese));
    ASSERT_TRUE(input->click("#nav-settings"));
    ASSERT_TRUE(waitForSettings());
    chooseChinese();
    ASSERT_TRUE(input->click("#nav-files"));
    // "今天 ..." today, "12月18日 ..." earlier this year: a Chinese date either way.
    ASSERT_TRUE(waitForScript(web(), chinese)) << readJson(web(), date).dump();
}

}  // namespace
