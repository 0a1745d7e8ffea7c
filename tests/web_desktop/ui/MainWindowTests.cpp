// The main window as the application delegate makes it: the desktop page's host is its content,
// it is sized 16:10 for the screen, and closing it follows the close-quits setting: a close by
// hand with the setting on tears the transfer module down and then ends the program; with it off
// the program keeps running; a close by the program (a window switch) neither quits nor tears
// anything down. The page windows offer only their own title-bar buttons.
#include "app/GtkShellPlatform.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "shell/AppDelegate.h"
#include "support/TestSupport.h"
#include "support/ui/WebViewHarness.h"
#include "tests/shell/ui/ShellUiSupport.h"
#include "web_desktop/ui/OVPageWindowController.h"
#include "web_desktop/ui/OVWebWindowController.h"

#include <gtest/gtest.h>
#include <gtkmm/headerbar.h>

namespace {

using E = AppDelegate::Entry;

class RecordingPlatform : public GtkShellPlatform {
  public:
    explicit RecordingPlatform(std::vector<std::string>* steps)
        : GtkShellPlatform(nullptr, hooksFor(steps)), steps_(steps) {}
    void tearDownTransferModule(std::function<void()> done) override {
        steps_->push_back("teardown");
        // The teardown finishes later, on the main thread.
        dispatch::main([done] {
            if (done) done();
        });
    }

  private:
    static Hooks hooksFor(std::vector<std::string>* steps) {
        Hooks hooks;
        hooks.exitNow = [steps] { steps->push_back("exit"); };
        hooks.terminate = [steps] { steps->push_back("terminate"); };
        return hooks;
    }
    std::vector<std::string>* steps_;
};

class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::initGtkOnce()) << "no display";
        platform = std::make_shared<RecordingPlatform>(&steps);
        delegate = std::make_shared<AppDelegate>(platform);
    }
    void TearDown() override {
        delegate.reset();
        platform.reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(
            ZMFunctionTools::kMainWindowCloseQuitAppKey);
        testing_support::spinFor(0.1);
    }
    std::shared_ptr<OVWebWindowController> shownMain() {
        auto main = std::dynamic_pointer_cast<OVWebWindowController>(delegate->controller(E::Main));
        EXPECT_TRUE(main);
        if (main) main->showWindow();
        return main;
    }

    std::vector<std::string> steps;
    std::shared_ptr<RecordingPlatform> platform;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(MainWindow, ClosingFollowsTheCloseQuitsSettingAndIgnoresTheProgramsOwnClose) {
    struct Case {
        const char* name;
        bool closeQuits;
        bool byProgram;
        std::vector<std::string> expected;
        bool stillHeld;
    };
    const std::vector<Case> cases = {
        {"by hand, setting on", true, false, {"teardown", "exit"}, true},
        {"by hand, setting off", false, false, {}, true},
        {"by the program, setting on", true, true, {}, false},
        {"by the program, setting off", false, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kMainWindowCloseQuitAppKey,
                                                       c.closeQuits);
        auto main = shownMain();
        ASSERT_TRUE(main);
        ASSERT_TRUE(main->webViewController());
        ASSERT_TRUE(testing_support::waitFor([&] { return main->gtkWindow().get_mapped(); }, 5));
        if (c.byProgram) {
            // A switch to the login window closes the main window as its own.
            delegate->showWindowWithType(1);
        } else {
            main->gtkWindow().close();
        }
        testing_support::spinFor(0.3);
        EXPECT_EQ(steps, c.expected);
        EXPECT_FALSE(main->isVisible());
        EXPECT_EQ(delegate->heldController(E::Main) == main, c.stillHeld);
        // Start each case from a fresh main window.
        delegate->setController(E::Main, nullptr);
        main.reset();
        testing_support::spinFor(0.1);
    }
}

TEST_F(MainWindow, IsSizedForTheScreenAndHostsTheDesktopPage) {
    EXPECT_EQ(OVWebWindowController::sizeForScreenWidth(1920),
              (OVWebWindowController::Size{1440, 900}));
    EXPECT_EQ(OVWebWindowController::sizeForScreenWidth(1440),
              (OVWebWindowController::Size{1152, 720}));
    EXPECT_EQ(OVWebWindowController::sizeForScreenWidth(1280),
              (OVWebWindowController::Size{1024, 640}));

    auto main = shownMain();
    ASSERT_TRUE(main);
    ZMWebViewController* host = main->webViewController();
    ASSERT_TRUE(host);
    int minWidth = 0, minHeight = 0;
    host->get_size_request(minWidth, minHeight);
    EXPECT_GT(minWidth, 0);
    EXPECT_EQ(minHeight, 900 * minWidth / 1440);
    // Full screen is told to the page's host.
    main->gtkWindow().fullscreen();
    testing_support::waitFor([&] { return host->isFullScreen(); }, 3);
    if (main->gtkWindow().is_fullscreen()) {
        EXPECT_TRUE(host->isFullScreen());
    }
    main->gtkWindow().unfullscreen();
}

TEST_F(MainWindow, PageWindowsOfferOnlyTheirOwnTitleBarButtons) {
    const std::vector<std::pair<E, const char*>> cases = {
        {E::Photo, "menu:minimize,maximize,close"},
        {E::Camera, "menu:minimize,maximize,close"},
        {E::BindCloudAccount, "menu:minimize,close"},
        {E::Feedback, "menu:close"},
        {E::Login, "menu:minimize,close"},
        {E::LoginGuide, "menu:close"},
    };
    for (const auto& [entry, layout] : cases) {
        auto window =
            std::dynamic_pointer_cast<OVPageWindowController>(delegate->controller(entry));
        ASSERT_TRUE(window) << AppDelegate::entryInfo(entry).identifier;
        auto* header = dynamic_cast<Gtk::HeaderBar*>(window->gtkWindow().get_titlebar());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->get_decoration_layout(), layout) << window->identifier();
        // Each hosts its route until its own host comes.
        EXPECT_TRUE(window->contentHost());
    }
}

}  // namespace
