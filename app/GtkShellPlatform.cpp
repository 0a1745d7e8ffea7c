#include "app/GtkShellPlatform.h"

#include "platform/AppIdentity.h"
#include "platform/GObjectRef.h"
#include "platform/Resources.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"
#include "shell/ui/GtkPageWindowController.h"
#include "shell/ui/OVAboutAppWindowController.h"
#include "shell/ui/PageView.h"
#include "web_desktop/ui/OVPageWindowController.h"
#include "web_desktop/ui/OVWebWindowController.h"

#include <giomm/notification.h>
#include <giomm/themedicon.h>
#include <gtkmm/builder.h>
#include <gtkmm/dialog.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>

namespace {

// The id of the notice that the program runs on with its window closed.
constexpr const char* kKeepsRunningNotification = "keeps-running";

struct PageWindow {
    const char* identifier;
    uint64_t routeType;
    double loadDelay;
    bool dragBand;
    const char* titleKey;
};
// The page windows, their routes in the endpoint table, their hosts' load-finished delays,
// whether they also move from their page's top band (the secondary pages keep their top for
// their toolbars and forms: a press there is theirs) and the text that titles them (a window
// of one purpose says which; the others are the program's).
constexpr PageWindow kPageWindows[] = {
    {"ZMLoginWindowController", 0, 0.5, true, "app_name"},
    {"ZMWebWindowController", 1, 1.0, true, "app_name"},
    {"OVPhotoBrowserWindowController", 2, 0, false, "app_name"},
    {"OVFeedbackWindowController", 4, 0, false, "feedback_window_title"},
    {"OVCameraWindowController", 5, 0, false, "app_name"},
    {"OVLoginGuideWindowController", 6, 0, false, "guide_window_title"},
    {"OVBindCloudAccountWindowController", 7, 0, false, "bind_window_title"},
};

const char* actionName(ShellMenuItem::Action action) {
    switch (action) {
        case ShellMenuItem::Action::SelectAll:
            return "app.select-all";
        case ShellMenuItem::Action::About:
            return "app.about";
        case ShellMenuItem::Action::Quit:
            return "app.quit";
        case ShellMenuItem::Action::Separator:
            return "";
    }
    return "";
}

}  // namespace

GtkShellPlatform::GtkShellPlatform(Gtk::Application* application, Hooks hooks)
    : application_(application), hooks_(std::move(hooks)), menu_(Gio::Menu::create()) {}

GtkShellPlatform::~GtkShellPlatform() = default;

void GtkShellPlatform::installMenu(const std::vector<ShellMenuItem>& items) {
    // One model shared by every window's menu button: replacing its items changes them all.
    menu_->remove_all();
    // The program's shortcuts run before a window's own keys: an item that leaves the menu
    // takes its shortcut with it (Ctrl+A goes back to the page's own text and lists).
    if (application_) {
        for (auto action : {ShellMenuItem::Action::SelectAll, ShellMenuItem::Action::About,
                            ShellMenuItem::Action::Quit}) {
            application_->unset_accels_for_action(actionName(action));
        }
    }
    auto section = Gio::Menu::create();
    for (const ShellMenuItem& item : items) {
        if (item.action == ShellMenuItem::Action::Separator) {
            if (section->get_n_items() > 0) menu_->append_section(section);
            section = Gio::Menu::create();
            continue;
        }
        section->append(item.title, actionName(item.action));
        if (application_) {
            application_->set_accels_for_action(actionName(item.action),
                                                item.accelerator.empty()
                                                    ? std::vector<Glib::ustring>{}
                                                    : std::vector<Glib::ustring>{item.accelerator});
        }
    }
    if (section->get_n_items() > 0) menu_->append_section(section);
}

void GtkShellPlatform::clearWebsiteData() {
    PageView::clearWebsiteData();
}

void GtkShellPlatform::terminate() {
    if (hooks_.terminate) hooks_.terminate();
}

bool GtkShellPlatform::quitAfterDesktopLoad() const {
    const char* flag = g_getenv("ORVALLE_QUIT_AFTER_DESKTOP_LOAD");
    return flag && std::string(flag) == "1";
}

void GtkShellPlatform::exitNow() {
    if (hooks_.exitNow) hooks_.exitNow();
}

void GtkShellPlatform::sendKeepsRunningNotification() {
    if (!application_) return;
    const auto& tools = ZMFunctionTools::shareFunctionTools();
    auto notification =
        Gio::Notification::create(tools.localizedStringFromKeyString("keeps_running_title"));
    notification->set_body(tools.localizedStringFromKeyString("keeps_running_body"));
    notification->set_icon(Gio::ThemedIcon::create(app_identity::kApplicationId));
    // A click on the notice brings the window back; its button quits.
    notification->set_default_action("app.reopen");
    notification->add_button(tools.localizedStringFromKeyString("exist_client"), "app.quit");
    application_->send_notification(kKeepsRunningNotification, notification);
}

void GtkShellPlatform::withdrawKeepsRunningNotification() {
    if (application_ && application_->is_registered()) {
        application_->withdraw_notification(kKeepsRunningNotification);
    }
}

ShellPlatform::WindowHandle GtkShellPlatform::frontWindow() const {
    if (!application_) return nullptr;
    Gtk::Window* window = application_->get_active_window();
    return window && window->get_visible() ? window->gobj() : nullptr;
}

