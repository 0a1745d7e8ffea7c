// One row of the playlist panel: the track's thumbnail, its name, the playing mark of the
// current track, and two buttons: play or pause (shown while the pointer is over the row) and
// delete. It shows what its model (ZMMusicListCollectionViewItemModel) holds.
#pragma once

#include "media/ZMMusicListCollectionViewItemModel.h"
#include "platform/Liveness.h"
#include "shell/ui/ZMHoverImgBtn.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

class ZMMusicListCollectionViewItem : public Gtk::Box {
  public:
    static constexpr int kHeight = 56;

    ZMMusicListCollectionViewItem();
    ~ZMMusicListCollectionViewItem() override;

    ZMMusicListCollectionViewItemModel& model() { return model_; }
    ZMHoverImgBtn& controlBtn() { return *controlBtn_; }
    ZMHoverImgBtn& deleteBtn() { return *deleteBtn_; }
    const Gtk::Label& musicNameLab() const { return *musicNameLab_; }
    // The picture the thumbnail shows now, and whether it is clipped round.
    Glib::RefPtr<Gdk::Paintable> thumbnailImage() const;
    bool thumbnailRound() const;
    bool playingFlagShown() const { return playingFlagView_->get_visible(); }

  private:
    void refresh();

    ZMMusicListCollectionViewItemModel model_;
    class Thumbnail;
    Thumbnail* musicIconImgView_ = nullptr;
    Gtk::Label* musicNameLab_ = nullptr;
    Gtk::Image* playingFlagView_ = nullptr;
    ZMHoverImgBtn* controlBtn_ = nullptr;
    ZMHoverImgBtn* deleteBtn_ = nullptr;
    std::shared_ptr<const ZMMusicListCollectionViewItemModel::Bytes> shownThumbnail_;
    std::string shownControlImage_;
    bool thumbnailSet_ = false;
    Liveness liveness_;
};
