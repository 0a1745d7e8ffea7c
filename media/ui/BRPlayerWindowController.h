// What the video and music windows share: the window with its title bar (window buttons
// 20 points below the top of a 54-point bar), the content with the overlay view above it, the
// forwarding of size and full-screen changes, and the close that forgets the shell's
// registration and ends the controller.
#pragma once

#include "media/BRFileModel.h"
#include "media/ui/BRListenMouseView.h"
#include "media/ui/BRPlayerListView.h"
#include "platform/Liveness.h"
#include "services/ShellServices.h"

#include <gtkmm/box.h>
#include <gtkmm/centerbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <gtkmm/windowcontrols.h>
#include <gtkmm/windowhandle.h>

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

    // A closed window of that kind, kept hidden for the next list of its kind (GTK does not
    // always let go of a window that went full screen while hidden); nullptr when none.
    static BRPlayerWindowController* takeParked(Kind kind);

    // The controller of a window handle this class made; nullptr for any other.
    static BRPlayerWindowController* fromHandle(ShellServices::WindowHandle handle);

    Kind kind() const { return kind_; }
    // The window, set up on first use.
    Gtk::Window& window();
    GtkWindow* handle() { return window().gobj(); }
    // The list view shown until a player takes the window's content (nullptr once one has).
    BRPlayerListView* listView();
    BRPlayerListView& content() { return *listView(); }
    BRListenMouseView& overlay();

    double windowControlBtnDesTop() const { return windowControlBtnDesTop_; }
    // Places the window buttons windowControlBtnDesTop below the top of the window.
    void changeBtnFrame();
    // Top of the window buttons as laid out now (tests).
    int windowButtonsTop() const { return startControls_ ? startControls_->get_margin_top() : 0; }

  protected:
    BRPlayerWindowController(Kind kind, Models list, int64_t index);
    // Builds the window: title bar, content and overlay; then the buttons 0.1 s later.
    void setUpWindow();
    virtual void windowDidResize();
    // Shows a parked window again with a new list.
    void reopen(const Models& list, int64_t index);
    // Gives the content a new list and names its current item in the title.
    void showList(const Models& list, int64_t index);

    // What a player puts into the window: its content view (the list view by default), the list
    // it is handed (first, or again while open), full screen and back, and the close.
    virtual Gtk::Widget* makeContentView();
    virtual void contentShowList(const Models& list, int64_t index);
    virtual void contentFullScreen(bool fullScreen);
    virtual void contentWillClose() {}
    // The content view in place now; nullptr when none.
    Gtk::Widget* contentView() { return content_; }
    // Puts a new content view in place of the one shown (none: leaves the window empty).
    void replaceContent(Gtk::Widget* content);
    // The widget that names the item in the window's title bar; nullptr restores the plain one.
    void setTitleWidget(Gtk::Widget* title);

    Kind kind_;
    Models list_;
    int64_t playIndex_;
    double windowControlBtnDesTop_ = 20;

  private:
    void windowClosed();

    bool loaded_ = false;
    Gtk::Window window_;
    // Parts owned by the window, alive as long as it is.
    Gtk::Label* title_ = nullptr;
    Gtk::WindowControls* startControls_ = nullptr;
    Gtk::WindowControls* endControls_ = nullptr;
    Gtk::CenterBox* titleBar_ = nullptr;
    Gtk::Box* titleArea_ = nullptr;
    Gtk::Widget* customTitle_ = nullptr;
    Gtk::Overlay* stack_ = nullptr;
    Gtk::Widget* content_ = nullptr;
    BRListenMouseView* overlay_ = nullptr;
    Liveness liveness_;
};
