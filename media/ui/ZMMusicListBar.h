// The music window's playlist panel: the count of tracks, the clear and collapse buttons, and a
// row per track in the playlist's scroll view, or a tip when the list is empty. It slides in
// from the right edge and out again (ZMMusicListBarModel holds the rules); its owner places it
// at its frame moved right by slideOffset().
#pragma once

#include "media/ZMMusicListBarModel.h"
#include "media/ui/BRPlayerAnimation.h"
#include "platform/Liveness.h"
#include "shell/ui/ZMHoverImgBtn.h"
#include "shell/ui/ZMHoverTitleBtn.h"
#include "shell/ui/ZMMusicListScrollView.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/stringlist.h>

class ZMMusicListCollectionViewItem;

class ZMMusicListBar : public Gtk::Box {
  public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 528;

    explicit ZMMusicListBar(ZMMusicListBarModel& model);
    ~ZMMusicListBar() override;
    // Lets go of the model before its owner does: its callbacks are cleared and the widget
    // touches it no more, also when GTK finalizes the widget later (a focus it still held).
    void detach();

    // How far right of its frame the panel stands now (0 when in place).
    double slideOffset() const { return slideOffset_; }
    // Whether the slide drawn on screen still runs.
    bool sliding() const { return slide_.running(); }
    // The owner lays the panel out again while it slides.
    std::function<void()> slideMoved;

    const Gtk::Label& totalMusicCountLab() const { return *totalMusicCountLab_; }
    const Gtk::Label& emptyTipLab() const { return *emptyTipLab_; }
    ZMHoverImgBtn& cleanBtn() { return *cleanBtn_; }
    ZMHoverTitleBtn& hideBtn() { return *hideBtn_; }
    ZMMusicListScrollView& scrollView() { return *scrollView_; }
    // The rows bound now, by position (tests).
    ZMMusicListCollectionViewItem* rowAt(size_t index) const;

  private:
    void refresh();
    void reloadData();
    void scrollToTop(size_t index);
    // One frame of a pending scroll; false once it is done.
    bool scrollStep();

    ZMMusicListBarModel& model_;
    bool detached_ = false;
    Gtk::Label* totalMusicCountLab_ = nullptr;
    ZMHoverImgBtn* cleanBtn_ = nullptr;
    ZMHoverTitleBtn* hideBtn_ = nullptr;
    Gtk::Label* emptyTipLab_ = nullptr;
    ZMMusicListScrollView* scrollView_ = nullptr;
    Gtk::ListView* collectionView_ = nullptr;
    Glib::RefPtr<Gtk::StringList> rows_;
    std::map<ZMMusicListCollectionViewItem*, guint> bound_;
    double slideOffset_ = kWidth;
    static constexpr int kScrollFrames = 60;
    size_t pendingScroll_ = 0;
    int scrollFrames_ = 0;
    int settledFrames_ = 0;
    guint scrollTick_ = 0;
    BRPlayerAnimation slide_;
    Liveness liveness_;
};
