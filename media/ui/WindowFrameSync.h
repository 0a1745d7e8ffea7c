// Frame pacing of a window with the X11 window manager. GTK holds each frame of a window until the
// compositing manager says the last one reached the screen, and asks the X server on every frame
// whether the manager supports that. With no window manager running (a bare X server, as in a
// kiosk or a virtual display) nobody answers, and each of those questions is a round trip to the
// server that finds nothing, several per frame. Such a window paces itself by its frame clock.
#pragma once

#include <gtk/gtk.h>

namespace window_frame_sync {

// Turns frame pacing off for `window`'s surface when it is on X11 and no window manager runs
// there; elsewhere does nothing. Call it once the window is realized.
void pauseWithoutWindowManager(GtkWindow* window);

// Does the same for every realization of `window` from now on (and now, when it is realized).
void followWindow(GtkWindow* window);

}  // namespace window_frame_sync
