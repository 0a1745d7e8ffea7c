#include "tests/shell/ui/ShellUiSupport.h"

#include "support/TestSupport.h"

#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <cstdlib>
#include <filesystem>

namespace shell_ui_test {

bool saveScreenshot(Gtk::Widget& widget, const std::string& name) {
    const int width = widget.get_width();
    const int height = widget.get_height();
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (width <= 0 || height <= 0 || !native) return false;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node) {
        graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture =
            gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &bounds);
        const std::filesystem::path folder =
            std::filesystem::path(ORVALLE_BUILD_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        saved = texture && gdk_texture_save_to_png(texture, (folder / (name + ".png")).c_str());
        if (texture) g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return saved;
}

void initGtk() {
    // Making a gtkmm application object sets up gtkmm's wrappers; it is never run.
    static Glib::RefPtr<Gtk::Application> keep = [] {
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

}  // namespace shell_ui_test
