// Pictures made on the spot for tests (in the sandbox's home folder), and what a decoder makes of
// some bytes.
#pragma once

#include "support/TestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace picture_fixture {

// A path in the sandbox's home folder.
inline std::string homeFile(const std::string& name) {
    return testing_support::sandboxRoot() + "/home/" + name;
}

// A picture of deterministic noise (every sample differs, so it compresses badly), saved as PNG.
inline bool writeNoisePng(const std::string& path, int width, int height, bool alpha) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    if (!pixbuf) return false;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width * channels; ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = static_cast<guchar>(seed >> 24);
            if (alpha && x % 4 == 3) row[x] = 255;
        }
    }
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_clear_error(&error);
    g_object_unref(pixbuf);
    return saved;
}

// What a decoder makes of some bytes.
struct Decoded {
    std::string format;  // "" when the bytes are no picture
    int width = 0;
    int height = 0;
};

inline Decoded decode(const std::string& bytes) {
    Decoded decoded;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), &error);
    g_clear_error(&error);
    ok = gdk_pixbuf_loader_close(loader, &error) && ok;
    g_clear_error(&error);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (ok && pixbuf) {
        GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
        gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
        decoded.format = name ? name : "";
        g_free(name);
        decoded.width = gdk_pixbuf_get_width(pixbuf);
        decoded.height = gdk_pixbuf_get_height(pixbuf);
    }
    g_object_unref(loader);
    return decoded;
}

}  // namespace picture_fixture
