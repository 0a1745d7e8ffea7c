// Roads a person takes through the program's windows under Xvfb: closing the main window leaves
// the program running and says so once in a desktop notification (whose Quit button quits);
// starting the program again brings the window back with a menu whose About and Quit work; the
// About window opens over the window whose menu asked for it, dark in a dark session; Ctrl+A
// selects in the windows again once a chooser that offered Select All has closed.
#include "services/ZMFunctionTools.h"
#include "support/TestSupport.h"
#include "support/ui/FakeNotificationServer.h"
#include "support/ui/ScreenPicture.h"
#include "tests/app/AppRun.h"
#include "tests/shell/ui/ShellUiSupport.h"
#include "web_desktop/ui/WebKitPageView.h"

#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <gtkmm/settings.h>

#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

// What a pending page callback holds of its page.
std::shared_ptr<WKJSScriptTarget> held;

// The web processes this test's program started (through WebKit's sandbox launcher, below it).
int webProcessesOfThisProgram() {
    auto parentOf = [](int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) return 0;
        char state = 0;
        int parent = 0;
        return std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
    };
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline");
        std::string program;
        std::getline(cmdline, program, '\0');
        if (program.find("WebKitWebProcess") == std::string::npos) continue;
        for (int up = parentOf(pid); up > 1; up = parentOf(up)) {
            if (up == getpid()) {
                ++count;
                break;
            }
        }
    }
    closedir(proc);
    return count;
}

using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;

// The items of a popover menu, as "text=on" or "text=off" (greyed out), and the item widgets.
void collectItems(GtkWidget* widget, std::vector<std::pair<std::string, GtkWidget*>>& items) {
    if (g_str_equal(G_OBJECT_TYPE_NAME(widget), "GtkModelButton")) {
        gchar* text = nullptr;
        g_object_get(widget, "text", &text, nullptr);
        items.emplace_back(text ? text : "", widget);
        g_free(text);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        collectItems(child, items);
    }
}

// Opens the window's menu and reads its items ("About Orvalle=on Quit Orvalle=on"); clicks
// `click` when it is named and found.
std::string useMenu(Gtk::Window& window, const std::string& click = "") {
    GtkWidget* button = shell_ui_test::findWidget(
        GTK_WIDGET(window.gobj()), [](GtkWidget* widget) { return GTK_IS_MENU_BUTTON(widget); });
    if (!button) return "no menu button";
    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
    std::vector<std::pair<std::string, GtkWidget*>> items;
    if (GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(button))) {
        collectItems(GTK_WIDGET(popover), items);
    }
    std::string state;
    GtkWidget* clicked = nullptr;
    for (const auto& [text, item] : items) {
        state +=
            (state.empty() ? "" : " ") + text + (gtk_widget_is_sensitive(item) ? "=on" : "=off");
        if (text == click) clicked = item;
    }
    if (clicked) {
        g_signal_emit_by_name(clicked, "clicked");
    } else {
        gtk_menu_button_popdown(GTK_MENU_BUTTON(button));
    }
    return state;
}

TEST(WindowRoads, AfterTheMainWindowClosesANoticeOnceAndAStartAgainBringsAWorkingMenuBack) {
    shell_ui_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    // The notices go to the freedesktop service (the test's own here).
    g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
    testing_support::FakeNotificationServer notices(bus.address());
    ASSERT_TRUE(testing_support::waitFor([&] { return notices.ownsName(); }));
    ZMFunctionTools::updateMainWindowCloseQuitApp(false);

    AppRun run;
    run.onSessionBus = true;
    GPid second = 0;
    std::string menuFirst, menuAgain;
    auto main = [&] { return run.window(E::Main); };
    std::vector<std::function<bool()>> stages = {
        [&] { return run.loginPageShown(); },
        [&] {
            run.app->delegate()->showWindowWithType(2);
            return true;
        },
        [&] { return main() && main()->isVisible(); },
        [&] {
            menuFirst = useMenu(main()->gtkWindow());
            // The person closes the main window with its close button.
            main()->gtkWindow().close();
            return true;
        },
        [&] { return !main()->isVisible() && notices.notices().size() == 1; },
        [&] {
            // ... and starts the program again.
            gchar* argv[] = {const_cast<gchar*>(ORVALLE_EXECUTABLE), nullptr};
            EXPECT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                      nullptr, &second, nullptr));
            return true;
        },
        [&] {
            int status = 0;
            return second && waitpid(second, &status, WNOHANG) == second && main()->isVisible();
        },
        pause(0.3),
        [&] {
            menuAgain = useMenu(main()->gtkWindow(), "About Orvalle");
            return true;
        },
        [&] {
            auto about = run.window(E::About);
            return about && about->isVisible();
        },
        [&] {
            // Over the window whose menu opened it.
            EXPECT_EQ(gtk_window_get_transient_for(run.window(E::About)->gtkWindow().gobj()),
                      main()->gtkWindow().gobj());
            // Closing the window again says nothing more.
            main()->gtkWindow().close();
            return true;
        },
        pause(0.5),
        [&] {
            EXPECT_EQ(notices.notices().size(), 1u);
            // The notice's Quit button quits the program.
            notices.invokeAction(notices.notices().front().id, "app.quit");
            return true;
        },
        pause(30)};
    EXPECT_EQ(run.run(stages), 0);
    if (second) {
        int status = 0;
        if (waitpid(second, &status, WNOHANG) == 0) {
            kill(second, SIGKILL);
            waitpid(second, &status, 0);
        }
    }
    EXPECT_EQ(menuFirst, "About Orvalle=on Quit Orvalle=on");
    EXPECT_EQ(menuAgain, "About Orvalle=on Quit Orvalle=on");
    ASSERT_EQ(notices.notices().size(), 1u);
    const auto& notice = notices.notices().front();
    EXPECT_EQ(notice.summary, "Orvalle is still running");
    EXPECT_FALSE(notice.body.empty());
    // A click on the notice brings the window back; its button quits.
    EXPECT_NE(std::find(notice.actions.begin(), notice.actions.end(), "default"),
              notice.actions.end());
    auto quit = std::find(notice.actions.begin(), notice.actions.end(), "app.quit");
    ASSERT_NE(quit, notice.actions.end());
    ASSERT_NE(quit + 1, notice.actions.end());
    EXPECT_EQ(*(quit + 1), "Quit Orvalle");
    // It quit through its shutdown steps.
    EXPECT_TRUE(run.platform->contains("teardown transfers"));
}

