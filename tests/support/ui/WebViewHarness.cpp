/*
 * Makes WebKit's asynchronous calls look blocking: a request goes out with a callback, and
 * waitFor() runs until the callback has set a flag or the time is up. readJson() and
 * waitForScript() build on evaluate() and wrap their expression in JavaScript whose text is easy
 * to check. Key presses and drops do not pass through the display server but are emitted as
 * signals on the controllers. initGtkOnce() has to succeed before a window or view is made.
 */
#include "support/ui/WebViewHarness.h"

#include "support/TestSupport.h"
#include "web_desktop/ui/ZMWebView.h"

#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdlib>
#include <filesystem>

namespace testing_support {

bool initGtkOnce() {
    // The static runs the setup on the first call and keeps its answer, so a failure is returned
    // again without another try.
    static const bool ok = [] {
        // No accessibility bus: test processes share one X display, and a bus that an earlier
        // test started inside its own (since removed) sandbox would be handed to the web
        // processes' sandbox, which then fails to start.
        setenv("GTK_A11Y", "none", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        const std::string a11y = sandboxRoot() + "/runtime/at-spi";
        std::filesystem::create_directories(a11y);
        // The address points into this process's own sandbox folder, and like the variables above
        // it has to be set before GTK is initialised.
        setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + a11y + "/bus").c_str(), 1);
        if (!gtk_init_check()) return false;
        Gtk::init_gtkmm_internals();
        return true;
    }();
    return ok;
}

TestWindow::TestWindow(Gtk::Widget& child, int width, int height)
    : window_(std::make_unique<Gtk::Window>()) {
    window_->set_default_size(width, height);
    window_->set_child(child);
    window_->present();
}

TestWindow::~TestWindow() {
    // The child belongs to the caller, so it leaves the window first and is not torn down with it.
    window_->unset_child();
    window_->close();
    window_.reset();
}

ScriptResult evaluate(WebKitWebView* view, const std::string& script, double timeoutSeconds) {
    // Shared with the callback, which may come after the deadline.
    auto state = std::make_shared<ScriptResult>();
    // The callback gets a reference of its own on the heap. If the wait below gives up first, the
    // state lives on until the callback has written to it and dropped that reference.
    auto* holder = new std::shared_ptr<ScriptResult>(state);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<ScriptResult>> out(
                static_cast<std::shared_ptr<ScriptResult>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            ScriptResult& r = **out;
            if (error) {
                r.error = error->message;
                g_error_free(error);
            }
            if (value) {
                // Undefined and null leave the value empty while finished still turns true, which
                // tells them from a timeout.
                if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                    char* text = jsc_value_to_string(value);
                    r.value = text ? text : "";
                    g_free(text);
                }
                g_object_unref(value);
            }
            r.finished = true;
        },
        holder);
    waitFor([&] { return state->finished; }, timeoutSeconds);
    return *state;
}

bool waitForScript(WebKitWebView* view, const std::string& expression, double timeoutSeconds) {
    const double deadline = g_get_monotonic_time() / 1e6 + timeoutSeconds;
    // The double negation turns a truthy value into the text "true": a count of 3 would otherwise
    // read "3" and not match below.
    const std::string script = "!!(" + expression + ")";
    while (g_get_monotonic_time() / 1e6 < deadline) {
        // A try gets just the time that is left. A script error gives no value and counts as not
        // yet true, so the expression is asked again.
        ScriptResult result = evaluate(view, script, deadline - g_get_monotonic_time() / 1e6);
        if (result.value && *result.value == "true") return true;
        // Let the page run a little before asking again.
        spinFor(0.01);
    }
    return false;
}

bool waitForLoadFinished(WebKitWebView* view, double timeoutSeconds) {
    return waitFor(
        [view] {
            // A view without an address has not been given a page yet, so it does not pass as
            // finished.
            return webkit_web_view_get_uri(view) && !webkit_web_view_is_loading(view) &&
                   webkit_web_view_get_estimated_load_progress(view) >= 1.0;
        },
        timeoutSeconds);
}

nlohmann::json readJson(WebKitWebView* view, const std::string& expression, double timeoutSeconds) {
    ScriptResult result = evaluate(view, "JSON.stringify(" + expression + ")", timeoutSeconds);
    if (!result.value) return nullptr;
    // Text that does not parse gives a discarded JSON value instead of an exception.
    return nlohmann::json::parse(*result.value, nullptr, false);
}

bool pressKey(Gtk::Widget& widget, guint keyval, GdkModifierType state) {
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    bool handled = false;
    // Capture-phase controllers first, as GTK runs them.
    for (GtkPropagationPhase phase : {GTK_PHASE_CAPTURE, GTK_PHASE_BUBBLE, GTK_PHASE_TARGET}) {
        const guint count = g_list_model_get_n_items(controllers);
        // The first controller that handles the key ends this phase and leaves nothing to do in
        // the later ones.
        for (guint i = 0; i < count && !handled; ++i) {
            auto* controller =
                static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
            if (GTK_IS_EVENT_CONTROLLER_KEY(controller) &&
                gtk_event_controller_get_propagation_phase(controller) == phase) {
                gboolean result = FALSE;
                g_signal_emit_by_name(controller, "key-pressed", keyval, 0u, state, &result);
                handled = result;
            }
            g_object_unref(controller);
        }
    }
    g_object_unref(controllers);
    return handled;
}

bool dropFiles(GtkDropTarget* target, const std::vector<std::string>& paths) {
    GSList* files = nullptr;
    for (const auto& path : paths) files = g_slist_append(files, g_file_new_for_path(path.c_str()));
    GdkFileList* list = gdk_file_list_new_from_list(files);
    // The file list holds references of its own, so the temporary list can go. The value then
    // takes over the file list and frees it when it is unset.
    g_slist_free_full(files, g_object_unref);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_take_boxed(&value, list);
    gboolean accepted = FALSE;
    g_signal_emit_by_name(target, "drop", &value, 10.0, 10.0, &accepted);
    g_value_unset(&value);
    return accepted;
}

bool dropFiles(ZMWebView& view, const std::vector<std::string>& paths) {
    return dropFiles(view.dropTarget()->gobj(), paths);
}

std::string saveScreenshot(WebKitWebView* view, const std::string& name, double timeoutSeconds) {
    struct Shot {
        bool finished = false;
        GdkTexture* texture = nullptr;
    };
    auto state = std::make_shared<Shot>();
    // As in evaluate(), the callback owns a reference to the state, so it can still write there
    // after the wait has given up.
    auto* holder = new std::shared_ptr<Shot>(state);
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Shot>> out(static_cast<std::shared_ptr<Shot>*>(data));
            (*out)->texture =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            (*out)->finished = true;
        },
        holder);
    if (!waitFor([&] { return state->finished; }, timeoutSeconds) || !state->texture) return {};
    std::filesystem::create_directories(ORVALLE_SCREENSHOT_DIR);
    const std::string path = std::string(ORVALLE_SCREENSHOT_DIR) + "/" + name + ".png";
    const bool saved = gdk_texture_save_to_png(state->texture, path.c_str());
    g_object_unref(state->texture);
    state->texture = nullptr;
    return saved ? path : std::string();
}

}  // namespace testing_support
