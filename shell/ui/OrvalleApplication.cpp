/*
 * Makes the program's main window on the first activation and presents that same window again on
 * later ones.
 */
#include "shell/ui/OrvalleApplication.h"

#include <gtkmm/window.h>

Glib::RefPtr<OrvalleApplication> OrvalleApplication::create() {
    return Glib::make_refptr_for_instance<OrvalleApplication>(new OrvalleApplication());
}

OrvalleApplication::OrvalleApplication() : Gtk::Application("com.orvalle.desktop") {}

void OrvalleApplication::on_activate() {
    if (!window_) {
        window_ = std::make_unique<Gtk::Window>();
        window_->set_title("Orvalle");
        window_->set_default_size(1200, 760);
        // GTK keeps an application running while it holds a window.
        add_window(*window_);
    }
    window_->present();
}
