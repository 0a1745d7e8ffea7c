/*
 * Fills the About window's labels and title from the texts that
 * OVAboutAppViewController::loadTexts() returns. The base constructor runs first and takes the
 * window out of the builder, so gtkWindow() is ready for the steps here.
 */
#include "shell/ui/OVAboutAppWindowController.h"

#include "shell/OVAboutAppViewController.h"
#include "shell/ui/ShellStyle.h"

#include <gtkmm/label.h>

OVAboutAppWindowController::OVAboutAppWindowController(const Glib::RefPtr<Gtk::Builder>& builder,
                                                       const Glib::RefPtr<Gio::MenuModel>& menu,
                                                       std::function<void()> closed)
    : GtkPageWindowController(builder, "OVAboutAppWindowController", menu, std::nullopt,
                              std::move(closed)) {
    ShellStyle::install();
    // The light colours in a light session, their dark counterparts in a dark one.
    ShellStyle::followScheme(gtkWindow());
    const auto texts = OVAboutAppViewController::loadTexts();
    // Replaces the title the base constructor set from "app_name", so the title and the name label
    // show the same text.
    gtkWindow().set_title(texts.appName);
    // Each label is looked up and tested on its own: one missing from the interface file leaves
    // the others filled.
    if (auto* name = builder->get_widget<Gtk::Label>("appNameLab")) name->set_text(texts.appName);
    if (auto* version = builder->get_widget<Gtk::Label>("versionLab")) {
        version->set_text(texts.version);
    }
    if (auto* copyright = builder->get_widget<Gtk::Label>("copyrightLab")) {
        copyright->set_text(texts.copyright);
    }
}
