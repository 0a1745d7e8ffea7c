// The rules of the music playlist panel, apart from the toolkit: the player's own list object
// (read live), the count text and the empty tip, the logical shown state and the slides in and
// out (0.25 s), the reload with its late completion, and the row buttons' callbacks. The widget
// (ZMMusicListBar) shows the rows and runs the slides it is asked for; their ends come from
// dispatch::clock(). Main thread only.
#pragma once

#include "media/BRMusicList.h"
#include "platform/Liveness.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dispatch {
class DelayedCall;
}

class ZMMusicListBarModel {
  public:
    static constexpr double kSlideSeconds = 0.25;
    static constexpr double kReloadCompletionSeconds = 0.25;

    ZMMusicListBarModel();
    ~ZMMusicListBarModel();
    ZMMusicListBarModel(const ZMMusicListBarModel&) = delete;
    ZMMusicListBarModel& operator=(const ZMMusicListBarModel&) = delete;

    // The player's callbacks: a row's play/pause or delete button, the clear button.
    std::function<void(const BRMusicItem& item)> controlMusicBlock;
    std::function<void(const BRMusicItem& item, size_t index)> deleteMusicBlock;
    std::function<void()> cleanMusicListBlock;

    // The widget: rebuild the rows from the list; bring a row to the top; slide in (true) or out
    // over kSlideSeconds; redraw the count, tip and visibility.
    std::function<void()> reloadRows;
    std::function<void(size_t index)> scrollToTop;
    std::function<void(bool in)> slide;
    std::function<void()> changed;

    // Keeps the list and shows its count (the rows are not reloaded).
    void initMusicList(BRSharedMusicList list);
    // Reloads the rows; `completion` runs 0.25 s later.
    void reloadDataComplateB(std::function<void()> completion);
    // Empties the list (the player's list too: it is the same object).
    void cleanMusicList();
    void showWithAnimation(bool animated);
    void hiddenWithAnimation(bool animated);

    // The buttons.
    void cleanListAction() {
        if (cleanMusicListBlock) cleanMusicListBlock();
    }
    void hideListBarAction() { hiddenWithAnimation(true); }
    void rowControlPressed(const BRMusicItem& item) {
        if (controlMusicBlock) controlMusicBlock(item);
    }
    void rowDeletePressed(const BRMusicItem& item, size_t index) {
        if (deleteMusicBlock) deleteMusicBlock(item, index);
    }

    const BRSharedMusicList& musicList() const { return musicList_; }
    size_t numberOfItems() const { return musicList_ ? musicList_->size() : 0; }
    // The entry shown in a row; nullptr outside the list.
    BRMusicItem itemAt(size_t index) const;
    bool isHidden() const { return isHidden_; }
    bool isAnimation() const { return isAnimation_; }
    bool viewVisible() const { return viewVisible_; }
    const std::string& countText() const { return countText_; }
    bool emptyTipVisible() const { return emptyTipVisible_; }

  private:
    void updateCount();
    void startSlide(bool in);
    void slideEnded();
    void notify() {
        if (changed) changed();
    }
    void reload() {
        if (reloadRows) reloadRows();
    }

    BRSharedMusicList musicList_;
    bool isHidden_ = true;
    bool isAnimation_ = false;
    bool viewVisible_ = false;
    std::string countText_;
    bool emptyTipVisible_ = true;
    std::shared_ptr<dispatch::DelayedCall> slideEnd_;
    std::vector<std::shared_ptr<dispatch::DelayedCall>> pending_;
    Liveness liveness_;
};
