// Start-up and shutdown order, the application menu and the key monitor of the application
// delegate, watched through a recording platform.
#include "services/ZMFunctionTools.h"
#include "shell/AppDelegate.h"
#include "support/TestSupport.h"
#include "tests/shell/ShellFakes.h"

#include <gtest/gtest.h>

namespace {

using Steps = std::vector<std::string>;

// The members are built in the order written: the platform needs the journal and the delegate
// needs the platform. The clock scope comes first, so it is in place before the delegate is built
// and is removed only after the delegate is gone.
struct DelegateFixture : ::testing::Test {
    testing_support::ManualClockScope clockScope;
    std::shared_ptr<ShellJournal> journal = std::make_shared<ShellJournal>();
    std::shared_ptr<RecordingShellPlatform> platform =
        std::make_shared<RecordingShellPlatform>(journal);
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(platform);
};

TEST_F(DelegateFixture, StartsUpAndShutsDownInOrder) {
    platform->autoStart = true;
    delegate->applicationDidFinishLaunching();
    // The whole list is compared, so an added, missing or moved step fails the test. The server is
    // started before the login window is made and loaded.
    EXPECT_EQ(journal->steps,
              (Steps{"data folder", "console data1___/sandbox/Orvalle", "defaults", "login item on",
                     "menu", "key monitor", "access folders 2",
                     "console Setting document root: /res/webProduct",
                     "start server /res/webProduct 43210", "console http server port: 43210",
                     "make Login_nim/ZMLoginWindowController", "load ZMLoginWindowController",
                     "activate", "clear website data"}));
    EXPECT_EQ(delegate->currentWindowType(), 1u);
    EXPECT_EQ(delegate->httpServerPort(), 43210);

    // Drops the start-up steps so that the next comparison sees only the shutdown. The two folders
    // whose access was opened at start-up are the two released here.
    journal->steps.clear();
    delegate->applicationWillTerminate();
    EXPECT_EQ(journal->steps, (Steps{"remove key monitor", "stop folder access 2",
                                     "teardown transfers", "release keep-awake"}));
    EXPECT_FALSE(delegate->keyMonitorInstalled());
}

// A server failure is only a warning: the login window still loads and start-up runs through to
// its last step. The port stays 0, which is how the rest of the program can tell that no server is
// running.
TEST_F(DelegateFixture, ServerThatDoesNotStartIsLoggedAndStartUpGoesOn) {
    platform->serverStarts = false;
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(journal->contains("warning Error starting HTTP Server: address in use"));
    EXPECT_FALSE(journal->contains("console http server port: 43210"));
    EXPECT_TRUE(journal->contains("load ZMLoginWindowController"));
    EXPECT_EQ(journal->steps.back(), "clear website data");
    EXPECT_EQ(delegate->httpServerPort(), 0);
}

TEST_F(DelegateFixture, MenuVariantsCarryLocalisedTitlesAndKeys) {
    using A = ShellMenuItem::Action;
    const auto& tools = ZMFunctionTools::shareFunctionTools();
    const std::string about = tools.localizedStringFromKeyString("about_orvalle");
    const std::string quit = tools.localizedStringFromKeyString("exist_client");
    const std::vector<ShellMenuItem> plain = {
        {A::About, about, ""}, {A::Separator, "", ""}, {A::Quit, quit, "<Control>q"}};

    delegate->showDefaultMenu();
    EXPECT_EQ(platform->menu, plain);
    EXPECT_NE(about, "about_orvalle");  // a real text, not the key

    delegate->showSelectedAllMenu();
    // Select All and a separator go in front of the default entries, which follow unchanged.
    std::vector<ShellMenuItem> withSelectAll = {
        {A::SelectAll, tools.localizedStringFromKeyString("file_select_all"), "<Control>a"},
        {A::Separator, "", ""}};
    withSelectAll.insert(withSelectAll.end(), plain.begin(), plain.end());
    EXPECT_EQ(platform->menu, withSelectAll);

    // Going back must give exactly the default list, so the menu is replaced as a whole and no
    // Select All entry is left over.
    delegate->showDefaultMenu();
    EXPECT_EQ(platform->menu, plain);
}

TEST_F(DelegateFixture, OpenPanelShowsSelectAllUntilItIsAnswered) {
    using A = ShellMenuItem::Action;
    delegate->showDefaultMenu();
    int answered = 0;
    // The recording platform answers at once with a cancel.
    delegate->runOpenPanel(nullptr, {}, [&](const auto& paths) {
        // A cancelled panel is told apart by a value that tests false, not by a list of paths.
        EXPECT_FALSE(paths);
        EXPECT_EQ(platform->menu.front().action, A::About);  // back to the default first
        ++answered;
    });
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(journal->contains("open panel with select all"));
    EXPECT_EQ(platform->menu.front().action, A::About);
    // The three menus are the default one set above, the one with Select All while the panel is
    // open, and the default one again before the answer is passed on.
    EXPECT_EQ(std::count(journal->steps.begin(), journal->steps.end(), "menu"), 3);

    // A panel that offers no Select All (the download folder's) leaves the menu as it is.
    ShellServices::OpenPanelOptions folderPanel;
    folderPanel.offersSelectAll = false;
    delegate->runOpenPanel(nullptr, folderPanel, [&](const auto&) { ++answered; });
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(std::count(journal->steps.begin(), journal->steps.end(), "menu"), 3);
}

TEST_F(DelegateFixture, AboutShowsTheSameWindowEveryTime) {
    delegate->showAboutUsAction();
    // heldController only looks up a controller that already exists, so the comparison below
    // cannot itself create a second window.
    auto first = delegate->heldController(AppDelegate::Entry::About);
    delegate->showSelectedAllMenu();
    delegate->showAboutUsAction();
    EXPECT_EQ(delegate->heldController(AppDelegate::Entry::About), first);
    EXPECT_EQ(std::count(journal->steps.begin(), journal->steps.end(),
                         "make Login_nim/OVAboutAppWindowController"),
              1);
    // One "make" against two "show" steps: the second request reuses the held controller, even
    // with the menu changed in between.
    EXPECT_EQ(
        std::count(journal->steps.begin(), journal->steps.end(), "show OVAboutAppWindowController"),
        2);
}

// --- Key monitor
// ----------------------------------------------------------------------------------

enum class KeyWindow { None, Login, Main, Photo, Music, Movie, About };

// One key press with the state it meets. The flags describe the target window of the row; consumed
// says whether the key stops at the monitor, and it is separate from effect, since a key can be
// consumed without doing anything.
struct KeyCase {
    const char* name;
    uint32_t keyval;
    bool control;
    KeyWindow window;
    bool withMain;       // a main window controller is held
    bool targetVisible;  // the target window is visible
    bool zoomed;  // the movie window is maximised or full screen, the photo window full screen
    bool consumed;
    const char* effect;  // the journal step the key causes, or ""
};

// DelegateFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KeyMonitorTest : public DelegateFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyMonitorTest, ConsumesOrPassesOn) {
    const KeyCase& c = GetParam();
    using E = AppDelegate::Entry;
    // Type 2 shows the main window and type 1 the login window, which decides whether there is a
    // main window for Ctrl+R to reload.
    delegate->showWindowWithType(c.withMain ? 2 : 1);
    // The photo and about controllers are requested up front so that they exist before the key
    // arrives. The cast to the fake gives access to its visible and fullScreen switches.
    auto photo = std::static_pointer_cast<FakeWindowController>(delegate->controller(E::Photo));
    auto about = delegate->controller(E::About);
    photo->visible = c.targetVisible;
    delegate->setPlayerWindow(ShellServices::PlayerWindowKind::Music, &platform->musicToken);
    delegate->setPlayerWindow(ShellServices::PlayerWindowKind::Movie, &platform->movieToken);
    // The photo, music and movie windows all get the same flags; the window passed with the key
    // decides which of them counts.
    platform->visiblePlayers[&platform->musicToken] = c.targetVisible;
    platform->visiblePlayers[&platform->movieToken] = c.targetVisible;
    platform->zoomedPlayers[&platform->movieToken] = c.zoomed;
    photo->fullScreen = c.zoomed;

