// The page windows besides the main one: photo browser, camera monitor, cloud binding, feedback,
// login and login guide. Each shows its page in its own page host and offers only the title-bar
// buttons of its kind: the feedback and login-guide windows only close, the cloud-binding and
// login windows close and minimize, the photo and camera windows all three. The photo window
// tells its page when it enters and leaves full screen. What a close does is the application
// delegate's (the page windows are forgotten when they close).
#pragma once

#include "shell/ui/GtkPageWindowController.h"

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
    // The page host of the window `identifier` (a managed widget), or nullptr for a window
    // without a host of its own. `port` reads the embedded server's port.
    static PageHostViewController* makeHost(const std::string& identifier,
                                            std::function<uint16_t()> port);

    OVPageWindowController(const Glib::RefPtr<Gtk::Builder>& builder, const Kind& kind,
                           const Glib::RefPtr<Gio::MenuModel>& menu, std::optional<Page> page,
                           std::function<void()> closed);
    ~OVPageWindowController() override;

    const std::string& identifier() const { return identifier_; }

  private:
    std::string identifier_;
    sigc::connection fullscreened_;
    bool wasFullScreen_ = false;
};
