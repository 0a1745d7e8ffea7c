// The player windows of the user interface, as file viewing asks for them. install() puts the
// factory in place for the running program, with the video engine on libvlc.
#pragma once

#include "media/BRPlayerWindowFactory.h"

class BRGtkPlayerWindowFactory : public BRPlayerWindowFactory {
  public:
    static void install();

    WindowHandle makeMovieWindow(const Models& movies, int64_t index) override;
    WindowHandle makeMusicWindow(const Models& musics, int64_t index) override;
    void playMovies(WindowHandle window, const Models& movies, int64_t index) override;
    void playMusics(WindowHandle window, const Models& musics, int64_t index) override;
    void presentWindow(WindowHandle window) override;
    void closeWindow(WindowHandle window) override;
};
