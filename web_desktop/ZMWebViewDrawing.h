// How the web views draw on this machine. WebKit's accelerated path hands every frame between its
// processes as a GPU buffer; with no GPU to render on, that hand-off and the compositing behind it
// run in software and cost far more than painting the page directly (a long list scrolls at a few
// frames per second instead of the display's rate). Without a GPU the views take WebKit's
// non-accelerated path.
#pragma once

#include <string>

namespace web_view_drawing {

// True when nothing but software can render here: `driFolder` holds no render node
// ("renderD" followed by a number), or `alwaysSoftware` (the value of LIBGL_ALWAYS_SOFTWARE, null
// when unset) asks for software GL (set and neither empty nor "0").
bool softwareOnly(const std::string& driFolder, const char* alwaysSoftware);

// The same for this machine (/dev/dri and the environment), looked at once per process.
bool softwareOnly();

}  // namespace web_view_drawing
