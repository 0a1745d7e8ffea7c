// What the video player shows, as its controller drives it: the overlays (loading view, error
// view, bottom toasts, centre button, the video itself), the title and control bars, the three
// popups, the overlay event view and the window. The window's user interface implements it;
// tests record the calls.
//
// Texts reach it localised. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BRMoviePlayerViews {
  public:
    enum class Popup { Volume, Speed, Resolution };
    // Toast kinds: the resume toast (its text and a button that starts the video over), and a
    // plain text toast.
    static constexpr int64_t kResumeToast = 0;
    static constexpr int64_t kPlainToast = 1;

    virtual ~BRMoviePlayerViews() = default;

    // --- Overlays ---------------------------------------------------------------------------
    virtual void showLoadingView(const std::string& text) = 0;
    virtual void hideLoadingView() = 0;
    virtual bool hasPlayErrorView() const = 0;
    virtual void showPlayErrorView() = 0;
    virtual void removePlayErrorView() = 0;
    // Shows a toast of the kind (replacing the text of one of the same kind).
    virtual void showBottomToast(int64_t kind, const std::string& text) = 0;
    // Fades the toast out and removes it.
    virtual void hideBottomToast() = 0;
    virtual void setCenterButtonHidden(bool hidden) = 0;
    // The holder of the video picture.
    virtual void setHolderHidden(bool hidden) = 0;
    // Puts the process-wide video view into this player's holder / takes it out again.
    virtual void attachVideoView() = 0;
    virtual void detachVideoView() = 0;

    // --- Bars -------------------------------------------------------------------------------
    virtual void setTitleStr(const std::string& title) = 0;
    // Refreshes the time labels and the progress slider (zeros when `ended`).
    virtual void setMediaProgressIsEnd(bool ended) = 0;
    virtual void updateResolutionWithTitle(const std::string& title) = 0;
    // True shows the pause image (the video plays).
    virtual void changePlayOrPauseImage(bool playing) = 0;
    virtual void updateVolumeState(bool audible) = 0;
    virtual void playEnd(bool ended) = 0;

    // --- Popups -----------------------------------------------------------------------------
    virtual bool isPopupShown(Popup popup) const = 0;
    virtual void showPopup(Popup popup) = 0;
    virtual void hidePopup(Popup popup) = 0;
    virtual void updatePlaySpeedTitle(int64_t index) = 0;
    // The volume popup's slider and label, from a fraction 0 to 1.
    virtual void updateVolumeProgress(double fraction) = 0;
    // Rebuilds the resolution popup's rows; the row of `current` is marked as the current one
    // (the original's row when `current` is not offered).
    virtual void resetSubViewWithSupportResolution(const std::vector<int64_t>& types,
                                                   int64_t current) = 0;

    // --- Overlay event view and window ------------------------------------------------------
    virtual void installMonitor() = 0;
    virtual void removeMonitor() = 0;
    virtual void resetListen() = 0;
    virtual void toggleFullScreen() = 0;
    // Whether the player's window is the key (focused) window.
    virtual bool isKeyWindow() const = 0;
};
