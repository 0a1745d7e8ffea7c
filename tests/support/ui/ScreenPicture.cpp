/*
 * Copies the X root window pixel by pixel into an RGB pixbuf and writes it as a PNG, and moves
 * single windows about the screen. Both functions talk to the X server through the connection GDK
 * already has open, and do nothing on another backend.
 */
#include "support/ui/ScreenPicture.h"

#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>

namespace testing_support {

bool saveScreenPicture(const Glib::RefPtr<Gdk::Display>& display, const std::string& name) {
    if (!display || !GDK_IS_X11_DISPLAY(display->gobj())) return false;
    Display* x = gdk_x11_display_get_xdisplay(display->gobj());
    // Waits until the server has carried out the requests sent so far, such as a move by
    // placeWindow(), so the picture shows their effect.
    XSync(x, False);
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, root, &attributes)) return false;
    XImage* image =
        XGetImage(x, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attributes.width, attributes.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int row = 0; row < attributes.height; ++row) {
        for (int column = 0; column < attributes.width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // Rows may be padded, so the row offset comes from the stride and not from width * 3.
            guchar* out = pixels + row * stride + column * 3;
            // The shifts fit masks of 0xff0000, 0xff00 and 0xff: a pixel 0x336699 gives 0x33, 0x66
            // and 0x99.
            out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<guchar>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    const std::filesystem::path folder = std::filesystem::path(ORVALLE_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    const bool saved =
        gdk_pixbuf_save(pixbuf, (folder / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

void placeWindow(GtkWidget* window, int x, int y) {
    GtkNative* native = gtk_widget_get_native(window);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    // A window without a surface, as before it is realised, stays as it is and the caller is not
    // told.
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    XMoveWindow(display, gdk_x11_surface_get_xid(surface), x, y);
    XFlush(display);
}

}  // namespace testing_support