// The login window goes once the main window is up, and its page's view with it, whatever page
// callbacks the program still holds; the web process that showed the page ends too, leaving the
// main window's alone.
TEST(WindowRoads, TheLoginPagesViewGoesWithItsWindow) {
    AppRun run;
    bool loginViewGone = false;
    int webProcesses = -1;
    std::vector<std::function<bool()>> stages = {
        [&] { return run.loginPageShown(); },
        [&] {
            auto* host = run.window(E::Login)->pageHost();
            auto* page = host ? dynamic_cast<WebKitPageView*>(host->pageView()) : nullptr;
            EXPECT_NE(page, nullptr);
            if (!page) return true;
            // A callback handle of the login page, kept as a pending completion would keep it.
            held = page->bridgeView().scriptTarget();
            g_object_weak_ref(
                G_OBJECT(page->bridgeView().webView()),
                [](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }, &loginViewGone);
            run.app->delegate()->showWindowWithType(2);
            return true;
        },
        [&] {
            auto main = run.window(E::Main);
            return main && main->isVisible() && !run.app->delegate()->leavingLoginWindow();
        },
        [&] { return loginViewGone; },
        [&] {
            webProcesses = webProcessesOfThisProgram();
            return webProcesses == 1;
        },
        [&] {
            run.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(run.run(stages), 0);
    EXPECT_TRUE(loginViewGone);
    EXPECT_EQ(webProcesses, 1) << "the login page's web process outlived its window";
    held.reset();
}

TEST(WindowRoads, AboutInTheDarkSchemeOpensOverTheMainWindow) {
    AppRun run;
    auto setDark = [](bool dark) {
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = dark;
    };
    auto main = [&] { return run.window(E::Main); };
    std::vector<std::function<bool()>> stages = {
        [&] { return run.loginPageShown(); },
        [&] {
            setDark(true);
            run.app->delegate()->showWindowWithType(2);
            return true;
        },
        [&] { return main() && main()->isVisible() && main()->gtkWindow().get_width() > 0; },
        pause(1.5),
        [&] {
            useMenu(main()->gtkWindow(), "About Orvalle");
            return true;
        },
        [&] {
            auto about = run.window(E::About);
            return about && about->isVisible() && about->gtkWindow().get_width() > 0;
        },
        [&] {
            auto& about = run.window(E::About)->gtkWindow();
            EXPECT_TRUE(about.has_css_class("dark"));
            EXPECT_EQ(gtk_window_get_transient_for(about.gobj()), main()->gtkWindow().gobj());
            // No window manager runs under Xvfb: put the windows where one would, the About
            // window centred over the main window.
            Gtk::Window& window = main()->gtkWindow();
            testing_support::placeWindow(GTK_WIDGET(window.gobj()), 40, 40);
            testing_support::placeWindow(GTK_WIDGET(about.gobj()),
                                         40 + (window.get_width() - about.get_width()) / 2,
                                         40 + (window.get_height() - about.get_height()) / 3);
            return true;
        },
        pause(1.0),
        [&] {
            EXPECT_TRUE(testing_support::saveScreenPicture(main()->gtkWindow().get_display(),
                                                           "about-over-main-window-dark-en"));
            // Back to the light scheme: the light colours come back.
            setDark(false);
            EXPECT_FALSE(run.window(E::About)->gtkWindow().has_css_class("dark"));
            run.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(run.run(stages), 0);
}

}  // namespace

// Ctrl+A belongs to the windows' own text and lists, except while a chooser that offers Select
// All is open; a chooser of one item (the wallpaper's) leaves the menu and the key alone.
TEST(WindowRoads, CtrlASelectsInTheWindowsAgainAfterAChooserThatOfferedSelectAll) {
    AppRun run;
    std::unique_ptr<Gtk::Window> notes;
    Gtk::Entry* entry = nullptr;
    const Glib::ustring text = "holiday notes";
    auto selectAllKeys = [&] { return run.app->get_accels_for_action("app.select-all"); };
    const std::vector<Glib::ustring> none, controlA = {"<Control>a"};
    auto selected = [&](bool whole) {
        int start = 0, end = 0;
        const bool any = entry->get_selection_bounds(start, end);
        return whole ? any && start == 0 && end == static_cast<int>(text.size()) : !any;
    };
    // Presses `key` (with `modifiers`) in the notes window.
    auto press = [&](unsigned key, unsigned modifiers) {
        return [&, key, modifiers] {
            testing_support::XKeyboard(*notes).press(key, modifiers);
            return true;
        };
    };
    using Stages = std::vector<std::function<bool()>>;
    // Ctrl+A in the notes selects their whole text.
    auto ctrlASelectsAll = [&]() -> Stages {
        return {press(GDK_KEY_End, 0), [&] { return selected(false); },
                press(GDK_KEY_a, GDK_CONTROL_MASK), [&] { return selected(true); }};
    };
    // A chooser opened by `open` (which gets the completion), with Select All on Ctrl+A while
    // it is open or not, cancelled; the keys and the menu are the default ones afterwards.
    using Completion = ZMFunctionTools::TripleResponseBlock;
    struct Chooser {
        std::function<void(Completion)> open;
        bool offersSelectAll;
        std::optional<int64_t> code;
    };
    auto& tools = ZMFunctionTools::shareFunctionTools();
    std::vector<Chooser> choosers = {
        {[&](Completion done) { tools.uploadFileToDesPath(std::string("/Uploads"), false, done); },
         true, std::nullopt},
        {[&](Completion done) {
             tools.uploadDeskBackgroudImageFromComputerWithResponseBlock(done);
         },
         false, std::nullopt}};
    auto useChooser = [&](Chooser& chooser) -> Stages {
        auto shown = std::make_shared<GtkWindow*>(nullptr);
        return {[&] {
                    chooser.open([&](int64_t code, const nlohmann::ordered_json&,
                                     const std::string&) { chooser.code = code; });
                    return true;
                },
                [shown] { return (*shown = shell_ui_test::shownFileChooser()) != nullptr; },
                [&, shown] {
                    EXPECT_EQ(selectAllKeys(), chooser.offersSelectAll ? controlA : none);
                    EXPECT_EQ(run.platform->applicationMenu()->get_n_items(),
                              chooser.offersSelectAll ? 3 : 2);
                    gtk_dialog_response(GTK_DIALOG(*shown), GTK_RESPONSE_CANCEL);
                    return true;
                },
                [&] { return chooser.code.has_value() && !shell_ui_test::shownFileChooser(); },
                [&] {
                    EXPECT_EQ(selectAllKeys(), none);
                    EXPECT_EQ(run.platform->applicationMenu()->get_n_items(), 2);
                    return true;
                }};
    };
    Stages stages = {[&] { return run.loginPageShown(); },
                     [&] {
                         // A window of the program with text in it.
                         notes = std::make_unique<Gtk::Window>();
                         auto* field = Gtk::make_managed<Gtk::Entry>();
                         field->set_text(text);
                         entry = field;
                         notes->set_child(*field);
                         run.app->add_window(*notes);
                         notes->present();
                         return true;
                     },
                     [&] { return notes->get_mapped() && entry->get_width() > 0; },
                     [&] {
                         EXPECT_EQ(selectAllKeys(), none);
                         return true;
                     }};
    auto append = [&stages](Stages more) {
        for (auto& stage : more) stages.push_back(std::move(stage));
    };
    append(ctrlASelectsAll());
    for (Chooser& chooser : choosers) append(useChooser(chooser));
    append(ctrlASelectsAll());
    append({[&] {
                notes->destroy();
                run.app->terminate();
                return true;
            },
            pause(30)});
    EXPECT_EQ(run.run(stages), 0);
    for (const Chooser& chooser : choosers) EXPECT_EQ(chooser.code.value_or(0), -20003);
}
