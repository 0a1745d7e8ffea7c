/*
 * Keeps the playlist panel's count text, empty tip and shown state, and asks the widget to redraw,
 * reload or slide through optional callbacks. The number of rows is read from the shared list at
 * the moment it is needed, with no copy kept. A request to show or hide records the wish in
 * isHidden_ at once; an animated one may also start a slide, whose timed end reads isHidden_ again
 * to settle what stays visible.
 */
#include "media/ZMMusicListBarModel.h"

#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"

ZMMusicListBarModel::ZMMusicListBarModel() {
    updateCount();
}

ZMMusicListBarModel::~ZMMusicListBarModel() {
    // Waiting calls are cancelled because the completion given to reloadDataComplateB() is queued
    // without the liveness guard that wraps the model's own calls.
    if (slideEnd_) slideEnd_->cancel();
    for (const auto& call : pending_) call->cancel();
}

BRMusicItem ZMMusicListBarModel::itemAt(size_t index) const {
    if (!musicList_ || index >= musicList_->size()) return nullptr;
    return (*musicList_)[index];
}

void ZMMusicListBarModel::updateCount() {
    // "1 track", "2 tracks": the one form for a single entry, where the language has one.
    const std::string format = ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(
        numberOfItems() == 1 ? "total_music_number_one" : "total_music_number");
    countText_ = ZMFunctionTools::formatWithObjects(format, {std::to_string(numberOfItems())});
}

void ZMMusicListBarModel::initMusicList(BRSharedMusicList list) {
    musicList_ = std::move(list);
    updateCount();
    emptyTipVisible_ = numberOfItems() == 0;
    notify();
}

void ZMMusicListBarModel::reloadDataComplateB(std::function<void()> completion) {
    updateCount();
    notify();
    reload();
    if (!completion) return;
    // Entries that are no longer pending go first, so repeated reloads do not pile up finished
    // calls.
    std::erase_if(pending_, [](const auto& call) { return !call->isPending(); });
    pending_.push_back(dispatch::after(kReloadCompletionSeconds, std::move(completion)));
}

void ZMMusicListBarModel::cleanMusicList() {
    if (musicList_) musicList_->clear();
    updateCount();
    emptyTipVisible_ = true;
    notify();
    reload();
}

void ZMMusicListBarModel::showWithAnimation(bool animated) {
    isHidden_ = false;
    if (!animated) {
        viewVisible_ = true;
        notify();
        reload();
        return;
    }
    if (isAnimation_) return;
    startSlide(true);
}

void ZMMusicListBarModel::hiddenWithAnimation(bool animated) {
    isHidden_ = true;
    if (!animated) {
        viewVisible_ = false;
        notify();
        return;
    }
    // No second slide starts while one runs, but isHidden_ is already set. A hide asked for 0.1 s
    // into a slide in takes effect at 0.25 s, when slideEnded() finds isHidden_ true and clears
    // viewVisible_.
    if (isAnimation_) return;
    startSlide(false);
}

void ZMMusicListBarModel::startSlide(bool in) {
    viewVisible_ = true;
    isAnimation_ = true;
    notify();
    if (slide) slide(in);
    slideEnd_ = dispatch::after(kSlideSeconds, liveness_.guard([this] { slideEnded(); }));
}

void ZMMusicListBarModel::slideEnded() {
    isAnimation_ = false;
    if (isHidden_) {
        viewVisible_ = false;
        notify();
        return;
    }
    notify();
    reload();
    // Once the rows are laid out, the current track comes to the top.
    pending_.push_back(dispatch::after(0, liveness_.guard([this] {
        if (!musicList_) return;
        for (size_t i = 0; i < musicList_->size(); ++i) {
            if ((*musicList_)[i] && (*musicList_)[i]->isSelected) {
                if (scrollToTop) scrollToTop(i);
                return;
            }
        }
    })));
}
