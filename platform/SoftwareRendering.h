// How the windows and the web views draw on this machine. WebKit's accelerated path hands every
// frame between its processes as a GPU buffer; with no GPU to render on, that hand-off and the
// compositing behind it run in software and cost far more than painting the page directly (a long
// list scrolls at a few frames per second instead of the display's rate). Without a GPU the views
// take WebKit's non-accelerated path. GTK's own GL renderer is in the same case: on a software
// rasteriser it costs many times what its cairo renderer does (an animated window can then take the
// whole main thread), so without a GPU the windows draw with cairo. GDK would still set up GL for
// the display (the software rasteriser and its compiler, some 50 MiB resident and a thread per
// core) that nothing then draws with; with cairo chosen here it is turned off as well.
#pragma once

#include <string>

namespace software_rendering {

// True when nothing but software can render here: `driFolder` holds no render node
// ("renderD" followed by a number), or `alwaysSoftware` (the value of LIBGL_ALWAYS_SOFTWARE, null
// when unset) asks for software GL (set and neither empty nor "0").
bool softwareOnly(const std::string& driFolder, const char* alwaysSoftware);

// The same for this machine (/dev/dri and the environment), looked at once per process.
bool softwareOnly();

// The renderer GTK's windows should use: "cairo" when only software can render and the
// environment names no renderer of its own (`requested`, the value of GSK_RENDERER), else null
// (GTK chooses, or honours what was asked for).
const char* windowRendererFor(bool softwareOnly, const char* requested);

// GDK's debug flags with GL turned off, given the flags already set (`current`, the value of
// GDK_DEBUG, null when unset): "gl-disable", or the current flags with it added.
std::string gdkDebugWithoutGl(const char* current);

// Applies that choice to this process (before its first window is realised): with cairo chosen,
// GDK leaves GL alone too.
void chooseWindowRenderer();

}  // namespace software_rendering
