// The music window's title bar, apart from the toolkit: the title text and its leading inset
// (83 points beside the window buttons, 20 in full screen). Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

class BRMusicPlayerTitleBarModel {
  public:
    static constexpr int kLeadingInset = 83;
    static constexpr int kFullScreenLeadingInset = 20;

    std::function<void()> changed;

    // None shows an empty title.
    void updateTitleWithString(const std::optional<std::string>& title) {
        title_ = title.value_or(std::string());
        notify();
    }
    void enterFullScreen() {
        leadingInset_ = kFullScreenLeadingInset;
        notify();
    }
    void existFullScreen() {
        leadingInset_ = kLeadingInset;
        notify();
    }

    const std::string& title() const { return title_; }
    int leadingInset() const { return leadingInset_; }

  private:
    void notify() {
        if (changed) changed();
    }
    std::string title_;
    int leadingInset_ = kLeadingInset;
};
