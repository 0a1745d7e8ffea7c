#include "media/ui/BRMusicWindowController.h"

#include "media/ui/BRMusicControllerView.h"
#include "media/ui/BRMusicPlayerTitleBar.h"
#include "media/ui/BRPlayerContent.h"

#include <gtkmm/overlay.h>

namespace {

// The player gets its own list object: a copy of the window's, whose entries it may change.
BRSharedMusicList copyOf(const BRPlayerWindowController::Models& musics) {
    auto list = std::make_shared<BRMusicList>();
    list->reserve(musics.size());
    for (const BRFileModel& music : musics) list->push_back(std::make_shared<BRFileModel>(music));
    return list;
}

}  // namespace

// The music player with the overlay view over it (the player learns of clicks and keys from the
// overlay's model), and its title bar for the window's.
class BRMusicPlayerContent : public Gtk::Overlay, public BRPlayerContent {
  public:
    BRMusicPlayerContent() {
        listen_ = Gtk::make_managed<BRListenMouseView>();
        view_ = Gtk::make_managed<BRMusicControllerView>(*listen_);
        set_child(*view_);
        add_overlay(*listen_);
    }

    BRMusicControllerView& view() { return *view_; }

    Gtk::Widget& widget() override { return *this; }
    BRListenMouseView* listenMouseView() override { return listen_; }
    Gtk::Widget* titleWidget() override { return &view_->playTitleBar(); }

    void play(const Models& list, int64_t index) override {
        name_ = index >= 0 && static_cast<size_t>(index) < list.size()
                    ? list[static_cast<size_t>(index)].name
                    : std::string();
        BRMusicController& controller = view_->controller();
        controller.setPlayMusics(copyOf(list));
        controller.setMusicIndex(index);
        // A player just made plays once its view has loaded; an open one plays the new list now.
        if (!fresh_) controller.play();
        fresh_ = false;
    }
    std::string currentName() const override { return name_; }
    void windowEnterFullScreen() override { view_->controller().windowEnterFullScreen(); }
    void windowExistFullScreen() override { view_->controller().windowExistFullScreen(); }
    void windowSizeChanged() override {}
    void windowWillClose() override { view_->teardown(); }

  private:
    BRListenMouseView* listen_ = nullptr;
    BRMusicControllerView* view_ = nullptr;
    std::string name_;
    // Not handed a list yet.
    bool fresh_ = true;
};

BRMusicWindowController::BRMusicWindowController(const Models& musics, int64_t index)
    : BRPlayerWindowController(Kind::Music, musics, index) {}

BRMusicWindowController* BRMusicWindowController::initWithMusics(const Models& musics,
                                                                 int64_t index) {
    return new BRMusicWindowController(musics, index);
}

BRMusicWindowController::~BRMusicWindowController() {
    // A controller that goes without its window closing first still stops the player.
    if (music_) music_->windowWillClose();
}

void BRMusicWindowController::playMusics(const Models& musics, int64_t index) {
    window();
    showList(musics, index);
}

BRMusicControllerView* BRMusicWindowController::musicCtr() {
    window();
    return music_ ? &music_->view() : nullptr;
}

BRPlayerContent* BRMusicWindowController::makeContent() {
    music_ = Gtk::make_managed<BRMusicPlayerContent>();
    return music_;
}
