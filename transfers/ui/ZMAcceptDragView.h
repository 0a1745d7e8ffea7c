// A view that takes files and folders dropped on it and uploads them into the user's own space
// on the device. It may hold other widgets, and takes a file drop before any of them. While a file
// list hovers over it, it carries the style class "drop-hover" and is outlined in the accent
// colour.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/droptarget.h>

#include <string>
#include <vector>

class ZMAcceptDragView : public Gtk::Box {
  public:
    ZMAcceptDragView();
    ~ZMAcceptDragView() override;

    // The drop target for file lists (tests deliver drops through it).
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }

    // A drop of these local paths: those that exist are uploaded; false when none does.
    static bool performDragOperation(const std::vector<std::string>& paths);

  private:
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
};
