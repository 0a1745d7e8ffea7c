/*
 * Switches off X11 frame sync for windows on a display without a window manager. followWindow
 * hooks the window's realize signal and applies the check at once if that has already happened.
 */
#include "media/ui/WindowFrameSync.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cstring>

namespace window_frame_sync {

void pauseWithoutWindowManager(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    GdkDisplay* display = gdk_surface_get_display(surface);
    if (!GDK_IS_X11_DISPLAY(display)) return;
    GdkX11Screen* screen = gdk_x11_display_get_screen(display);
    // "unknown" is GDK's name for no window manager (none that follows the desktop hints).
    const char* manager = screen ? gdk_x11_screen_get_window_manager_name(screen) : nullptr;
    // A missing screen or name leaves frame sync as it was.
    if (manager && std::strcmp(manager, "unknown") == 0) {
        gdk_x11_surface_set_frame_sync_enabled(surface, FALSE);
    }
#else
    (void)window;
#endif
}

void followWindow(GtkWindow* window) {
    // Each realization makes a new surface with default settings, so the check must be repeated.
    // The handler runs after GTK's own realize code, when the surface exists.
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         pauseWithoutWindowManager(GTK_WINDOW(widget));
                     }),
                     nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window))) pauseWithoutWindowManager(window);
}

}  // namespace window_frame_sync