    // Stays null for KeyWindow::None, which stands for a key press with no window of the
    // application in front.
    ShellServices::WindowHandle window = nullptr;
    switch (c.window) {
        case KeyWindow::None:
            break;
        case KeyWindow::Login:
            window = delegate->controller(E::Login)->window();
            break;
        case KeyWindow::Main:
            window = delegate->controller(E::Main)->window();
            break;
        case KeyWindow::Photo:
            window = photo->window();
            break;
        case KeyWindow::Music:
            window = &platform->musicToken;
            break;
        case KeyWindow::Movie:
            window = &platform->movieToken;
            break;
        case KeyWindow::About:
            window = about->window();
            break;
    }
    // Removes the steps caused by the setup above, such as making the windows, so that the journal
    // holds only what the key does.
    journal->steps.clear();
    EXPECT_EQ(delegate->handleKeyDown({c.keyval, c.control, window}), c.consumed);
    // A closed page window also lets go of its content; that step is not the key's own.
    Steps effects;
    for (const auto& step : journal->steps) {
        if (step.rfind("detach ", 0) != 0) effects.push_back(step);
    }
    if (*c.effect) {
        EXPECT_EQ(effects, Steps{c.effect});
    } else {
        EXPECT_EQ(effects, Steps{});  // nothing happened, no window was made
    }
}

