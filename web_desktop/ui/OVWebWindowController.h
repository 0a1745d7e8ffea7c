// The main window: the desktop page's host (ZMWebViewController) as its content, sized to the
// screen at 16:10 (at most 1440 wide, never smaller than that size), telling the page when it
// enters and leaves full screen. What its close does is the application delegate's: a close the
// program marked (setCloseByDeveloper) only clears the mark; a close by hand ends the program,
// after the transfer module's teardown, when closing the main window quits. The header's title
// band takes dropped files and uploads them into the user's own space (ZMAcceptDragView).
#pragma once

#include "shell/ui/GtkPageWindowController.h"
#include "web_desktop/ui/ZMWebViewController.h"

class ZMAcceptDragView;

class OVWebWindowController : public GtkPageWindowController {
  public:
    static constexpr const char* kIdentifier = "ZMWebWindowController";
    // The desktop page's route and its host's load-finished delay.
    static constexpr uint64_t kRouteType = 1;

    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    // The window's size (and smallest size) on a screen `screenWidth` wide.
    static Size sizeForScreenWidth(int screenWidth);

    OVWebWindowController(const Glib::RefPtr<Gtk::Builder>& builder,
                          const Glib::RefPtr<Gio::MenuModel>& menu, std::function<uint16_t()> port,
                          std::function<void()> closed);
    ~OVWebWindowController() override;

    // The desktop page's host (nullptr once the window let go of it).
    ZMWebViewController* webViewController() const;
    // The page set a new zoom factor: the host follows it.
    void changeZoomFactor(double factor) override;
    // The drop target in the header's title band.
    ZMAcceptDragView* dropView() const { return dropView_; }

  private:
    void placeDropTarget(Gtk::Window& window);

    ZMAcceptDragView* dropView_ = nullptr;
    sigc::connection fullscreened_;
    bool wasFullScreen_ = false;
};
