// The shell's style sheet (toast, About window), installed once on the default display, and the
// scheme (light or dark) the session asks for.
#pragma once

#include <gtkmm/widget.h>

namespace ShellStyle {

void install();

// Whether the session asks for the dark scheme (the toolkit's dark preference, or a dark theme).
bool prefersDark();

// Keeps the style class "dark" on `widget` while the session asks for the dark scheme.
void followScheme(Gtk::Widget& widget);

}  // namespace ShellStyle