constexpr uint32_t kA = 0x61, kF5 = 0xffc2;
// Ctrl+Q ends the program even without a window, and Ctrl+R needs a main window. Escape is
// consumed for the photo and music windows even when they are hidden, but for the movie window
// only when it is visible and not zoomed. A full-screen photo first leaves full screen instead of
// closing. In the login, main and about windows Escape passes on.
const KeyCase kKeyCases[] = {
    {"CtrlQ", AppDelegate::kKeyQ, true, KeyWindow::Login, false, true, false, true, "terminate"},
    {"CtrlShiftQ", AppDelegate::kKeyShiftQ, true, KeyWindow::Main, true, true, false, true,
     "terminate"},
    {"CtrlQWithoutWindow", AppDelegate::kKeyQ, true, KeyWindow::None, false, true, false, true,
     "terminate"},
    {"QAlone", AppDelegate::kKeyQ, false, KeyWindow::Login, false, true, false, false, ""},
    {"CtrlRWithMain", AppDelegate::kKeyR, true, KeyWindow::Main, true, true, false, true,
     "reload ZMWebWindowController"},
    {"CtrlRLoginOnly", AppDelegate::kKeyR, true, KeyWindow::Login, false, true, false, false, ""},
    {"RAlone", AppDelegate::kKeyR, false, KeyWindow::Main, true, true, false, false, ""},
    {"EscapePhotoVisible", AppDelegate::kKeyEscape, false, KeyWindow::Photo, false, true, false,
     true, "close OVPhotoBrowserWindowController"},
    {"EscapePhotoFullScreen", AppDelegate::kKeyEscape, false, KeyWindow::Photo, false, true, true,
     true, "leave full screen OVPhotoBrowserWindowController"},
    {"EscapePhotoHidden", AppDelegate::kKeyEscape, false, KeyWindow::Photo, false, false, false,
     true, ""},
    {"EscapeMusicVisible", AppDelegate::kKeyEscape, false, KeyWindow::Music, false, true, false,
     true, "close player music"},
    {"EscapeMusicHidden", AppDelegate::kKeyEscape, false, KeyWindow::Music, false, false, false,
     true, ""},
    {"EscapeMovieNotZoomed", AppDelegate::kKeyEscape, false, KeyWindow::Movie, false, true, false,
     true, "close player movie"},
    {"EscapeMovieZoomed", AppDelegate::kKeyEscape, false, KeyWindow::Movie, false, true, true,
     false, ""},
    {"EscapeMovieHidden", AppDelegate::kKeyEscape, false, KeyWindow::Movie, false, false, false,
     false, ""},
    {"EscapeLogin", AppDelegate::kKeyEscape, false, KeyWindow::Login, false, true, false, false,
     ""},
    {"EscapeMain", AppDelegate::kKeyEscape, false, KeyWindow::Main, true, true, false, false, ""},
    {"EscapeAbout", AppDelegate::kKeyEscape, false, KeyWindow::About, false, true, false, false,
     ""},
    {"OtherKey", kA, true, KeyWindow::Main, true, true, false, false, ""},
    {"F5", kF5, false, KeyWindow::Main, true, true, false, false, ""},
};

// The row's name becomes part of the test name, so names must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, KeyMonitorTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The address of a local variable serves as a window the delegate does not know. No window was
// shown beforehand, so every entry must still be empty afterwards; a lookup that creates
// controllers on demand inside the key handling would be caught here.
TEST_F(DelegateFixture, EscapeNeverMakesAWindow) {
    int elsewhere = 0;
    EXPECT_FALSE(delegate->handleKeyDown({AppDelegate::kKeyEscape, false, &elsewhere}));
    EXPECT_FALSE(delegate->handleKeyDown({AppDelegate::kKeyR, true, &elsewhere}));
    EXPECT_TRUE(journal->steps.empty());
    for (size_t i = 0; i < AppDelegate::kEntryCount; ++i) {
        EXPECT_EQ(delegate->heldController(static_cast<AppDelegate::Entry>(i)), nullptr);
    }
}

}  // namespace
