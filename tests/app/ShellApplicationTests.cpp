// The program's application under Xvfb: it starts, serves and shows the login route in the login
// window, shows the About window, and quits through its shutdown steps on Ctrl+Q; a server that
// cannot start leaves the login window with the load-failed toast instead of a blank page.
#include "app/OrvalleApplication.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "shell/ui/GtkPageWindowController.h"
#include "support/TestSupport.h"
#include "tests/app/AppRun.h"
#include "tests/shell/ui/ShellUiSupport.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/settings.h>

#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;

void setDarkScheme(bool dark) {
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = dark;
}

void screenshotsOfLoginAndAbout(AppRun& run, const std::string& language,
                                std::vector<std::function<bool()>>& stages) {
    // The page must have loaded (and had a moment to draw) before the first picture is taken.
    stages.push_back([&run] {
        auto login = run.window(E::Login);
        return login && login->pageHost() && login->pageHost()->pageHasLoaded();
    });
    stages.push_back(pause(1.0));
    for (bool dark : {false, true}) {
        const std::string scheme = dark ? "dark" : "light";
        stages.push_back([dark] {
            setDarkScheme(dark);
            return true;
        });
        stages.push_back(pause(0.6));
        stages.push_back([&run, scheme, language] {
            // The window is brought to the front a moment after its page loaded: wait for it.
            auto login = run.window(E::Login);
            if (!login || !login->gtkWindow().get_mapped() || login->gtkWindow().get_width() <= 0) {
                return false;
            }
            EXPECT_TRUE(shell_ui_test::saveScreenshot(run.window(E::Login)->gtkWindow(),
                                                      "login-window-" + scheme + "-" + language));
            run.app->activate_action("about");
            return true;
        });
        stages.push_back(pause(0.4));
        stages.push_back([&run, scheme, language] {
            auto about = run.window(E::About);
            EXPECT_TRUE(about && about->isVisible());
            if (about) {
                EXPECT_TRUE(shell_ui_test::saveScreenshot(
                    about->gtkWindow(), "about-window-" + scheme + "-" + language));
                about->close();
            }
            return true;
        });
    }
    stages.push_back([] {
        setDarkScheme(false);
        return true;
    });
}

TEST(ShellApplicationTest, ShowsTheLoginRouteAndQuitsThroughTheShutdownStepsOnCtrlQ) {
    AppRun run;
    std::string loadedUri;
    bool consumed = false;
    std::vector<std::function<bool()>> stages = {
        [&] { return run.loginPageShown(); },
        [&] {
            auto login = run.window(E::Login);
            EXPECT_FALSE(login->pageHost()->lastLoadFailed());
            loadedUri = login->pageHost()->pageView()->uri();
            // The application menu sits in the header bar: About and Quit.
            auto menu = run.platform->applicationMenu();
            EXPECT_EQ(menu->get_n_items(), 2);
            return true;
        }};
    screenshotsOfLoginAndAbout(run, "en", stages);
    stages.push_back([&] {
        auto login = run.window(E::Login);
        consumed = run.platform->keyPressed(GDK_KEY_q, Gdk::ModifierType::CONTROL_MASK,
                                            &login->gtkWindow());
        return true;
    });
    stages.push_back(pause(30));  // the application quits before this ends

    EXPECT_EQ(run.run(stages), 0);
    const uint16_t port = [&] {
        for (const auto& step : run.platform->steps) {
            if (step.rfind("console http server port: ", 0) == 0) {
                return static_cast<uint16_t>(std::stoi(step.substr(26)));
            }
        }
        return uint16_t{0};
    }();
    ASSERT_NE(port, 0);
    EXPECT_EQ(loadedUri, "http://127.0.0.1:" + std::to_string(port) +
                             "/rozo/index.html?isDeskAppLogin=1&isMacOS=1");
    EXPECT_TRUE(consumed);
    const std::vector<std::string> shutdown = {"remove key monitor", "stop folder access",
                                               "teardown transfers", "release keep-awake"};
    ASSERT_GE(run.platform->steps.size(), shutdown.size());
    EXPECT_EQ(std::vector<std::string>(run.platform->steps.end() - shutdown.size(),
                                       run.platform->steps.end()),
              shutdown);
}

TEST(ShellApplicationTest, ChineseWindows) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   UserDefaults::json::array({"zh-Hans"}));
    AppRun run;
    std::vector<std::function<bool()>> stages = {[&] {
        auto login = run.window(E::Login);
        return login && login->pageHost() && login->pageHost()->pageHasLoaded() &&
               login->isVisible();
    }};
    screenshotsOfLoginAndAbout(run, "zh", stages);
    stages.push_back([&] {
        auto menu = run.platform->applicationMenu();
        auto quit = menu->get_item_link(1, Gio::MenuModel::Link::SECTION);
        EXPECT_TRUE(quit);
        if (quit) {
            auto title = quit->get_item_attribute(0, Gio::MenuModel::Attribute::LABEL,
                                                  Glib::VARIANT_TYPE_STRING);
            EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(title).get(),
                      "退出 Orvalle");
        }
        run.app->terminate();
        return true;
    });
    stages.push_back(pause(30));
    EXPECT_EQ(run.run(stages), 0);
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
}