std::shared_ptr<ShellWindowController> GtkShellPlatform::instantiateController(
    const std::string& storyboard, const std::string& identifier, std::function<void()> closed) {
    auto builder = Gtk::Builder::create();
    // Only this window and what it contains: the file's other windows are not made.
    builder->add_from_file(resources::pathFor("ui/" + storyboard + ".ui"), identifier);

    std::shared_ptr<GtkPageWindowController> made;
    if (identifier == "OVAboutAppWindowController") {
        made = std::make_shared<OVAboutAppWindowController>(builder, menu_, std::move(closed));
    } else if (identifier == OVWebWindowController::kIdentifier) {
        made = std::make_shared<OVWebWindowController>(
            builder, menu_, [this] { return httpServerPort(); }, std::move(closed));
    } else {
        std::optional<GtkPageWindowController::Page> page;
        const char* titleKey = nullptr;
        for (const PageWindow& window : kPageWindows) {
            if (identifier == window.identifier) {
                titleKey = window.titleKey;
                page = GtkPageWindowController::Page{window.routeType,
                                                     window.loadDelay,
                                                     [this] { return httpServerPort(); },
                                                     {},
                                                     window.dragBand};
            }
        }
        if (page) {
            // Each page window has a host of its own.
            page->makeHost = [identifier, port = page->port]() -> PageHostViewController* {
                return OVPageWindowController::makeHost(identifier, port);
            };
        }
        if (auto kind = OVPageWindowController::kindOf(identifier)) {
            made = std::make_shared<OVPageWindowController>(builder, *kind, menu_, page,
                                                            std::move(closed));
        } else {
            made = std::make_shared<GtkPageWindowController>(builder, identifier, menu_, page,
                                                             std::move(closed));
        }
        if (titleKey) {
            made->gtkWindow().set_title(
                ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(titleKey));
        }
    }
    keepInApplication(made->gtkWindow());
    watchKeys(made->gtkWindow());
    return made;
}

void GtkShellPlatform::keepInApplication(Gtk::Window& window) {
    if (!application_) return;
    application_->add_window(window);
    // GTK takes a window out of its application when the window hides (a window that hides on
    // close does so when closed); shown again without it, the window's menu would find none of
    // the application's actions (About and Quit greyed out). Put it back each time it shows.
    Gtk::Application* application = application_;
    window.signal_show().connect([application, &window] {
        if (!window.get_application()) application->add_window(window);
    });
}

void GtkShellPlatform::watchKeys(Gtk::Window& window) {
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this, &window](guint keyval, guint, Gdk::ModifierType state) {
            return keyPressed(keyval, state, &window);
        },
        false);
    window.add_controller(keys);
}

bool GtkShellPlatform::keyPressed(uint32_t keyval, Gdk::ModifierType state, Gtk::Window* window) {
    if (!keyMonitorInstalled_ || !hooks_.keyDown) return false;
    const bool control =
        (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
    return hooks_.keyDown(keyval, control, window ? window->gobj() : nullptr);
}

void GtkShellPlatform::watchWindow(WindowHandle window) {
    if (window) watchKeys(*Glib::wrap(GTK_WINDOW(window), false));
}

void GtkShellPlatform::closeWindow(WindowHandle window) {
    if (window) gtk_window_close(GTK_WINDOW(window));
}

bool GtkShellPlatform::isWindowVisible(WindowHandle window) const {
    return window && gtk_widget_get_visible(GTK_WIDGET(window));
}

bool GtkShellPlatform::isWindowZoomed(WindowHandle window) const {
    return window && (gtk_window_is_maximized(GTK_WINDOW(window)) ||
                      gtk_window_is_fullscreen(GTK_WINDOW(window)));
}

void GtkShellPlatform::runOpenPanel(WindowHandle parent,
                                    const ShellServices::OpenPanelOptions& options,
                                    ShellServices::OpenPanelCompletion done) {
    const bool folders = options.canChooseDirectories && !options.canChooseFiles;
    // The window says what the chooser is for; its confirming button names the action.
    auto chooser = Gtk::FileChooserNative::create(
        options.title.empty() ? options.prompt : options.title,
        folders ? Gtk::FileChooser::Action::SELECT_FOLDER : Gtk::FileChooser::Action::OPEN,
        options.prompt, "");
    if (parent) {
        chooser->set_transient_for(*Glib::wrap(GTK_WINDOW(parent), false));
        chooser->set_modal(true);
    }
    chooser->set_select_multiple(options.allowsMultipleSelection);
    chooser->set_create_folders(options.canCreateDirectories);
    if (!options.directory.empty()) {
        chooser->set_current_folder(Gio::File::create_for_path(options.directory));
    }
    if (!options.allowedContentTypes.empty()) {
        auto filter = Gtk::FileFilter::create();
        for (const auto& type : options.allowedContentTypes) filter->add_mime_type(type);
        chooser->add_filter(filter);
    }
    // The chooser keeps itself alive until it answered.
    auto keep = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
    chooser->signal_response().connect([keep, done](int response) {
        auto chooser = std::move(*keep);  // breaks the chooser -> handler -> chooser cycle
        std::optional<std::vector<std::string>> chosen;
        if (response == static_cast<int>(Gtk::ResponseType::ACCEPT)) {
            chosen.emplace();
            // Read through the C interface: the chooser's files are of private GIO types that
            // gtkmm cannot always wrap, and a failed wrap would lose the path.
            auto files = adoptRef(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser->gobj())));
            const guint count = files ? g_list_model_get_n_items(files.get()) : 0;
            for (guint i = 0; i < count; ++i) {
                auto file = adoptRef(static_cast<GFile*>(g_list_model_get_item(files.get(), i)));
                chosen->push_back(file ? takeChars(g_file_get_path(file.get())) : "");
            }
        }
        chooser->hide();
        if (done) done(chosen);
    });
    chooser->show();
}
