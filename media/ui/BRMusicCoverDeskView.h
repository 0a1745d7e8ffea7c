// The cover area of the music window: a record that turns, with the track's cover art on it,
// the large cover art beside it as a sleeve the record slides out of, and the tone arm over it
// (BRMusicTurntable holds the angles and their timing). It redraws while a step or swing runs.
#pragma once

#include "media/BRMusicTurntable.h"

#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

class BRMusicCoverDeskView : public Gtk::Widget {
  public:
    // The area's size; the layers lie where the table of the turntable puts them.
    static constexpr int kWidth = 384;
    static constexpr int kHeight = 260;

    explicit BRMusicCoverDeskView(BRMusicTurntable& turntable);
    ~BRMusicCoverDeskView() override;

    // The cover art in use: the track's, or the default pictures.
    const Glib::RefPtr<Gdk::Texture>& smallCover() const { return smallCover_; }
    const Glib::RefPtr<Gdk::Texture>& bigCover() const { return bigCover_; }
    // Frames drawn since the view was made (benchmarks).
    uint64_t framesDrawn() const { return framesDrawn_; }
    // Stops following the turntable (before its owner lets go of it).
    void detach();
    // Draws the area as it stands at monotonic time `now` (benchmarks time this).
    void drawAt(GtkSnapshot* snapshot, double now);

  protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    void coverChanged();
    void ensureTicking();
    bool tick();

    BRMusicTurntable& turntable_;
    Glib::RefPtr<Gdk::Texture> record_;
    Glib::RefPtr<Gdk::Texture> arm_;
    Glib::RefPtr<Gdk::Texture> axis_;
    Glib::RefPtr<Gdk::Texture> smallCover_;
    Glib::RefPtr<Gdk::Texture> bigCover_;
    guint tickId_ = 0;
    double drawnRecord_ = 0;
    double drawnArm_ = 0;
    uint64_t framesDrawn_ = 0;
    bool detached_ = false;
};
