// The music window: made with its list and start index, set up when the window is first asked
// for; a later list goes to playMusics. Its content is the music player (BRMusicControllerView)
// with the overlay view over it and its own title in the window's title bar; closing the window
// lets go of the engine and of the player, and ends the controller with its window.
#pragma once

#include "media/ui/BRPlayerWindowController.h"

class BRMusicControllerView;
class BRMusicPlayerContent;

class BRMusicWindowController : public BRPlayerWindowController {
  public:
    // Ends itself when its window closes.
    static BRMusicWindowController* initWithMusics(const Models& musics, int64_t index);
    ~BRMusicWindowController() override;
    void playMusics(const Models& musics, int64_t index);

    const Models& myMusics() const { return list_; }
    int64_t playIndex() const { return playIndex_; }
    // The player while the window is open.
    BRMusicControllerView* musicCtr();

  protected:
    BRMusicWindowController(const Models& musics, int64_t index);
    BRPlayerContent* makeContent() override;

  private:
    BRMusicPlayerContent* music_ = nullptr;
};
