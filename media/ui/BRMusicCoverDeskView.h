// The cover area of the music window: a record that turns, with the track's cover art on it as
// its label, the large cover art beside it as a sleeve the record slides out of, and the tone arm
// over it (BRMusicTurntable holds the angles and their timing).
//
// Every picture is made once at the size it is drawn at (again when the cover art changes), and
// the layers that never move are kept as ready render nodes, so a frame only turns the label and
// (on every other frame) the arm. The record itself is round with concentric grooves: turning it
// shows through its label alone, and its sheen stays where the light falls. The label turns by
// whole frames of the turntable's grid (BRMusicTurntable::kFrameAngle), so it only ever shows
// kLabelAngles angles. With the cairo renderer the pictures are cairo surfaces painted as they
// are, and the part of the label the sleeve leaves to be seen is kept, with what lies under and
// over it, as one picture per angle, made the first time that angle is drawn: a frame then copies
// a small picture rather than turning one, and the still layers are cut so that none reaches
// into that part. With the other renderers the label is a texture turned by the renderer. While
// mapped and something moves, the area is redrawn on the turntable's frame grid when an angle
// changed; unmapped, or in a minimized window, nothing is scheduled.
#pragma once

#include "media/BRMusicTurntable.h"
#include "platform/GObjectRef.h"
#include "platform/Liveness.h"

#include <cairomm/surface.h>
#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include <functional>
#include <memory>
#include <vector>

namespace dispatch {
class DelayedCall;
}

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
    // Frames drawn since the view was made, and whether a redraw is scheduled (tests,
    // benchmarks).
    uint64_t framesDrawn() const { return framesDrawn_; }
    bool frameScheduled() const;
    // Stops following the turntable (before its owner lets go of it).
    void detach();
    // Runs `fn` just before the next frame of the turning record, so that what it changes on
    // screen is drawn in that frame rather than in one of its own; at once when no frame is
    // scheduled. Unmapping runs what waits.
    void withNextFrame(std::function<void()> fn);
    // Draws the area as it stands at monotonic time `now` (benchmarks time this), for the
    // window's renderer, or as for the cairo renderer (`cairo`) or the others.
    void drawAt(GtkSnapshot* snapshot, double now);
    void drawAt(GtkSnapshot* snapshot, double now, bool cairo);

    // The label's angles: one turn in frames of the turntable's grid.
    static constexpr int kLabelAngles = 128;
    // The label's angle at `angle` (radians, negative clockwise) as drawn: the index of the
    // nearest of kLabelAngles, counted clockwise from 0.
    static int labelAngleIndex(double angle);
    // Label pictures made so far for the cairo renderer (tests).
    size_t labelPicturesMade() const;

    // A picture made at the size it is drawn at: a surface for the cairo renderer, a texture of
    // the same pixels for the others.
    struct Picture {
        Cairo::RefPtr<Cairo::ImageSurface> surface;
        Glib::RefPtr<Gdk::Texture> texture;
        int width = 0;
        int height = 0;
    };

  protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void on_map() override;
    void on_unmap() override;

  private:
    using NodeRef = std::unique_ptr<GskRenderNode, GRelease<gsk_render_node_unref>>;

    void coverChanged();
    void makePictures();
    void makeStillNodes(bool cairo);
    // The label's part that can be seen, turned to `index`, with the record under it and the
    // sleeve's edge over it (cairo renderer).
    GskRenderNode* labelNode(int index);
    // The tone arm turned to `angle` about its anchor.
    GskRenderNode* armNode(double angle, bool cairo);
    // Looks at the angles: redraws when they changed, and schedules the next look while
    // anything moves and the area can be seen.
    void frame();
    bool canBeSeen() const;
    // Reads whether the window is minimized (when it is watched, and whenever its state changes).
    void readToplevelState();
    void watchToplevel();
    // The arm's angle as drawn at `now`: it moves on every other frame of the grid.
    double armAngleAt(double now) const;

    BRMusicTurntable& turntable_;
    Glib::RefPtr<Gdk::Texture> smallCover_;
    Glib::RefPtr<Gdk::Texture> bigCover_;
    Picture record_, label_, sleeve_, arm_, axis_;
    // The record under the label, the sleeve over it, and the arm's pivot: the same nodes every
    // frame, so they add nothing to the redrawn area. For cairo the record and the sleeve are cut
    // around the label's part that can be seen.
    std::vector<NodeRef> recordNodes_, sleeveNodes_;
    NodeRef axisNode_;
    bool stillNodesForCairo_ = false;
    bool stillNodesMade_ = false;
    // The label's pictures by angle (cairo renderer), made when first drawn.
    std::vector<NodeRef> labelNodes_;
    // The arm as last drawn, kept while its angle holds; with cairo, its pictures by angle.
    NodeRef armNode_;
    double armNodeAngle_ = 0;
    std::vector<NodeRef> armNodes_;
    std::shared_ptr<dispatch::DelayedCall> frameCall_;
    std::vector<std::function<void()>> beforeFrame_;
    void runBeforeFrame();
    GdkSurface* watchedSurface_ = nullptr;
    gulong surfaceStateHandler_ = 0;
    bool minimized_ = false;
    int drawnLabel_ = 0;
    double drawnArm_ = 0;
    uint64_t framesDrawn_ = 0;
    bool detached_ = false;
    Liveness liveness_;
};
