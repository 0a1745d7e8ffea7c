#include "media/ui/BRMoviePlayerWindowController.h"

BRMoviePlayerWindowController::BRMoviePlayerWindowController(const Models& movies, int64_t index)
    : BRPlayerWindowController(Kind::Movie, movies, index) {}

BRMoviePlayerWindowController* BRMoviePlayerWindowController::initWithMovies(const Models& movies,
                                                                             int64_t index) {
    if (auto* parked = dynamic_cast<BRMoviePlayerWindowController*>(takeParked(Kind::Movie))) {
        parked->reopen(movies, index);
        return parked;
    }
    auto* controller = new BRMoviePlayerWindowController(movies, index);
    controller->window();
    return controller;
}

void BRMoviePlayerWindowController::playMovies(const Models& movies, int64_t index) {
    window();
    showList(movies, index);
}

void BRMoviePlayerWindowController::windowDidResize() {
    BRPlayerWindowController::windowDidResize();
    content().windowSizeChanged();
}
