/*
 * Measures idle time as the distance between the clock and latestTime_, and asks the player to
 * hide its bars and cursor once that grows too long. Pointer moves, clicks outside the control
 * band and arrow keys renew latestTime_, while a tick about once a second does the comparing. The
 * begin notification starts the chain of ticks, and the end notification lets it stop at its next
 * tick.
 */
#include "media/BRListenMouseModel.h"

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "services/ZMNotificationNames.h"

namespace {

double now() {
    return dispatch::clock().wallTime();
}

// Runs at once on the main thread, else posts there.
void onMain(dispatch::Task fn) {
    if (dispatch::isMainThread()) return fn();
    dispatch::main(std::move(fn));
}

}  // namespace

std::shared_ptr<BRListenMouseModel> BRListenMouseModel::create() {
    std::shared_ptr<BRListenMouseModel> model(new BRListenMouseModel());
    // Observing has to wait until a shared_ptr owns the model: inside the constructor
    // weak_from_this() would still be empty.
    model->observe();
    return model;
}

BRListenMouseModel::BRListenMouseModel() = default;

BRListenMouseModel::~BRListenMouseModel() {
    NotificationCenter::defaultCenter().removeObserver(beginObserver_);
    NotificationCenter::defaultCenter().removeObserver(endObserver_);
    if (nextTick_) nextTick_->cancel();
}

void BRListenMouseModel::observe() {
    std::weak_ptr<BRListenMouseModel> weak = weak_from_this();
    beginObserver_ = NotificationCenter::defaultCenter().addObserver(
        kMediaPlayerBeginNotification, [weak](const NotificationCenter::Object&) {
            onMain([weak] {
                // The task may run after the model is gone, so it locks the weak pointer here,
                // when it runs.
                if (auto self = weak.lock()) self->mediaPlayerBegan();
            });
        });
    endObserver_ = NotificationCenter::defaultCenter().addObserver(
        kMediaPlayerEndNotification, [weak](const NotificationCenter::Object&) {
            onMain([weak] {
                if (auto self = weak.lock()) self->mediaPlayerEnded();
            });
        });
}

void BRListenMouseModel::startListenForMusicWindow() {
    // No idle time exceeds this limit, so tick() never hides the cursor.
    hideCursorTime_ = std::numeric_limits<uint64_t>::max();
    hideBarTime_ = 1;
}

void BRListenMouseModel::resetListen() {
    latestTime_ = now();
}

void BRListenMouseModel::cursorHidden(bool hidden) {
    if (cursorHidden_ == hidden) return;
    cursorHidden_ = hidden;
    if (setCursorHidden) setCursorHidden(hidden);
}

void BRListenMouseModel::showBarCallback() {
    cursorHidden(false);
    // After the end the cursor still comes back, but the bars stay as they are.
    if (isEnd_) return;
    latestTime_ = now();
    if (showBarBlock) showBarBlock();
}

void BRListenMouseModel::mouseEntered() {
    isCursorIn_ = true;
    showBarCallback();
}

void BRListenMouseModel::mouseExited() {
    isCursorIn_ = false;
    cursorHidden(false);
}

void BRListenMouseModel::mouseMoved() {
    showBarCallback();
}

bool BRListenMouseModel::mouseDown(double x, double y, double windowWidth, int clickCount) {
    // In a window 1000 wide the band runs from 274 to 726; its edges count as outside.
    const double left = (windowWidth - kBandWidth) / 2.0;
    const bool inBand = left < x && x < left + kBandWidth && kBandBottom < y && y < kBandTop;
    if (inBand) return false;
    if (clickCount == 2) {
        if (doubleClicked) doubleClicked();
        return true;
    }
    if (clickCount == 1) {
        showBarCallback();
        if (oneClicked) oneClicked();
        return true;
    }
    return false;
}

bool BRListenMouseModel::keyDown(uint16_t keyCode) {
    if (!monitorInstalled_ || !keyDownBlock) return false;
    // The arrows renew the idle count even when the block then declines the key.
    if (keyCode == kKeyLeft || keyCode == kKeyRight) latestTime_ = now();
    return keyDownBlock(keyCode);
}

void BRListenMouseModel::mediaPlayerBegan() {
    isEnd_ = false;
    ensureTimer();
}

void BRListenMouseModel::mediaPlayerEnded() {
    isEnd_ = true;
    cursorHidden(false);
}

void BRListenMouseModel::ensureTimer() {
    // A begin that arrives before the last tick after an end joins the running chain, so two
    // chains never run side by side.
    if (timerRunning_) return;
    timerRunning_ = true;
    tick();
}

void BRListenMouseModel::tick() {
    // Renewing the time before the two checks keeps the bars up while the pointer rests on the
    // controls.
    if (pointerOnControls && pointerOnControls()) latestTime_ = now();
    // This fires again on each tick while idle lasts, so hideBarBlock must cope with bars that are
    // already hidden.
    if (now() - latestTime_ > static_cast<double>(hideBarTime_) && hideBarBlock) hideBarBlock();
    if (now() - latestTime_ > static_cast<double>(hideCursorTime_) && isCursorIn_)
        cursorHidden(true);
    if (isEnd_) {
        timerRunning_ = false;
        nextTick_.reset();
        return;
    }
    std::weak_ptr<BRListenMouseModel> weak = weak_from_this();
    nextTick_ = dispatch::after(1.0, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}
