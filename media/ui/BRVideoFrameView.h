// The video picture: the engine's decoded frames, each wrapped without a copy into a
// GdkMemoryTexture and drawn fitted into the widget (black bars where the shapes differ). Under
// GTK's cairo renderer a texture would be converted pixel by pixel into a new surface and scaled
// with cairo's slowest filter on every frame (some 60 ms for a 1080p frame, more than a frame's
// time): there the frame is wrapped, again without a copy, into a cairo surface and painted with
// the bilinear filter that GL's sampling uses too. Frames
// arrive on the engine's threads; the newest one waits for the widget's next drawing, which takes
// it, and one that a newer frame replaces before a drawing took it counts as dropped. No frame is
// kept once a newer one is on screen.
//
// One view exists for the process, made with the engine; each player window puts it into its own
// holder.
#pragma once

#include "media/BRVideoEngine.h"

#include <cairomm/surface.h>
#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class BRVideoFrameView final : public Gtk::Widget, public BRVideoFrameSink {
  public:
    // The process's view (made on first use, on the main thread; never freed).
    static BRVideoFrameView& shared();

    BRVideoFrameView();
    ~BRVideoFrameView() override;

    // BRVideoFrameSink (engine threads).
    void presentFrame(std::shared_ptr<const BRVideoFrame> frame) override;
    std::pair<int, int> largestFrameSize() const override;

    // Counters: frames handed over, frames put on screen, frames replaced before they were.
    uint64_t framesReceived() const { return received_.load(); }
    uint64_t framesShown() const { return shown_.load(); }
    uint64_t framesDropped() const { return dropped_.load(); }
    // The frame on screen now (its size), for tests.
    int textureWidth() const;
    // The colour of the pixel at (x, y) of the frame on screen, as B, G, R, A bytes; none without
    // a frame.
    std::optional<uint32_t> pixelAt(int x, int y) const;
    // Forgets the frame on screen (a new media starts black).
    void clear();

  protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;

  private:
    // On the main thread, while drawing: makes the newest frame the one on screen.
    void takeNewestFrame();
    void updateLargestSize();
    // Whether this widget's window draws with GTK's cairo renderer.
    bool drawsWithCairo() const;
    // The frame on screen as a texture, or as a cairo surface (made on first use).
    GdkTexture* currentTexture();
    const Cairo::RefPtr<Cairo::ImageSurface>& currentSurface();
    // Lets go of the surfaces of frames no longer on screen once the drawing that replaced them
    // is done: the scene of the drawing before still refers to them until then, and cairo would
    // copy a surface let go while it does.
    void retireSurface();

    mutable std::mutex mutex_;
    std::shared_ptr<const BRVideoFrame> pending_;
    bool drawQueued_ = false;

    std::shared_ptr<const BRVideoFrame> current_;
    Glib::RefPtr<Gdk::Texture> texture_;
    Cairo::RefPtr<Cairo::ImageSurface> surface_;
    std::vector<Cairo::RefPtr<Cairo::ImageSurface>> retiring_;
    bool retireQueued_ = false;
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> shown_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<int> largestWidth_{0};
    std::atomic<int> largestHeight_{0};
    // Guards the main-thread hops against the view going away.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
