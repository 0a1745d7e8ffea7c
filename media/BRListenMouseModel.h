// The timing and hit rules of the players' overlay view, kept apart from the toolkit: what
// counts as activity, when the bars and the cursor hide, which clicks the view takes, and which
// keys restart the idle count. The view feeds it events; time comes from dispatch::clock(), so
// tests drive it with a manual clock.
//
// Main thread only. It observes "MediaPlayerBegin" and "MediaPlayerEnd" from any sender.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace dispatch {
class DelayedCall;
}

class BRListenMouseModel : public std::enable_shared_from_this<BRListenMouseModel> {
  public:
    // Key codes the players understand (the arrows restart the idle count).
    enum KeyCode : uint16_t {
        kKeyReturn = 36,
        kKeySpace = 49,
        kKeyEscape = 53,
        kKeyLeft = 123,
        kKeyRight = 124,
        kKeyDown = 125,
        kKeyUp = 126,
    };
    // The band of the control bar: 452 wide, centred, between 45 and 108 above the bottom edge.
    static constexpr double kBandWidth = 452.0;
    static constexpr double kBandBottom = 45.0;
    static constexpr double kBandTop = 108.0;

    static std::shared_ptr<BRListenMouseModel> create();
    ~BRListenMouseModel();

    // Callbacks of the player; each optional.
    std::function<bool(uint16_t keyCode)> keyDownBlock;
    std::function<void()> hideBarBlock;
    std::function<void()> showBarBlock;
    std::function<void()> doubleClicked;
    std::function<void()> oneClicked;
    // How the view hides and shows the cursor.
    std::function<void(bool hidden)> setCursorHidden;
    // Whether the pointer rests on the player's own controls (its bars or an open popup): the
    // bars stay for as long as it does, as after any other activity.
    std::function<bool()> pointerOnControls;

    // The music window hides its bars after 1 s and never hides the cursor.
    void startListenForMusicWindow();
    // Starts the idle count again without showing anything.
    void resetListen();
    // Shows the cursor and, unless playback ended, records activity and asks for the bars.
    void showBarCallback();

    void mouseEntered();
    void mouseExited();
    void mouseMoved();
    // A press at (x, y) in window coordinates with the origin at the bottom left. True when the
    // view took it; false when it goes on to the controls beneath.
    bool mouseDown(double x, double y, double windowWidth, int clickCount);
    // True when the key was consumed.
    bool keyDown(uint16_t keyCode);

    void mediaPlayerBegan();
    void mediaPlayerEnded();
    // Stops listening for keys (the view removes its key monitor).
    void removeMonitor() { monitorInstalled_ = false; }
    void restoreMonitor() { monitorInstalled_ = true; }
    bool monitorInstalled() const { return monitorInstalled_; }

    double latestTime() const { return latestTime_; }
    bool isEnd() const { return isEnd_; }
    bool isCursorIn() const { return isCursorIn_; }
    bool isCursorHidden() const { return cursorHidden_; }
    bool timerRunning() const { return timerRunning_; }
    uint64_t hideBarTime() const { return hideBarTime_; }
    uint64_t hideCursorTime() const { return hideCursorTime_; }

  private:
    BRListenMouseModel();
    void observe();
    void ensureTimer();
    void tick();
    void cursorHidden(bool hidden);

    double latestTime_ = 0;
    bool isCursorIn_ = false;
    bool isEnd_ = false;
    bool cursorHidden_ = false;
    bool monitorInstalled_ = true;
    bool timerRunning_ = false;
    uint64_t hideBarTime_ = 2;
    uint64_t hideCursorTime_ = 6;
    std::shared_ptr<dispatch::DelayedCall> nextTick_;
    uint64_t beginObserver_ = 0;
    uint64_t endObserver_ = 0;
};
