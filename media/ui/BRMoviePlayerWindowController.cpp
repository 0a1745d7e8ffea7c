/*
 * Makes the video window and passes it lists to play. The first list goes in through the
 * constructor and later ones through showList, with window() called before either use.
 */
#include "media/ui/BRMoviePlayerWindowController.h"

BRMoviePlayerWindowController::BRMoviePlayerWindowController(const Models& movies, int64_t index)
    : BRPlayerWindowController(Kind::Movie, movies, index) {}

BRMoviePlayerWindowController* BRMoviePlayerWindowController::initWithMovies(const Models& movies,
                                                                             int64_t index) {
    auto* controller = new BRMoviePlayerWindowController(movies, index);
    // Called once construction is over, so virtual calls made from it reach this class's
    // overrides.
    controller->window();
    return controller;
}

BRPlayerContent* BRMoviePlayerWindowController::makeContent() {
    return Gtk::make_managed<BRMoviePlayerView>();
}

BRMoviePlayerView& BRMoviePlayerWindowController::playerVC() {
    // The cast holds because makeContent makes this type.
    return static_cast<BRMoviePlayerView&>(content());
}

void BRMoviePlayerWindowController::playMovies(const Models& movies, int64_t index) {
    window();
    showList(movies, index);
}

void BRMoviePlayerWindowController::windowDidResize() {
    BRPlayerWindowController::windowDidResize();
    content().windowSizeChanged();
}
