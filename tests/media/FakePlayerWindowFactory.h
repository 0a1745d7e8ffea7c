// Player windows for headless tests: each window is a token; closing one forgets its registration
// with the shell, as the real windows do.
#pragma once

#include "media/BRPlayerWindowFactory.h"
#include "services/ShellServices.h"

#include <memory>
#include <string>
#include <vector>

// Records what the code under test asks of its player windows instead of drawing them. A make call
// appends a Window and returns its address as the handle; play, present and close cast that handle
// back and change the same record, so a test reads the outcome from `windows`. Closing also
// consults the shell given to the constructor, so it has to be the same shell the code under test
// registers its windows with.
class FakePlayerWindowFactory : public BRPlayerWindowFactory {
  public:
    struct Window {
        ShellServices::PlayerWindowKind kind;
        Models list;
        int64_t index = 0;
        bool open = true;
        int presented = 0;
        int lists = 1;  // lists received, the first one included
    };

    explicit FakePlayerWindowFactory(std::shared_ptr<ShellServices> shell) : shell_(shell) {}

    // Held by pointer so that a handle stays valid when the vector grows. Closed windows stay in
    // the list as well; clearing it destroys them, and any registration still pointing at one has
    // to go too.
    std::vector<std::unique_ptr<Window>> windows;

    WindowHandle makeMovieWindow(const Models& movies, int64_t index) override {
        return make(ShellServices::PlayerWindowKind::Movie, movies, index);
    }
    WindowHandle makeMusicWindow(const Models& musics, int64_t index) override {
        return make(ShellServices::PlayerWindowKind::Music, musics, index);
    }
    void playMovies(WindowHandle window, const Models& movies, int64_t index) override {
        replace(window, movies, index);
    }
    void playMusics(WindowHandle window, const Models& musics, int64_t index) override {
        replace(window, musics, index);
    }
    void presentWindow(WindowHandle window) override { ++static_cast<Window*>(window)->presented; }
    void closeWindow(WindowHandle window) override {
        auto* w = static_cast<Window*>(window);
        w->open = false;
        // Closing a window that is no longer the registered one must not drop the registration of
        // its successor.
        if (shell_->playerWindow(w->kind) == window) shell_->setPlayerWindow(w->kind, nullptr);
    }

  private:
    WindowHandle make(ShellServices::PlayerWindowKind kind, const Models& list, int64_t index) {
        windows.push_back(std::make_unique<Window>(Window{kind, list, index}));
        return windows.back().get();
    }
    static void replace(WindowHandle window, const Models& list, int64_t index) {
        auto* w = static_cast<Window*>(window);
        w->list = list;
        w->index = index;
        ++w->lists;
    }
    std::shared_ptr<ShellServices> shell_;
};