// With a server that cannot start, the login window shows the load-failed toast 120 above its
// bottom, in the session's language, with the text of the key's table entry.
void serverThatCannotStartLeavesTheToast(const char* language, const std::string& expected) {
    if (language) {
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                       UserDefaults::json::array({language}));
    }
    // The toast stays until this clock moves, however slowly the window comes up.
    testing_support::ManualClockScope clock;
    AppRun run;
    run.serverStarts = false;
    std::vector<std::function<bool()>> stages = {
        [&]() -> bool {
            auto login = run.window(E::Login);
            return login && login->pageHost() && login->pageHost()->lastLoadFailed();
        },
        [&] {
            clock.advance(0.6);  // the window is shown 0.5 s after the failure
            return true;
        },
        [&]() -> bool {
            // The window and its toast are on screen and laid out.
            auto login = run.window(E::Login);
            auto host = login->pageHost();
            return login->isVisible() && host->toastView() && host->toastView()->get_height() > 0;
        },
        [&] {
            auto host = run.window(E::Login)->pageHost();
            EXPECT_TRUE(host->lastLoadFailed());
            EXPECT_EQ(host->pageView(), nullptr);  // nothing was loaded
            // The page's place says what happened and what to do, not the toast's text again.
            if (PageUnavailableView* view = host->unavailableView()) {
                EXPECT_EQ(view->title(),
                          ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(
                              "page_unavailable_title"));
                EXPECT_NE(view->detail(), expected);
            } else {
                ADD_FAILURE() << "nothing stands in the page's place";
            }
            EXPECT_EQ(std::string(host->toastLabel()->get_text()), expected);
            EXPECT_EQ(host->lastToastOffset(), 120);
            double x = 0, y = 0;
            host->toastView()->translate_coordinates(*host, 0, 0, x, y);
            EXPECT_EQ(host->get_height() - (static_cast<int>(y) + host->toastView()->get_height()),
                      120);
            return true;
        },
        pause(0.2),
        [&] {
            EXPECT_TRUE(shell_ui_test::saveScreenshot(
                run.window(E::Login)->gtkWindow(),
                std::string("login-window-server-failed-") + (language ? language : "en")));
            run.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(run.run(stages), 0);
    EXPECT_TRUE(run.platform->contains("warning Error starting HTTP Server: the port is taken"));
    EXPECT_TRUE(run.platform->contains("release keep-awake"));
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
}

// The texts are the tables' entries for "unknow_error" (a missing entry would show the key).
TEST(ShellApplicationTest, ServerThatCannotStartLeavesTheLoadFailedToastNotABlankPage) {
    serverThatCannotStartLeavesTheToast(nullptr, "Unknown error.");
}

TEST(ShellApplicationTest, ServerThatCannotStartLeavesTheChineseToastInAChineseSession) {
    serverThatCannotStartLeavesTheToast("zh-Hans", "未知错误。");
}

// A second launch of the program on the same session bus hands over to the running one, which
// brings its window back as a click on its icon does, and ends at once without a window or
// server of its own.
TEST(ShellApplicationTest, SecondLaunchActivatesTheRunningProgramAndEnds) {
    shell_ui_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    AppRun run;
    run.onSessionBus = true;
    GPid second = 0;
    int secondErr = -1;
    std::string secondConsole;
    int secondStatus = -1;
    auto readSecond = [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(secondErr, buffer, sizeof buffer)) > 0) {
            secondConsole.append(buffer, static_cast<size_t>(n));
        }
    };
    std::vector<std::function<bool()>> stages = {
        [&] { return run.loginPageShown(); },
        [&] {
            EXPECT_TRUE(run.app->is_registered());
            EXPECT_FALSE(run.app->is_remote());
            // The person closes the login window; the program runs on.
            run.window(E::Login)->close();
            return true;
        },
        [&] { return !run.window(E::Login)->isVisible(); },
        [&] {
            gchar* argv[] = {const_cast<gchar*>(ORVALLE_EXECUTABLE), nullptr};
            GError* error = nullptr;
            EXPECT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                 nullptr, nullptr, &second, nullptr, nullptr,
                                                 &secondErr, &error))
                << (error ? error->message : "");
            if (error) g_error_free(error);
            if (second) g_unix_set_fd_nonblocking(secondErr, TRUE, nullptr);
            return true;
        },
        [&] {
            if (!second) return true;
            readSecond();
            if (waitpid(second, &secondStatus, WNOHANG) != second) return false;
            readSecond();
            close(secondErr);
            return true;
        },
        // The running program's reopen rule brings the login window back.
        [&] { return run.window(E::Login)->isVisible(); },
        [&] {
            run.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(run.run(stages), 0);
    ASSERT_NE(second, 0);
    if (secondStatus == -1) {
        // It never ended on its own: leave nothing behind.
        kill(second, SIGKILL);
        waitpid(second, &secondStatus, 0);
        secondStatus = -1;
    }
    EXPECT_TRUE(WIFEXITED(secondStatus)) << secondStatus;
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);
    // It handed over before starting anything of its own.
    EXPECT_EQ(secondConsole.find("Setting document root"), std::string::npos) << secondConsole;
    EXPECT_EQ(secondConsole.find("http server port"), std::string::npos) << secondConsole;
    // The running program started once.
    EXPECT_EQ(std::count_if(run.platform->steps.begin(), run.platform->steps.end(),
                            [](const std::string& step) {
                                return step.rfind("console http server port: ", 0) == 0;
                            }),
              1);
}

}  // namespace
