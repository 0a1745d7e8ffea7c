// The players' images, by name ("movie_start", "movie_volume"...): vector pictures from the
// resources' "icons/player" folder, drawn sharp at twice their size for high-density screens.
#pragma once

#include <gdkmm/paintable.h>

#include <string>

namespace BRPlayerImages {

// The image of that name (made once and kept); none when there is no such image.
Glib::RefPtr<Gdk::Paintable> named(const std::string& name);

}  // namespace BRPlayerImages
