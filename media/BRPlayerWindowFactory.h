// What file viewing needs of the player windows, which live in the user interface: make a video
// or music window for a list, hand an open one a new list, bring one to the front, close one.
//
// The user interface installs its factory at start-up (tests install fakes). The windows are
// registered with the shell (ShellServices::setPlayerWindow) by file viewing and forget their
// registration themselves when they close.
#pragma once

#include "media/BRFileModel.h"
#include "services/ShellServices.h"

#include <cstdint>
#include <memory>
#include <vector>

class BRPlayerWindowFactory {
  public:
    using WindowHandle = ShellServices::WindowHandle;
    using Models = std::vector<BRFileModel>;

    virtual ~BRPlayerWindowFactory() = default;

    virtual WindowHandle makeMovieWindow(const Models& movies, int64_t index) = 0;
    virtual WindowHandle makeMusicWindow(const Models& musics, int64_t index) = 0;
    // Gives an open window of that kind a new list, starting at `index`.
    virtual void playMovies(WindowHandle window, const Models& movies, int64_t index) = 0;
    virtual void playMusics(WindowHandle window, const Models& musics, int64_t index) = 0;
    virtual void presentWindow(WindowHandle window) = 0;
    virtual void closeWindow(WindowHandle window) = 0;

    // The installed factory, nullptr when none.
    static std::shared_ptr<BRPlayerWindowFactory> shared();
    static void setShared(std::shared_ptr<BRPlayerWindowFactory> factory);
};
