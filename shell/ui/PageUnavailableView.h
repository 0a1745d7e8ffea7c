// What a page's place shows when the page cannot be loaded because the program's own page server
// is not running: an icon, a title and what the person can do about it, centred, in the
// current language. The host's failure toast still says that the load failed.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

class PageUnavailableView : public Gtk::Box {
  public:
    PageUnavailableView();
    // The same view with another icon and the texts of these localisation keys.
    PageUnavailableView(const std::string& iconName, const std::string& titleKey,
                        const std::string& detailKey);

    std::string title() const { return title_.get_text(); }
    std::string detail() const { return detail_.get_text(); }

  private:
    Gtk::Label title_;
    Gtk::Label detail_;
};
