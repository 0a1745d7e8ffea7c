// The page windows besides the main one: photo browser, camera monitor, cloud binding, feedback,
// login and login guide. Each shows its route in its content host (the plain bridge web view of
// the route until the window has a host of its own) and offers only the title-bar buttons of its
// kind: the feedback and login-guide windows only close, the cloud-binding and login windows
// close and minimize, the photo and camera windows all three. What a close does is the
// application delegate's (the page windows are forgotten when they close).
#pragma once

#include "shell/ui/GtkPageWindowController.h"
#include "web_desktop/ui/OVPhotoListView.h"

#include <optional>
#include <string>

class OVPageWindowController : public GtkPageWindowController {
  public:
    // One kind of page window.
    struct Kind {
        const char* identifier;
        // The header bar's button layout (GTK decoration layout).
        const char* decorationLayout;
    };
    // The kind of `identifier`; none for a window that is not a page window of this family.
    static std::optional<Kind> kindOf(const std::string& identifier);

    OVPageWindowController(const Glib::RefPtr<Gtk::Builder>& builder, const Kind& kind,
                           const Glib::RefPtr<Gio::MenuModel>& menu, std::optional<Page> page,
                           std::function<void()> closed);
    ~OVPageWindowController() override;

    const std::string& identifier() const { return identifier_; }

    // The photo window shows the pictures it is handed (other windows ignore them).
    void setReadFileList(const json& list) override;
    // The photo window's list, once it was handed one.
    OVPhotoListView* photoList() const { return photoList_; }

  private:
    std::string identifier_;
    OVPhotoListView* photoList_ = nullptr;
};
