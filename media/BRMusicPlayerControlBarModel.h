// The rules of the music window's control bar, apart from the toolkit: the looks of its play,
// play-mode and volume buttons, the elapsed and total time texts and the progress value, and what
// the progress slider's two callbacks do. The widget (BRMusicPlayerControlBar) shows what this
// holds and feeds the slider's values in. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class BRAudioEngine;

class BRMusicPlayerControlBarModel {
  public:
    // An image name (all three looks of a button) and the localisation key of its tool tip.
    struct ButtonLook {
        std::string image;
        std::string toolTipKey;
        bool operator==(const ButtonLook&) const = default;
    };

    // The player's callbacks; each optional.
    std::function<void()> playOrPauseBlock;
    std::function<void(BRMusicPlayerControlBarModel& bar, double fraction)>
        playProgressChangedBlock;
    // The engine the times are read from, or nullptr.
    std::function<BRAudioEngine*()> readMediaInfoBlock;
    std::function<void()> proviousMusicBlock;
    std::function<void()> nextMusicBlock;
    std::function<void()> showMusicListBlock;
    std::function<void()> clickVolumeBlock;
    std::function<void(BRMusicPlayerControlBarModel& bar)> playModelChangeBlock;

    // The widget: whether the user is dragging the progress slider, and what to redraw.
    std::function<bool()> isDragging;
    std::function<void()> changed;

    // Modes 0, 1 and 2 set the play-mode button; any other value changes nothing.
    void updatePlayModel(int64_t mode);
    void updatePlayerState(bool playing);
    void updateVolumeState(bool audible);
    // True resets the times to "00:00" and the progress to 0; false reads them from the engine.
    void updateMediaProgressIsEnd(bool end);

    // The time text of a number of milliseconds, to the nearest second (halves away from zero):
    // "00:SS", "MM:SS", or "HH:MM:SS" above 59:59.
    static std::string timeStr(double milliseconds);

    // The progress slider: the user let go at `value` (0 to 100), or drags it at `value`.
    void progressValueChanged(double value);
    void progressDragging(double value);

    // The buttons' actions.
    void controlPlayAction() { call(playOrPauseBlock); }
    void previousAction() { call(proviousMusicBlock); }
    void nextAction() { call(nextMusicBlock); }
    void volumeAction() { call(clickVolumeBlock); }
    void playListAction() { call(showMusicListBlock); }
    void playModeAction() {
        if (playModelChangeBlock) playModelChangeBlock(*this);
    }

    const std::optional<ButtonLook>& playModeLook() const { return playModeLook_; }
    const ButtonLook& playLook() const { return playLook_; }
    const std::string& volumeImage() const { return volumeImage_; }
    const std::string& totalTimeText() const { return totalTimeText_; }
    const std::string& currentTimeText() const { return currentTimeText_; }
    int64_t progressValue() const { return progressValue_; }

  private:
    static void call(const std::function<void()>& block) {
        if (block) block();
    }
    bool dragging() const { return isDragging && isDragging(); }
    void notify() {
        if (changed) changed();
    }

    // Until a mode is set the button keeps the look it was made with.
    std::optional<ButtonLook> playModeLook_;
    // The play button shows "pause" until the state is known.
    ButtonLook playLook_{"music_stop", ""};
    std::string volumeImage_ = "music_volume";
    std::string totalTimeText_ = "00:00";
    std::string currentTimeText_ = "00:00";
    int64_t progressValue_ = 0;
};
