// The video player's overlays over the picture: the loading view (a spinner and its text, 36
// high, rounded, black at 0.6), the error view (a text and the replay button, 290 x 76) and the
// bottom toast (a text, or the resume toast's text with its "play from start" button).
#pragma once

#include "shell/ui/ZMHoverTitleBtn.h"

#include <gtkmm/box.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>

class BRMovieLoadingView : public Gtk::Box {
  public:
    BRMovieLoadingView();
    void setText(const std::string& text) { label_.set_text(text); }
    std::string text() const { return label_.get_text(); }

  private:
    Gtk::Spinner spinner_;
    Gtk::Label label_;
};

class BRMoviePlayErrorView : public Gtk::Fixed {
  public:
    // `replay` runs on the replay button's action.
    BRMoviePlayErrorView(Liveness::Token target, std::function<void()> replay);
    ZMHoverTitleBtn& replayButton() { return *button_; }

  private:
    ZMHoverTitleBtn* button_ = nullptr;
};

class BRMovieBottomToast : public Gtk::Box {
  public:
    // `playFromHead` runs on the resume toast's button.
    BRMovieBottomToast(Liveness::Token target, std::function<void()> playFromHead);
    // Shows `text` in the contents of the kind, rebuilt only when the kind changes.
    void show(int64_t kind, const std::string& text);
    int64_t kind() const { return kind_; }
    std::string text() const { return label_ ? std::string(label_->get_text()) : std::string(); }
    ZMHoverTitleBtn* playStartButton() const { return button_; }

  private:
    Liveness::Token target_;
    std::function<void()> playFromHead_;
    int64_t kind_ = -1;
    Gtk::Label* label_ = nullptr;
    ZMHoverTitleBtn* button_ = nullptr;
};
