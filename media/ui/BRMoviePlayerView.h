// The video window's content: the picture, the overlay event view, the centre button, the
// overlays, the title and control bars and the three popups, placed by frame over the picture
// as the player's geometry says, and the player itself (BRMoviePlayerController), which drives
// them through BRMoviePlayerViews.
#pragma once

#include "media/BRMoviePlayerController.h"
#include "media/BRMoviePlayerViews.h"
#include "media/ui/BRListenMouseView.h"
#include "media/ui/BRMovieOverlays.h"
#include "media/ui/BRMoviePlaySpeedBar.h"
#include "media/ui/BRMovieResolutionBar.h"
#include "media/ui/BRMovieVolumeBar.h"
#include "media/ui/BRPlayerAnimation.h"
#include "media/ui/BRPlayerContent.h"
#include "media/ui/BRPlayerControlBar.h"
#include "media/ui/BRPlayerTitleBar.h"
#include "shell/ui/ZMHoverImgBtn.h"

#include <gtkmm/box.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <vector>

class BRMoviePlayerView : public Gtk::Overlay, public BRMoviePlayerViews, public BRPlayerContent {
  public:
    static constexpr double kToastFadeSeconds = 0.25;
    static constexpr double kToastFadeAlpha = 0.25;

    BRMoviePlayerView();
    ~BRMoviePlayerView() override;

    BRMoviePlayerController& controller() { return *controller_; }
    BRPlayerTitleBar& titleBar() { return *titleBar_; }
    BRPlayerControlBar& controlBar() { return *controlBar_; }
    BRMovieVolumeBar& volumeBar() { return *volumeBar_; }
    BRMoviePlaySpeedBar& speedBar() { return *speedBar_; }
    BRMovieResolutionBar& resolutionBar() { return *resolutionBar_; }
    ZMHoverImgBtn& centerStartBtn() { return *centerStartBtn_; }
    // The loading and error views while they show, else nullptr.
    BRMovieLoadingView* loadingView() const { return loading_->get_visible() ? loading_ : nullptr; }
    BRMoviePlayErrorView* playErrorView() const {
        return errorView_->get_visible() ? errorView_ : nullptr;
    }
    BRMovieBottomToast& bottomToast() { return *toast_; }
    bool toastOnScreen() const { return toast_->get_visible(); }
    // Where a child lies now, in the view's coordinates (top-left origin).
    Gdk::Rectangle frameOf(Gtk::Widget& child);

    // --- BRPlayerContent ----------------------------------------------------------------------
    Gtk::Widget& widget() override { return *this; }
    BRListenMouseView* listenMouseView() override { return listenView_; }
    bool drawsTitleBar() const override { return true; }
    void setWindowButtonsTop(int top) override { titleBar_->setWindowButtonsTop(top); }
    int windowButtonsTop() const override { return titleBar_->windowButtonsTop(); }
    void play(const Models& list, int64_t index) override;
    std::string currentName() const override;
    void windowEnterFullScreen() override;
    void windowExistFullScreen() override;
    void windowSizeChanged() override;
    void windowWillClose() override;

    // --- BRMoviePlayerViews -----------------------------------------------------------------
    void showLoadingView(const std::string& text) override;
    void hideLoadingView() override;
    bool hasPlayErrorView() const override { return errorView_->get_visible(); }
    void showPlayErrorView() override;
    void removePlayErrorView() override;
    void showBottomToast(int64_t kind, const std::string& text) override;
    void hideBottomToast() override;
    void setCenterButtonHidden(bool hidden) override;
    void setHolderHidden(bool hidden) override;
    void attachVideoView() override;
    void detachVideoView() override;
    void setTitleStr(const std::string& title) override;
    void setMediaProgressIsEnd(bool ended) override;
    void updateResolutionWithTitle(const std::string& title) override;
    void changePlayOrPauseImage(bool playing) override;
    void updateVolumeState(bool audible) override;
    void playEnd(bool ended) override;
    bool isPopupShown(Popup popup) const override;
    // A popup's frame beside the control bar (bottom-left origin).
    ZMRect popupFrame(Popup kind) const;
    void showPopup(Popup popup) override;
    void hidePopup(Popup popup) override;
    void updatePlaySpeedTitle(int64_t index) override;
    void updateVolumeProgress(double fraction) override;
    void resetSubViewWithSupportResolution(const std::vector<int64_t>& types,
                                           int64_t current) override;
    void installMonitor() override;
    void removeMonitor() override;
    void resetListen() override;
    void toggleFullScreen() override;
    bool isKeyWindow() const override;

    // The bars' slides.
    void showBars();
    void hideBars();
    bool barsHidden() const { return controlBar_->slide().isHidden; }

  private:
    void loadPlayTitleBar();
    void loadControlBar();
    void loadListenViewEvent();
    void loadPopups();
    // Notes when the pointer is over `control` (a bar or a popup).
    void watchPointer(Gtk::Widget& control);
    bool pointerOnControls() const;
    bool placeChild(Gtk::Widget* child, Gdk::Rectangle& frame);
    // The control bar's frame at rest, bottom-left origin.
    ZMRect controlBarFrame() const;
    BRMoviePopup* popup(Popup kind) const;
    void singleClicked();
    Gtk::Window* window() const;

    std::unique_ptr<BRMoviePlayerController> controller_;
    Gtk::Box holder_;
    BRListenMouseView* listenView_ = nullptr;
    ZMHoverImgBtn* centerStartBtn_ = nullptr;
    BRMovieLoadingView* loading_ = nullptr;
    BRMoviePlayErrorView* errorView_ = nullptr;
    BRMovieBottomToast* toast_ = nullptr;
    BRPlayerTitleBar* titleBar_ = nullptr;
    BRPlayerControlBar* controlBar_ = nullptr;
    BRMovieVolumeBar* volumeBar_ = nullptr;
    BRMoviePlaySpeedBar* speedBar_ = nullptr;
    BRMovieResolutionBar* resolutionBar_ = nullptr;
    std::vector<Glib::RefPtr<Gtk::EventControllerMotion>> pointerWatches_;
    // How far each bar has slid out: 0 in place, 1 out of sight.
    double titleOffset_ = 0;
    double barOffset_ = 0;
    BRPlayerAnimation titleSlide_{*this};
    BRPlayerAnimation barSlide_{*this};
    BRPlayerAnimation toastFade_{*this};
    bool appeared_ = false;
    bool closed_ = false;
    Liveness liveness_;
};
