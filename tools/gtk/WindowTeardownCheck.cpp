// Why the player windows let go of their surface's size handler before they go, reduced to a
// bare GtkWindow (needs a display; run it under xvfb-run):
//
//   orvalle_window_teardown_check
//
// GTK 4.8 connects a toplevel window's "compute-size" handler to its GdkSurface when the window
// is realized and does not disconnect it when the window is destroyed; the surface outlives the
// window (the X11 backend keeps it until the server confirms the window's end, and anyone
// holding a reference keeps it longer), so a size computation that reaches the surface then
// calls into the freed window. A window that had been full screen is the usual case: the
// server's answers to the state change still arrive after the close.
//
// The check destroys a window, shown and full screen, with and without
// BRPlayerWindowController::releaseSurfaceSizeHandler first, and prints one JSON line: whether
// a handler pointing at the destroyed window is still on its surface in each case. It exits 1
// when the release leaves one behind.
#include "media/ui/BRPlayerWindowController.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace {

void spin(int milliseconds) {
    const gint64 end = g_get_monotonic_time() + milliseconds * 1000;
    while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

void waitMapped(GtkWidget* window) {
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!gtk_widget_get_mapped(window) && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

// Shows a window (full screen when asked), destroys it and says whether its size handler is
// still on the surface.
bool handlerLeftBehind(bool fullScreen, bool release) {
    GtkWidget* window = gtk_window_new();
    gtk_window_present(GTK_WINDOW(window));
    waitMapped(window);
    if (fullScreen) {
        // Without a window manager the server changes a hidden window's state only.
        gtk_widget_set_visible(window, false);
        gtk_window_fullscreen(GTK_WINDOW(window));
        gtk_window_present(GTK_WINDOW(window));
        waitMapped(window);
        spin(100);
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface) return false;
    g_object_ref(surface);
    if (release) BRPlayerWindowController::releaseSurfaceSizeHandler(GTK_WINDOW(window));
    const gpointer gone = window;
    gtk_window_destroy(GTK_WINDOW(window));
    spin(100);
    const guint computeSize = g_signal_lookup("compute-size", GDK_TYPE_TOPLEVEL);
    const bool left =
        g_signal_handler_find(
            surface, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
            computeSize, 0, nullptr, nullptr, gone) != 0;
    g_object_unref(surface);
    return left;
}

}  // namespace

int main() {
    gtk_init();
    const bool shown = handlerLeftBehind(false, false);
    const bool full = handlerLeftBehind(true, false);
    const bool shownReleased = handlerLeftBehind(false, true);
    const bool fullReleased = handlerLeftBehind(true, true);
    std::printf(
        "{\"gtk\": \"%u.%u.%u\", \"left_after_destroy\": %s, \"left_after_full_screen_destroy\": "
        "%s, \"left_after_release\": %s, \"left_after_full_screen_release\": %s}\n",
        gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version(),
        shown ? "true" : "false", full ? "true" : "false", shownReleased ? "true" : "false",
        fullReleased ? "true" : "false");
    return shownReleased || fullReleased ? 1 : 0;
}
