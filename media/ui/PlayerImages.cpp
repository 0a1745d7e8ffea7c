/*
 * Loads textures from the resource files through a cache keyed by name, and from memory without a
 * cache.
 */
#include "media/ui/PlayerImages.h"

#include "platform/Resources.h"
#include "services/ZMImage.h"

#include <gdk/gdk.h>

#include <map>

namespace player_images {

Glib::RefPtr<Gdk::Texture> named(const std::string& name) {
    static std::map<std::string, Glib::RefPtr<Gdk::Texture>> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    Glib::RefPtr<Gdk::Texture> texture;
    // SVG is tried first, so it wins when both files exist.
    for (const char* extension : {".svg", ".png"}) {
        const std::string path = resources::pathFor("images/" + name + extension);
        GError* error = nullptr;
        GdkTexture* made = gdk_texture_new_from_filename(path.c_str(), &error);
        if (error) g_error_free(error);
        if (made) {
            texture = Glib::wrap(made);
            break;
        }
    }
    // A failed lookup is stored too, as an empty reference, so a missing name costs two file
    // attempts once and none afterwards.
    cache.emplace(name, texture);
    return texture;
}

Glib::RefPtr<Gdk::Texture> fromData(const std::vector<uint8_t>& data) {
    auto image = ZMImage::imageWithData(data);
    if (!image) return {};
    // The new texture's only reference passes to the wrapper.
    return Glib::wrap(gdk_texture_new_for_pixbuf(image->pixbuf()));
}

}  // namespace player_images
