#include "web_desktop/ui/ZMWebView.h"

#include "transfers/ui/DroppedFileList.h"
#include "web_desktop/ZMWebViewDrawing.h"
#include "web_desktop/ZMWebViewDropRecord.h"

#include <gdk/gdk.h>

namespace {

// Once per process, before the first page: the pages come from the program's own loopback server,
// so WebKit keeps no cache of whole pages. (Its cache of web processes is sized when the context is
// made and stays as it is: a closed page's process is ended with its view, below.)
void configureWebKitOnce() {
    static const bool configured = [] {
        webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                           WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        return true;
    }();
    (void)configured;
}

}  // namespace

ZMWebView::ZMWebView(WebKitUserContentManager* userContentManager,
                     WebKitNetworkSession* networkSession)
    : editKeys_([this](ZMWebViewEditKeys::Action action) { performEditAction(action); }) {
    configureWebKitOnce();
    GObject* object =
        networkSession
            ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                 userContentManager, "network-session",
                                                 networkSession, nullptr))
            : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                 userContentManager, nullptr));
    view_ = adoptRef(WEBKIT_WEB_VIEW(g_object_ref_sink(object)));
    // With no GPU, painting the page straight into shared memory is what keeps scrolling smooth.
    if (web_view_drawing::softwareOnly()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_.get()),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    widget_ = Glib::wrap(GTK_WIDGET(view_.get()));

    // Files dropped on the page: the page gets the drop from WebKit as usual; the paths are
    // recorded here for the desktop page's upload of dropped files.
    dropTarget_ = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
    dropTarget_->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double) {
            return performDragOperation(DroppedFileList::pathsOfFileList(value), true);
        },
        false);
    dropTarget_->signal_leave().connect([this] { widget_->set_cursor(); });
    widget_->add_controller(dropTarget_);

    // The edit keys go through our own handling before WebKit's; every other key reaches WebKit.
    keys_ = Gtk::EventControllerKey::create();
    keys_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys_->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            const bool control =
                (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK &&
                (state & (Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SHIFT_MASK)) ==
                    Gdk::ModifierType{};
            const guint lower = gdk_keyval_to_lower(keyval);
            if (lower < 'a' || lower > 'z') return false;
            return editKeys_.performKeyEquivalent(static_cast<char>(lower), control);
        },
        false);
    widget_->add_controller(keys_);
}

ZMWebView::~ZMWebView() {
    // The toolkit may have disposed of the widget already (its window went first), and with it
    // the C++ wrapper and the controllers: only a controller still on the view is taken off,
    // through the view this object holds.
    GtkWidget* view = GTK_WIDGET(view_.get());
    for (GtkEventController* controller :
         {GTK_EVENT_CONTROLLER(keys_->gobj()), GTK_EVENT_CONTROLLER(dropTarget_->gobj())}) {
        if (view && gtk_event_controller_get_widget(controller) == view) {
            gtk_widget_remove_controller(view, controller);
        }
    }
    // WebKit would keep the page's web process for minutes, for a page of the same site to come:
    // the page is gone for good, so its process ends now (the login page's once the main window
    // is up). No load handler hears of it: each page shows in a view of its own, and whoever
    // watched this view's loads has gone with it.
    for (const char* signal : {"load-changed", "load-failed", "web-process-terminated"}) {
        g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_ID,
                                             g_signal_lookup(signal, WEBKIT_TYPE_WEB_VIEW), 0,
                                             nullptr, nullptr, nullptr);
    }
    webkit_web_view_terminate_web_process(view_.get());
}

bool ZMWebView::performDragOperation(const std::vector<std::string>& paths, bool ownResult) {
    return ZMWebViewDropRecord::performDragOperation(paths, ownResult);
}

void ZMWebView::performEditAction(ZMWebViewEditKeys::Action action) {
    const char* command = WEBKIT_EDITING_COMMAND_COPY;
    switch (action) {
        case ZMWebViewEditKeys::Action::Cut:
            command = WEBKIT_EDITING_COMMAND_CUT;
            break;
        case ZMWebViewEditKeys::Action::Copy:
            command = WEBKIT_EDITING_COMMAND_COPY;
            break;
        case ZMWebViewEditKeys::Action::Paste:
            command = WEBKIT_EDITING_COMMAND_PASTE;
            break;
        case ZMWebViewEditKeys::Action::SelectAll:
            command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
            break;
    }
    webkit_web_view_execute_editing_command(view_.get(), command);
}
