// The music window: made with its list and start index, set up when the window is first asked
// for; a later list goes to playMusics. Its content is the music player (BRMusicControllerView),
// made anew for each opening: closing the window lets go of the engine and of the player.
#pragma once

#include "media/ui/BRPlayerWindowController.h"

class BRMusicControllerView;

class BRMusicWindowController : public BRPlayerWindowController {
  public:
    // Ends itself when its window closes.
    static BRMusicWindowController* initWithMusics(const Models& musics, int64_t index);
    ~BRMusicWindowController() override;
    void playMusics(const Models& musics, int64_t index);

    const Models& myMusics() const { return list_; }
    int64_t playIndex() const { return playIndex_; }
    // The player while the window is open; nullptr once it closed.
    BRMusicControllerView* musicCtr();

  protected:
    BRMusicWindowController(const Models& musics, int64_t index);
    Gtk::Widget* makeContentView() override;
    void contentShowList(const Models& list, int64_t index) override;
    void contentFullScreen(bool fullScreen) override;
    void contentWillClose() override;

  private:
    // The player made since the last list was handed over, which has not had a list yet.
    bool fresh_ = false;
};
