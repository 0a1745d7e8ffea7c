// What the video and music windows share: the window with its title bar (window buttons 20
// points below the top; the video player draws its own bar over the picture), the content with
// the overlay view, the forwarding of size and full-screen changes, and the close that tells the
// content, forgets the shell's registration and ends the controller with its window.
#pragma once

#include "media/BRFileModel.h"
#include "media/ui/BRListenMouseView.h"
#include "media/ui/BRPlayerContent.h"
#include "platform/Liveness.h"
#include "services/ShellServices.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <gtkmm/windowcontrols.h>

#include <memory>
#include <vector>

class BRPlayerWindowController {
  public:
    using Kind = ShellServices::PlayerWindowKind;
    using Models = std::vector<BRFileModel>;

    static constexpr int kTitleBarHeight = 54;

    virtual ~BRPlayerWindowController();
    BRPlayerWindowController(const BRPlayerWindowController&) = delete;
    BRPlayerWindowController& operator=(const BRPlayerWindowController&) = delete;

    // The controller of a window handle this class made; nullptr for any other.
    static BRPlayerWindowController* fromHandle(ShellServices::WindowHandle handle);
    // Controllers alive now (each lives until its window closed and went).
    static int liveCount();
    // Takes a window's size handler off its surface before the window is destroyed (GTK 4.8
    // would leave it there, pointing at the freed window).
    static void releaseSurfaceSizeHandler(GtkWindow* window);

    Kind kind() const { return kind_; }
    // The window, set up on first use.
    Gtk::Window& window();
    GtkWindow* handle() { return window().gobj(); }
    BRPlayerContent& content();
    BRListenMouseView& overlay();

    double windowControlBtnDesTop() const { return windowControlBtnDesTop_; }
    // Places the window buttons windowControlBtnDesTop below the top of the window.
    void changeBtnFrame();
    // Top of the window buttons as laid out now (tests).
    int windowButtonsTop() const;

  protected:
    BRPlayerWindowController(Kind kind, Models list, int64_t index);
    // The window's content (owned by the window).
    virtual BRPlayerContent* makeContent() = 0;
    // Builds the window: title bar, content and overlay; then the buttons 0.1 s later.
    void setUpWindow();
    virtual void windowDidResize();
    // Gives the content a new list and names its current item in the title.
    void showList(const Models& list, int64_t index);

    Kind kind_;
    Models list_;
    int64_t playIndex_;
    double windowControlBtnDesTop_ = 20;

  private:
    void windowClosed();

    bool loaded_ = false;
    bool closing_ = false;
    Gtk::Window window_;
    // Parts owned by the window, alive as long as it is.
    Gtk::Label* title_ = nullptr;
    Gtk::WindowControls* startControls_ = nullptr;
    Gtk::WindowControls* endControls_ = nullptr;
    Gtk::Box* titleArea_ = nullptr;
    // The row of the window's buttons and the title, set below the top of the window.
    Gtk::Widget* titleBand_ = nullptr;
    Gtk::Widget* customTitle_ = nullptr;
    BRPlayerContent* content_ = nullptr;
    BRListenMouseView* overlay_ = nullptr;
    Liveness liveness_;
};
