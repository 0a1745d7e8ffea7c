/*
 * Finds a player image by name, loads its SVG file at the width the file declares, and keeps the
 * result for later calls.
 */
#include "media/ui/BRPlayerImages.h"

#include "platform/Resources.h"

#include <giomm/file.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <fstream>
#include <map>
#include <regex>

namespace BRPlayerImages {

namespace {

// The width the picture declares (its own size in points).
int declaredSize(const std::string& path) {
    std::ifstream in(path);
    // Only the first 256 bytes are searched; a width further on, or a file that cannot be read,
    // gives the fallback of 24.
    std::string head(256, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::smatch match;
    static const std::regex width("width=\"([0-9]+)\"");
    if (std::regex_search(head, match, width)) return std::stoi(match[1].str());
    return 24;
}

}  // namespace

Glib::RefPtr<Gdk::Paintable> named(const std::string& name) {
    static std::map<std::string, Glib::RefPtr<Gdk::Paintable>> cache;
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    const std::string path = resources::pathFor("icons/player/" + name + ".svg");
    Glib::RefPtr<Gdk::Paintable> image;
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        auto file = Gio::File::create_for_path(path);
        GtkIconPaintable* icon =
            gtk_icon_paintable_new_for_file(file->gobj(), declaredSize(path), 2);
        // The GTK call returns a new reference, so the wrapper takes it over without adding
        // another.
        image = Glib::wrap(GDK_PAINTABLE(icon), false);
    }
    // A missing file is remembered too, as an empty pointer, so it is not looked for again.
    cache[name] = image;
    return image;
}

}  // namespace BRPlayerImages
