#include "support/ui/XTestPointer.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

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

XKeyboard::XKeyboard(Gtk::Widget& widget) {
    GdkDisplay* display = widget.get_display()->gobj();
    if (GDK_IS_X11_DISPLAY(display)) {
        xdisplay_ = gdk_x11_display_get_xdisplay(display);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(xdisplay_, &event, &error, &major, &minor)) xdisplay_ = nullptr;
    }
}

void XKeyboard::key(unsigned long keysym, bool control) {
    const KeyCode code = XKeysymToKeycode(xdisplay_, keysym);
    if (code == 0) return;
    // A character that is not on the key's first level needs Shift.
    const bool shift = XkbKeycodeToKeysym(xdisplay_, code, 0, 0) != keysym;
    const KeyCode shiftCode = XKeysymToKeycode(xdisplay_, XK_Shift_L);
    const KeyCode controlCode = XKeysymToKeycode(xdisplay_, XK_Control_L);
    if (control) XTestFakeKeyEvent(xdisplay_, controlCode, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(xdisplay_, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(xdisplay_, code, True, CurrentTime);
    XTestFakeKeyEvent(xdisplay_, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(xdisplay_, shiftCode, False, CurrentTime);
    if (control) XTestFakeKeyEvent(xdisplay_, controlCode, False, CurrentTime);
    XFlush(xdisplay_);
}

void XKeyboard::type(const std::string& text) {
    for (char c : text) {
        // Latin-1 characters' key symbols are their codes.
        key(static_cast<unsigned char>(c), false);
    }
}

void XKeyboard::press(unsigned keyval, bool control) {
    key(keyval, control);
}

}  // namespace testing_support
