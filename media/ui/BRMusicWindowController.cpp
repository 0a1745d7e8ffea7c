#include "media/ui/BRMusicWindowController.h"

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
