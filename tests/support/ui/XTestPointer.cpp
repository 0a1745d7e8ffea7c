/*
 * Sends pointer and key events through the X server, so GTK receives them as it would from a mouse
 * and a keyboard. Both classes settle at construction whether the display is X11 with the XTest
 * extension, and hold a null display pointer otherwise. The methods that send events pass that
 * pointer straight on, so they need a display that qualified. Requests are flushed without waiting
 * for the window to handle them.
 */
#include "support/ui/XTestPointer.h"

#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

#include <cctype>

namespace testing_support {

XPointer::XPointer(Gtk::Widget& target) : target_(target) {
    GdkDisplay* display = target.get_display()->gobj();
    if (GDK_IS_X11_DISPLAY(display)) {
        xdisplay_ = gdk_x11_display_get_xdisplay(display);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(xdisplay_, &event, &error, &major, &minor)) xdisplay_ = nullptr;
    }
}

void XPointer::moveTo(double x, double y) {
    moveTo(target_, x, y);
}

void XPointer::moveTo(Gtk::Widget& widget, double x, double y) {
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    double nx = 0, ny = 0, ox = 0, oy = 0;
    // The point goes from widget to window, by the surface transform to the surface, then to the
    // screen. With the widget at (20, 50) in the window, a transform of (10, 10) and the surface
    // at (100, 200), the point (5, 5) becomes (25, 55), (35, 65) and (135, 265).
    gtk_widget_translate_coordinates(widget.gobj(), GTK_WIDGET(native), x, y, &nx, &ny);
    gtk_native_get_surface_transform(native, &ox, &oy);
    Window child = 0;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(xdisplay_, gdk_x11_surface_get_xid(gtk_native_get_surface(native)),
                          DefaultRootWindow(xdisplay_), static_cast<int>(nx + ox),
                          static_cast<int>(ny + oy), &rootX, &rootY, &child);
    XTestFakeMotionEvent(xdisplay_, -1, rootX, rootY, CurrentTime);
    XFlush(xdisplay_);
}

void XPointer::button(unsigned number, bool down) {
    XTestFakeButtonEvent(xdisplay_, number, down ? True : False, CurrentTime);
    XFlush(xdisplay_);
}

void XPointer::click(double x, double y) {
    moveTo(x, y);
    button(1, true);
    button(1, false);
}

namespace {

_XDisplay* testDisplay(Gtk::Widget& widget) {
    GdkDisplay* display = widget.get_display()->gobj();
    if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
    _XDisplay* xdisplay = gdk_x11_display_get_xdisplay(display);
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(xdisplay, &event, &error, &major, &minor) ? xdisplay : nullptr;
}

}  // namespace

XKeyboard::XKeyboard(Gtk::Widget& window) : window_(window), xdisplay_(testDisplay(window)) {}

void XKeyboard::focusWindow() {
    GtkNative* native = gtk_widget_get_native(window_.gobj());
    if (!native) return;
    // X hands key events to the window that has the focus, so press() comes here before it sends
    // the first one.
    XSetInputFocus(xdisplay_, gdk_x11_surface_get_xid(gtk_native_get_surface(native)),
                   RevertToParent, CurrentTime);
}

void XKeyboard::hold(unsigned modifiers, bool down) {
    const struct {
        unsigned mask;
        KeySym key;
    } keys[] = {
        {GDK_CONTROL_MASK, XK_Control_L}, {GDK_SHIFT_MASK, XK_Shift_L}, {GDK_ALT_MASK, XK_Alt_L}};
    for (const auto& key : keys) {
        if (!(modifiers & key.mask)) continue;
        XTestFakeKeyEvent(xdisplay_, XKeysymToKeycode(xdisplay_, key.key), down ? True : False,
                          CurrentTime);
    }
    XFlush(xdisplay_);
}

void XKeyboard::press(unsigned keysym, unsigned modifiers) {
    focusWindow();
    hold(modifiers, true);
    // A keycode names a key and not its shift level, so a shifted character also needs Shift among
    // the modifiers.
    const KeyCode code = XKeysymToKeycode(xdisplay_, keysym);
    XTestFakeKeyEvent(xdisplay_, code, True, CurrentTime);
    XTestFakeKeyEvent(xdisplay_, code, False, CurrentTime);
    hold(modifiers, false);
    XFlush(xdisplay_);
}

void XKeyboard::type(const std::string& text) {
    // The two strings pair up by position, a shifted sign with the key it sits on in a US layout:
    // ? and / are both at index 20, so ? is sent as Shift and /. They must keep the same length
    // and order.
    static const std::string shifted = "~!@#$%^&*()_+{}|:\"<>?";
    static const std::string plain = "`1234567890-=[]\\;',./";
    for (char c : text) {
        unsigned modifiers = 0;
        char key = c;
        const size_t at = shifted.find(c);
        if (std::isupper(static_cast<unsigned char>(c))) {
            modifiers = GDK_SHIFT_MASK;
            key = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (at != std::string::npos) {
            modifiers = GDK_SHIFT_MASK;
            key = plain[at];
        }
        // Latin-1 keysyms are the characters' own codes.
        press(static_cast<unsigned char>(key), modifiers);
    }
}

}  // namespace testing_support
