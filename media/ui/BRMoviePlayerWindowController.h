// The video window: made with its list and start index and set up at once; a later list goes to
// playMovies. Its content is the video player (BRMoviePlayerView); size changes reach it as
// windowSizeChanged.
#pragma once

#include "media/ui/BRMoviePlayerView.h"
#include "media/ui/BRPlayerWindowController.h"

class BRMoviePlayerWindowController : public BRPlayerWindowController {
  public:
    // Ends itself when its window closes.
    static BRMoviePlayerWindowController* initWithMovies(const Models& movies, int64_t index);
    void playMovies(const Models& movies, int64_t index);

    const Models& myMovies() const { return list_; }
    int64_t playIndex() const { return playIndex_; }
    BRMoviePlayerView& playerVC();

  protected:
    BRMoviePlayerWindowController(const Models& movies, int64_t index);
    BRPlayerContent* makeContent() override;
    void windowDidResize() override;
};
