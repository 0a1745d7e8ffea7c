// The players' images by name ("music_start", "music_roration_backImage" and so on): the
// application's own pictures in resources/images, read once and kept; and pictures made from
// data (cover art, thumbnails).
#pragma once

#include <gdkmm/texture.h>

#include <cstdint>
#include <string>
#include <vector>

namespace player_images {

// The image of that name; an empty reference when the resources hold none.
Glib::RefPtr<Gdk::Texture> named(const std::string& name);
// A picture decoded from data (at most 64 MiB, decoded within ZMImage's pixel bound); an empty
// reference when the data is not a picture.
Glib::RefPtr<Gdk::Texture> fromData(const std::vector<uint8_t>& data);

}  // namespace player_images
