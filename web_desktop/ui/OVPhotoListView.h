// The content of the photo window until its page is in place: the pictures the window was handed
// ({"path", "is_local_file", "disk_path", "name"} each), one row per picture, with the chosen one
// named at the top and, when it is a file on this computer, shown there.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/picture.h>
#include <gtkmm/scrolledwindow.h>

#include <nlohmann/json.hpp>

#include <string>

class OVPhotoListView : public Gtk::Box {
  public:
    using json = nlohmann::ordered_json;

    OVPhotoListView();

    // Shows the list (entries that are not objects are left out) with its first picture chosen.
    void showList(const json& list);
    // Chooses the picture at `index`.
    void choose(size_t index);

    size_t count() const { return list_.size(); }
    size_t chosen() const { return chosen_; }
    // The name the top shows.
    std::string chosenName() const;
    // Whether the top shows the chosen picture itself (a file on this computer).
    bool showsPicture() const;

  private:
    json list_ = json::array();
    size_t chosen_ = 0;
    Gtk::Box stage_{Gtk::Orientation::VERTICAL, 6};
    Gtk::Image icon_;
    Gtk::Picture picture_;
    Gtk::Label title_;
    Gtk::Label detail_;
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox rows_;
    bool choosing_ = false;
};
