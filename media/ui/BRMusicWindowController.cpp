#include "media/ui/BRMusicWindowController.h"

#include "media/ui/BRMusicControllerView.h"
#include "media/ui/BRMusicPlayerTitleBar.h"

namespace {

// The player gets its own list object: a copy of the window's, whose entries it may change.
BRSharedMusicList copyOf(const BRPlayerWindowController::Models& musics) {
    auto list = std::make_shared<BRMusicList>();
    list->reserve(musics.size());
    for (const BRFileModel& music : musics) list->push_back(std::make_shared<BRFileModel>(music));
    return list;
}

}  // namespace

BRMusicWindowController::BRMusicWindowController(const Models& musics, int64_t index)
    : BRPlayerWindowController(Kind::Music, musics, index) {}

BRMusicWindowController* BRMusicWindowController::initWithMusics(const Models& musics,
                                                                 int64_t index) {
    if (auto* parked = dynamic_cast<BRMusicWindowController*>(takeParked(Kind::Music))) {
        parked->reopen(musics, index);
        return parked;
    }
    return new BRMusicWindowController(musics, index);
}

void BRMusicWindowController::playMusics(const Models& musics, int64_t index) {
    window();
    showList(musics, index);
}

BRMusicControllerView* BRMusicWindowController::musicCtr() {
    window();
    return dynamic_cast<BRMusicControllerView*>(contentView());
}

Gtk::Widget* BRMusicWindowController::makeContentView() {
    auto* view = Gtk::make_managed<BRMusicControllerView>(overlay());
    setTitleWidget(&view->playTitleBar());
    fresh_ = true;
    return view;
}

void BRMusicWindowController::contentShowList(const Models& list, int64_t index) {
    BRMusicControllerView* view = musicCtr();
    if (!view) return;
    BRMusicController& controller = view->controller();
    controller.setPlayMusics(copyOf(list));
    controller.setMusicIndex(index);
    // A player just made plays once its view has loaded; an open one plays the new list now.
    if (!fresh_) controller.play();
    fresh_ = false;
}

void BRMusicWindowController::contentFullScreen(bool fullScreen) {
    if (BRMusicControllerView* view = musicCtr()) {
        if (fullScreen) {
            view->controller().windowEnterFullScreen();
        } else {
            view->controller().windowExistFullScreen();
        }
    }
}

void BRMusicWindowController::contentWillClose() {
    BRMusicControllerView* view = musicCtr();
    if (!view) return;
    view->teardown();
    setTitleWidget(nullptr);
    replaceContent(nullptr);
}

BRMusicWindowController::~BRMusicWindowController() {
    contentWillClose();
}
