/*
 * Gives widget tests their screenshots, widget lookups and D-Bus setup. A screenshot goes from a
 * widget's last drawn content to a render node, then through the window's own renderer to a
 * texture written as PNG. The bus helpers work through environment variables of the whole process,
 * so the latest one to run decides the address. The first initGtk call points both buses at dead
 * paths, so a PrivateSessionBus has to be made after it to stay in effect.
 */
#include "tests/shell/ui/ShellUiSupport.h"

#include "support/TestSupport.h"

#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace shell_ui_test {

bool saveSnapshot(GtkNative* native, GtkSnapshot* snapshot, int width, int height,
                  const std::string& name) {
    // Freeing the snapshot turns it into its node, so the caller's pointer is spent even when
    // false is returned. An empty snapshot gives no node.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return false;
    // The bounds fix the picture at width x height from the origin, whatever area the node itself
    // covers.
    const graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture =
        gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &bounds);
    const std::filesystem::path folder = std::filesystem::path(ORVALLE_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    const bool saved =
        texture && gdk_texture_save_to_png(texture, (folder / (name + ".png")).c_str());
    if (texture) g_object_unref(texture);
    gsk_render_node_unref(node);
    return saved;
}

namespace {

// The widget as it was last drawn, in a snapshot; none while a redraw is pending (a queued draw
// drops the widget's last picture until the next frame paints it).
GtkSnapshot* lastDrawn(GtkWidget* widget, int width, int height) {
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    // Whether anything was drawn shows only once the snapshot becomes a node, and that uses the
    // snapshot up. A non-empty node is therefore wrapped in a new snapshot, which the caller then
    // owns.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return nullptr;
    snapshot = gtk_snapshot_new();
    gtk_snapshot_append_node(snapshot, node);
    gsk_render_node_unref(node);
    return snapshot;
}

}  // namespace

bool saveScreenshot(Gtk::Widget& widget, const std::string& name) {
    const int width = widget.get_width();
    const int height = widget.get_height();
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (width <= 0 || height <= 0 || !native) return false;
    GtkSnapshot* snapshot = lastDrawn(widget.gobj(), width, height);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj());
    if (!snapshot && clock) {
        // Something animates and has a redraw queued: take the picture right after the next
        // paint, before anything can queue another.
        struct Catch {
            // Lives on this function's stack, so the handler that points to it must be
            // disconnected before the function returns.
            GtkWidget* widget;
            int width, height;
            GtkSnapshot* snapshot = nullptr;
        } pending{widget.gobj(), width, height};
        const gulong handler = g_signal_connect_swapped(
            clock, "after-paint", G_CALLBACK(+[](Catch* c) {
                // Later paints leave the first picture in place, so no second snapshot is made and
                // leaked.
                if (!c->snapshot) c->snapshot = lastDrawn(c->widget, c->width, c->height);
            }),
            &pending);
        // Asks for a frame, so that after-paint is emitted even if the earlier redraw has already
        // been handled.
        gtk_widget_queue_draw(widget.gobj());
        testing_support::waitFor([&] { return pending.snapshot != nullptr; });
        g_signal_handler_disconnect(clock, handler);
        snapshot = pending.snapshot;
    }
    // Still null when there was no frame clock or no paint gave a picture before the wait ended.
    if (!snapshot) return false;
    return saveSnapshot(native, snapshot, width, height, name);
}

GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches) {
    // The root is tested before its children, and the first match ends the search, so a matching
    // parent hides matches inside it.
    if (matches(root)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findWidget(child, matches)) return found;
    }
    return nullptr;
}

GtkWindow* shownFileChooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
            found = window;
        }
    }
    // The list belongs to the caller but the windows in it do not, so only the list is freed and
    // the result is a borrowed pointer.
    g_list_free(windows);
    return found;
}

// Can be called by each test: the static runs its setup once, and gtk_init does nothing when GTK
// is already initialised.
void initGtk() {
    // Making a gtkmm application object sets up gtkmm's wrappers; it is never run.
    static Glib::RefPtr<Gtk::Application> keep = [] {
        // Comes before the application object so that nothing created from here on finds the real
        // session bus.
        withoutSessionBus();
        return Gtk::Application::create("com.orvalle.desktop.widget-tests",
                                        Gio::Application::Flags::NON_UNIQUE);
    }();
    gtk_init();
}

void withoutSessionBus() {
    const std::string nowhere =
        "unix:path=" + testing_support::sandboxRoot() + "/runtime/no-session-bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS",
           ("unix:path=" + testing_support::sandboxRoot() + "/runtime/no-system-bus").c_str(), 1);
}

PrivateSessionBus::PrivateSessionBus() {
    gchar* folder = g_dir_make_tmp("orvalle-bus-XXXXXX", nullptr);
    if (!folder) return;
    folder_ = folder;
    g_free(folder);
    const std::string listen = "--address=unix:path=" + folder_ + "/bus";
    // The spawn call takes non-const strings, hence the casts. The daemon must stay in the
    // foreground: if it forked, pid would name a process that has already exited and the
    // destructor could not stop the real one.
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"),
                     const_cast<gchar*>("--config-file=/usr/share/dbus-1/session.conf"),
                     const_cast<gchar*>("--nofork"),
                     const_cast<gchar*>("--print-address=1"),
                     const_cast<gchar*>(listen.c_str()),
                     nullptr};
    GPid pid = 0;
    int out = -1;
    if (!g_spawn_async_with_pipes(
            nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
        return;
    }
    // Stored before the wait for the address, so the destructor stops the daemon even when no
    // address arrives in time.
    pid_ = pid;
    // The daemon prints its address once it listens.
    g_unix_set_fd_nonblocking(out, TRUE, nullptr);
    // The address may come in pieces, so output is gathered until a newline. Reads do not block,
    // which lets the ten second deadline end the loop.
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char buffer[512];
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n > 0) {
            printed.append(buffer, static_cast<size_t>(n));
        } else {
            g_usleep(10'000);
        }
    }
    close(out);
    const size_t end = printed.find('\n');
    if (end == std::string::npos) return;
    address_ = printed.substr(0, end);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaps the child, which was spawned with G_SPAWN_DO_NOT_REAP_CHILD, and waits for it to
        // exit before its socket folder is removed.
        waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace shell_ui_test
