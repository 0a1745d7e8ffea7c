#include "media/ui/BRMusicWindowController.h"

#include "media/ui/BRPlayerListView.h"

BRMusicWindowController::BRMusicWindowController(const Models& musics, int64_t index)
    : BRPlayerWindowController(Kind::Music, musics, index) {}

BRMusicWindowController* BRMusicWindowController::initWithMusics(const Models& musics,
                                                                 int64_t index) {
    return new BRMusicWindowController(musics, index);
}

BRPlayerContent* BRMusicWindowController::makeContent() {
    return Gtk::make_managed<BRPlayerListView>(true);
}

void BRMusicWindowController::playMusics(const Models& musics, int64_t index) {
    window();
    showList(musics, index);
}
