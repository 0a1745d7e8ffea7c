// The music window's content: the player (BRMusicController) with its parts on screen, each at
// its frame counted from the bottom-left corner as the player's layout has it: the cover area
// above the control bar, the control bar 20 above the bottom, the volume popup over the volume
// button, the playlist panel 8 from the right and bottom edges, and the overlay that learns of
// clicks and keys. The title bar goes into the window's title bar.
//
// The overlay lies over the whole view but lets the pointer through; a press on the view's own
// background (not on a bar, button or the panel) reaches it from here, so the controls keep their
// presses.
#pragma once

#include "media/BRMusicController.h"
#include "media/ui/BRListenMouseView.h"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/widget.h>

#include <memory>

class BRMusicCoverDeskView;
class BRMusicPlayerControlBar;
class BRMusicPlayerTitleBar;
class ZMMusicListBar;
class ZMMusicVolumeBar;

class BRMusicControllerView : public Gtk::Widget {
  public:
    static constexpr int kControlBarBottom = 20;
    static constexpr int kListBarInset = 8;
    // The smallest content that holds every part where the layout puts it.
    static constexpr int kMinWidth = 960;
    static constexpr int kMinHeight = 560;

    // `overlay` is the window's overlay view; the player uses its model.
    explicit BRMusicControllerView(BRListenMouseView& overlay);
    ~BRMusicControllerView() override;

    BRMusicController& controller() { return *controller_; }
    // Lets go of the engine and of the parts. Its owner calls it before it lets go of the view:
    // the C++ destructor of a managed widget runs only after GTK finalized it, too late to take
    // its children away.
    void teardown();
    BRMusicPlayerTitleBar& playTitleBar() { return *titleBar_; }
    BRMusicPlayerControlBar& playControlBar() { return *controlBar_; }
    ZMMusicVolumeBar& musicVolumeBar() { return *volumeBar_; }
    ZMMusicListBar& musicListBar() { return *listBar_; }
    BRMusicCoverDeskView& coverDeskView() { return *coverDesk_; }
    // The keyboard's media keys while the window is in front: play/pause, next and previous act
    // as space and the right and left arrows do. Whether the key was used.
    bool mediaKeyPressed(guint keyval);

    // Frames of the parts in this view (origin top left), as laid out now.
    ZMRect controlBarFrame() const;
    ZMRect volumeBarFrame() const;
    ZMRect listBarFrame() const;
    ZMRect coverDeskFrame() const;

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    void place(Gtk::Widget& child, const ZMRect& frame, int baseline);
    void backgroundPressed(int count, double x, double y);
    void watchMediaKeys();

    BRListenMouseView& overlay_;
    std::unique_ptr<BRMusicController> controller_;
    // Children, owned by this view (unparented when it goes).
    BRMusicCoverDeskView* coverDesk_ = nullptr;
    BRMusicPlayerControlBar* controlBar_ = nullptr;
    ZMMusicVolumeBar* volumeBar_ = nullptr;
    ZMMusicListBar* listBar_ = nullptr;
    // The title bar lives in the window's title bar, which lets go of it before this view goes.
    std::unique_ptr<BRMusicPlayerTitleBar> titleBar_;
    bool tornDown_ = false;
    // On the window, which hands keys to it wherever the focus is.
    Glib::RefPtr<Gtk::EventControllerKey> mediaKeys_;
    Liveness liveness_;
};
