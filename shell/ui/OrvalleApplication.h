// The GTK application object of the program.
#pragma once

#include <gtkmm/application.h>

#include <memory>

class OrvalleApplication : public Gtk::Application {
  public:
    static Glib::RefPtr<OrvalleApplication> create();

  protected:
    OrvalleApplication();
    void on_activate() override;

  private:
    std::unique_ptr<Gtk::Window> window_;
};
