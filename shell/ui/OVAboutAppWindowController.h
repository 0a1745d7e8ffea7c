// The About window: the application's name, version and copyright on a light background (a dark
// one in a dark session), with only a close button. Made once and kept; closing it hides it. It
// opens over the window whose menu asked for it.
#pragma once

#include "shell/ui/GtkPageWindowController.h"

class OVAboutAppWindowController : public GtkPageWindowController {
  public:
    OVAboutAppWindowController(const Glib::RefPtr<Gtk::Builder>& builder,
                               const Glib::RefPtr<Gio::MenuModel>& menu,
                               std::function<void()> closed);
};
