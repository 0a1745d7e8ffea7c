// The music window: made with its list and start index, set up when the window is first asked
// for; a later list goes to playMusics. Its overlay hides the bars after 1 s and never the cursor.
#pragma once

#include "media/ui/BRPlayerWindowController.h"

class BRMusicWindowController : public BRPlayerWindowController {
  public:
    // Ends itself when its window closes.
    static BRMusicWindowController* initWithMusics(const Models& musics, int64_t index);
    void playMusics(const Models& musics, int64_t index);

    const Models& myMusics() const { return list_; }
    int64_t playIndex() const { return playIndex_; }

  protected:
    BRMusicWindowController(const Models& musics, int64_t index);
    BRPlayerContent* makeContent() override;
};
