// The video window: made with its list and start index and set up at once; a later list goes to
// playMovies. Size changes reach the content as windowSizeChanged.
#pragma once

#include "media/ui/BRPlayerWindowController.h"

class BRMoviePlayerWindowController : public BRPlayerWindowController {
  public:
    // Ends itself when its window closes.
    static BRMoviePlayerWindowController* initWithMovies(const Models& movies, int64_t index);
    void playMovies(const Models& movies, int64_t index);

    const Models& myMovies() const { return list_; }
    int64_t playIndex() const { return playIndex_; }

  protected:
    BRMoviePlayerWindowController(const Models& movies, int64_t index);
    void windowDidResize() override;
};
