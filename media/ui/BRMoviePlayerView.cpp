/*
 * Stacks the picture holder, the mouse layer, the centre button, the status overlays, the bars and
 * the popups in one Gtk::Overlay, and places all but the holder by computed frames. The
 * constructor makes what lies under the bars; the first map adds the bars and popups and then
 * tells the controller that the view has appeared. Input goes from the widgets' callbacks to the
 * controller, which drives the view through its overrides. Slides and popups do not move widgets
 * themselves: they queue an allocation, and placeChild reads the state of that moment. Bar and
 * popup pointers are null until the first map.
 */
#include "media/ui/BRMoviePlayerView.h"

#include "media/ui/BRPlayerImages.h"
#include "media/ui/BRVideoFrameView.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/window.h>

#include <cmath>

namespace {

namespace Bars = BRMoviePlayerBars;

// Halves round away from zero: a 72 wide child centred in 1001 starts at 464.5 and lands on 465.
// Position and size are rounded separately, so x 10.4 with width 20.4 ends at 30, not at 31.
Gdk::Rectangle rect(double x, double y, double width, double height) {
    return Gdk::Rectangle(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                          static_cast<int>(std::lround(width)),
                          static_cast<int>(std::lround(height)));
}

// A widget's natural width (at least `minimum`).
int naturalWidth(Gtk::Widget& widget, int minimum) {
    // The -1 asks for the width with no height given. The minimum and the baselines are filled in
    // because measure needs somewhere to put them; only the natural width is used.
    int min = 0, natural = 0, minBaseline = 0, naturalBaseline = 0;
    widget.measure(Gtk::Orientation::HORIZONTAL, -1, min, natural, minBaseline, naturalBaseline);
    return std::max(natural, minimum);
}

}  // namespace

// The controller gets the view while the members declared after controller_ are still
// unconstructed, so its own constructor must not call back into the view.
BRMoviePlayerView::BRMoviePlayerView()
    : controller_(std::make_unique<BRMoviePlayerController>(*this)) {
    add_css_class("movie-player-view");
    set_hexpand(true);
    set_vexpand(true);
    holder_.add_css_class("movie-holder");
    holder_.set_hexpand(true);
    holder_.set_vexpand(true);
    set_child(holder_);

    // Added before the other overlays, so it lies beneath them: a bar or a popup gets the pointer
    // first, which is why pointerOnControls exists.
    listenView_ = Gtk::make_managed<BRListenMouseView>();
    add_overlay(*listenView_);

    centerStartBtn_ = Gtk::make_managed<ZMHoverImgBtn>();
    centerStartBtn_->setTarget(liveness_.token());
    centerStartBtn_->setAction([this](ZMHoverImgBtn&) { controller_->centerBtnAction(); });
    centerStartBtn_->setNormalImage(BRPlayerImages::named("movie_pause"));
    // The same image as the normal one, so pointing at the button does not change its picture.
    centerStartBtn_->setHoverImage(BRPlayerImages::named("movie_pause"));
    centerStartBtn_->setHoverShowBackDesk(false);
    centerStartBtn_->set_tooltip_text(
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("play"));
    centerStartBtn_->set_visible(false);
    add_overlay(*centerStartBtn_);

    // The overlays of the picture lie under the bars, which come later: made now, shown when
    // asked for.
    loading_ = Gtk::make_managed<BRMovieLoadingView>();
    loading_->set_visible(false);
    add_overlay(*loading_);
    errorView_ =
        Gtk::make_managed<BRMoviePlayErrorView>(liveness_.token(), [this] { controller_->play(); });
    errorView_->set_visible(false);
    add_overlay(*errorView_);
    toast_ = Gtk::make_managed<BRMovieBottomToast>(liveness_.token(),
                                                   [this] { controller_->playFromHead(); });
    toast_->set_visible(false);
    add_overlay(*toast_);

    // Connected ahead of the default handler (the false), which would otherwise place the children
    // by their alignment.
    signal_get_child_position().connect(sigc::mem_fun(*this, &BRMoviePlayerView::placeChild),
                                        false);
    // A widget is mapped again each time it is hidden and shown; appeared_ keeps the bars and
    // popups from being made twice.
    signal_map().connect([this] {
        if (appeared_) return;
        appeared_ = true;
        // The view is on screen: bars and popups first, then the player plays.
        loadPlayTitleBar();
        loadControlBar();
        loadListenViewEvent();
        loadPopups();
        controller_->viewDidAppear();
    });
    // Runs within the constructor, before the first map, so whatever it calls on the view meets
    // null bars and popups.
    controller_->viewDidLoad();
}

// Covers a view destroyed without its window having reported the close. closed_ keeps the
// controller from being told twice.
BRMoviePlayerView::~BRMoviePlayerView() {
    if (!closed_) windowWillClose();
}

// Null while the view is in no window, so callers test the result. The const_cast is there because
// get_root has no const form for this use.
Gtk::Window* BRMoviePlayerView::window() const {
    return dynamic_cast<Gtk::Window*>(const_cast<BRMoviePlayerView*>(this)->get_root());
}

// ---------------------------------------------------------------------------------------------
// Set-up

void BRMoviePlayerView::loadPlayTitleBar() {
    titleBar_ = Gtk::make_managed<BRPlayerTitleBar>();
    add_overlay(*titleBar_);
    watchPointer(*titleBar_);
}

void BRMoviePlayerView::loadControlBar() {
    controlBar_ = Gtk::make_managed<BRPlayerControlBar>(
        ZMDeviceManager::shareDeviceManager().supportTranscoder());
    add_overlay(*controlBar_);
    watchPointer(*controlBar_);
    BRMoviePlayerController* c = controller_.get();
    controlBar_->playOrPauseBlock = [c] { c->controlBarPlayOrPause(); };
    controlBar_->resetOutoHideTimerB = [c] { c->controlBarResetAutoHide(); };
    controlBar_->progressChangedBlock = [c](double fraction) {
        c->controlBarProgressChanged(fraction);
    };
    controlBar_->readMediaInfoBlock = [c] { return c->readMediaInfo(); };
    controlBar_->proviousMovieBlock = [c] { c->controlBarPrevious(); };
    controlBar_->nextMovieBlock = [c] { c->controlBarNext(); };
    controlBar_->fullscreenBlock = [c] { c->controlBarFullscreen(); };
    controlBar_->clickVolumeBlock = [c] { c->controlBarClickVolume(); };
    controlBar_->clickSpeedBlock = [c] { c->controlBarClickSpeed(); };
    controlBar_->clickResolutionBlock = [c] { c->controlBarClickResolution(); };
}

void BRMoviePlayerView::loadListenViewEvent() {
    BRListenMouseModel& model = listenView_->model();
    model.showBarBlock = liveness_.guard([this] { showBars(); });
    // The view slides its bars itself and then tells the controller, which does not start this
    // hide.
    model.hideBarBlock = liveness_.guard([this] {
        hideBars();
        controller_->overlayHideBars();
    });
    // This block and pointerOnControls return a value, so they test the token themselves and
    // answer false once the view is gone.
    model.keyDownBlock = [this, token = liveness_.token()](uint16_t keyCode) {
        return !token.expired() && controller_->listenedKeyDownEvent(keyCode);
    };
    model.doubleClicked = liveness_.guard([this] { toggleFullScreen(); });
    model.pointerOnControls = [this, token = liveness_.token()] {
        return !token.expired() && pointerOnControls();
    };
    model.oneClicked = liveness_.guard([this] { singleClicked(); });
}

void BRMoviePlayerView::watchPointer(Gtk::Widget& control) {
    // No signal is connected: the controller is kept only so that pointerOnControls can ask it
    // later where the pointer is.
    auto motion = Gtk::EventControllerMotion::create();
    control.add_controller(motion);
    pointerWatches_.push_back(motion);
}

bool BRMoviePlayerView::pointerOnControls() const {
    // The bars' and popups' own watches: the overlay view beneath them sees none of it.
    for (const auto& motion : pointerWatches_) {
        Gtk::Widget* control = motion->get_widget();
        // A control that is not visible does not count, whatever its watch says. A popup still
        // fading out is visible and so does count.
        if (control && control->get_visible() && motion->contains_pointer()) return true;
    }
    return false;
}

void BRMoviePlayerView::loadPopups() {
    volumeBar_ = Gtk::make_managed<BRMovieVolumeBar>();
    speedBar_ = Gtk::make_managed<BRMoviePlaySpeedBar>();
    resolutionBar_ = Gtk::make_managed<BRMovieResolutionBar>();
    // The casts give the list one element type; three different pointer types would not deduce.
    for (BRMoviePopup* popup :
         {static_cast<BRMoviePopup*>(volumeBar_), static_cast<BRMoviePopup*>(speedBar_),
          static_cast<BRMoviePopup*>(resolutionBar_)}) {
        add_overlay(*popup);
        watchPointer(*popup);
    }
    // A toast comes over the bars and the popups, so an open popup never hides its text.
    toast_->insert_at_end(*this);
    BRMoviePlayerController* c = controller_.get();
    volumeBar_->volumeProgressChangedBlock = [c](double value) { c->volumeProgressChanged(value); };
    volumeBar_->resetOutoHideTimerB = [this] { resetListen(); };
    speedBar_->speedChangedB = [c](int64_t index) { c->speedChanged(index); };
    resolutionBar_->resolutionChangedB = [c](int64_t type) { c->resolutionChanged(type); };
}

// ---------------------------------------------------------------------------------------------
// Placing the overlays by frame

ZMRect BRMoviePlayerView::controlBarFrame() const {
    // Leaves barOffset_ out, so popups and the test for clicks outside them stay put while the bar
    // slides.
    return Bars::controlBarFrame(get_width());
}

bool BRMoviePlayerView::placeChild(Gtk::Widget* child, Gdk::Rectangle& frame) {
    // The geometry counts y from the bottom and GTK from the top, so a frame's top becomes H -
    // maxY(). Returning true settles the child's place; false leaves it to the overlay's default.
    const double W = get_width(), H = get_height();
    if (child == listenView_) {
        frame = rect(0, 0, W, H);
        return true;
    }
    if (titleBar_ && child == titleBar_) {
        // Slides up by a share of its own height: at offset 0.5 half of the bar is above the edge,
        // at 1 all of it.
        frame = rect(0, -Bars::kTitleBarHeight * titleOffset_, W, Bars::kTitleBarHeight);
        return true;
    }
    const ZMRect bar = controlBarFrame();
    if (controlBar_ && child == controlBar_) {
        // The full way is the bar's height plus the gap under it. A bar at y 20 and 60 high in a
        // view 600 high rests at top 520; at offset 1 it has moved 80, to 600, just below the
        // edge.
        const double slid = (bar.y + bar.height) * barOffset_;
        frame = rect(bar.x, H - bar.maxY() + slid, bar.width, bar.height);
        return true;
    }
    for (Popup kind : {Popup::Volume, Popup::Speed, Popup::Resolution}) {
        if (!popup(kind) || child != popup(kind)) continue;
        const ZMRect f = popupFrame(kind);
        frame = rect(f.x, H - f.maxY(), f.width, f.height);
        return true;
    }
    if (child == centerStartBtn_) {
        const double side = 72;
        frame = rect((W - side) / 2, (H - side) / 2, side, side);
        return true;
    }
    if (child == loading_) {
        // Measured at each layout, so the view stays centred when its text changes.
        const double width = naturalWidth(*loading_, 36);
        frame = rect((W - width) / 2, (H - 36) / 2, width, 36);
        return true;
    }
    if (child == errorView_) {
        frame = rect((W - 290) / 2, (H - 76) / 2, 290, 76);
        return true;
    }
    if (child == toast_) {
        // Clear of the popups on screen (fading ones included).
        std::vector<ZMRect> open;
        for (Popup kind : {Popup::Volume, Popup::Speed, Popup::Resolution}) {
            if (popup(kind) && popup(kind)->get_visible()) open.push_back(popupFrame(kind));
        }
        const ZMRect f = Bars::toastFrame(W, naturalWidth(*toast_, Bars::kToastHeight), open);
        frame = rect(f.x, H - f.maxY(), f.width, f.height);
        return true;
    }
    return false;
}

// Gives the place from the last allocation; a change that is only queued does not show here yet.
Gdk::Rectangle BRMoviePlayerView::frameOf(Gtk::Widget& child) {
    double x = 0, y = 0;
    child.translate_coordinates(*this, 0, 0, x, y);
    return rect(x, y, child.get_width(), child.get_height());
}

// ---------------------------------------------------------------------------------------------
// The window's events

void BRMoviePlayerView::play(const Models& list, int64_t index) {
    controller_->setPlayMoives(list);
    controller_->setMovieIndex(index);
    // Before the view is on screen, the first appearance plays.
    if (appeared_) controller_->play();
}

std::string BRMoviePlayerView::currentName() const {
    const auto& list = controller_->playMoives();
    const int64_t index = controller_->movieIndex();
    // A negative index or one past the end, as with an empty list, gives an empty name.
    if (index < 0 || index >= static_cast<int64_t>(list.size())) return "";
    return list[static_cast<size_t>(index)].name;
}

void BRMoviePlayerView::windowEnterFullScreen() {
    // One test covers both bars: the first map makes the control bar right after the title bar.
    if (!titleBar_) return;
    titleBar_->enterFullScreen();
    controlBar_->enterFullScreen();
}

void BRMoviePlayerView::windowExistFullScreen() {
    if (!titleBar_) return;
    titleBar_->existFullScreen();
    controlBar_->existFullScreen();
}

void BRMoviePlayerView::windowSizeChanged() {
    // The popups follow the control bar at the next layout.
    queue_allocate();
}

void BRMoviePlayerView::windowWillClose() {
    if (closed_) return;
    // Set before the call, so a close that comes back here during it returns at once.
    closed_ = true;
    controller_->windowWillClose();
}

// ---------------------------------------------------------------------------------------------
// Overlays

void BRMoviePlayerView::showLoadingView(const std::string& text) {
    loading_->setText(text);
    loading_->set_visible(true);
    // The new text may need another width, and placeChild has to centre it again.
    queue_allocate();
}

void BRMoviePlayerView::hideLoadingView() {
    loading_->set_visible(false);
}

void BRMoviePlayerView::showPlayErrorView() {
    errorView_->set_visible(true);
}

void BRMoviePlayerView::removePlayErrorView() {
    errorView_->set_visible(false);
}

void BRMoviePlayerView::showBottomToast(int64_t kind, const std::string& text) {
    // A fade may be under way: it is stopped first, then the opacity it had lowered is restored,
    // or the new text would come up dimmed.
    toastFade_.cancel();
    toast_->set_opacity(1.0);
    toast_->show(kind, text);
    toast_->set_visible(true);
    queue_allocate();
}

void BRMoviePlayerView::hideBottomToast() {
    // Repeated hides during a fade leave it alone instead of starting again from full opacity.
    if (!toast_->get_visible() || toastFade_.running()) return;
    // Goes linearly from 1 to 0.25, so 0.625 halfway, and then drops out of sight at once. Opacity
    // returns to 1 only after the toast is hidden, so it does not flash.
    toastFade_.start(
        1.0, kToastFadeAlpha, kToastFadeSeconds, BRPlayerAnimation::Curve::Linear,
        [this](double alpha) { toast_->set_opacity(alpha); },
        [this] {
            toast_->set_visible(false);
            toast_->set_opacity(1.0);
        });
}

void BRMoviePlayerView::setCenterButtonHidden(bool hidden) {
    centerStartBtn_->set_visible(!hidden);
}

void BRMoviePlayerView::setHolderHidden(bool hidden) {
    // Opacity rather than visibility: the holder keeps its place and the video view stays attached
    // and laid out.
    holder_.set_opacity(hidden ? 0.0 : 1.0);
}

void BRMoviePlayerView::attachVideoView() {
    BRVideoFrameView& video = BRVideoFrameView::shared();
    // Already here: returning early keeps the picture on screen from being cleared.
    if (video.get_parent() == &holder_) return;
    // The video view is shared and a widget has one parent at a time, so it has to leave the old
    // one before the append. Only a Gtk::Box parent is handled, as holder_ is.
    if (auto* previous = dynamic_cast<Gtk::Box*>(video.get_parent())) previous->remove(video);
    video.clear();
    holder_.append(video);
}

void BRMoviePlayerView::detachVideoView() {
    BRVideoFrameView& video = BRVideoFrameView::shared();
    // Another player view may have taken the shared video view since; then it is left where it is.
    if (video.get_parent() == &holder_) holder_.remove(video);
}

// ---------------------------------------------------------------------------------------------
// Bars

void BRMoviePlayerView::setTitleStr(const std::string& title) {
    // Before the first map only the window gets the title, as there is no bar to show it.
    if (titleBar_) titleBar_->setTitleStr(title);
    if (Gtk::Window* w = window()) w->set_title(title);
}

void BRMoviePlayerView::setMediaProgressIsEnd(bool ended) {
    // Called before the first map, this and the setters below do nothing and keep no value for
    // later.
    if (controlBar_) controlBar_->setMediaProgressIsEnd(ended);
}

void BRMoviePlayerView::updateResolutionWithTitle(const std::string& title) {
    if (controlBar_) controlBar_->updateResolutionWithTitle(title);
}

void BRMoviePlayerView::changePlayOrPauseImage(bool playing) {
    if (controlBar_) controlBar_->changePlayOrPauseImage(playing);
}

void BRMoviePlayerView::updateVolumeState(bool audible) {
    if (controlBar_) controlBar_->updateVolumeState(audible);
}

void BRMoviePlayerView::playEnd(bool ended) {
    if (controlBar_) controlBar_->playEnd(ended);
}

void BRMoviePlayerView::showBars() {
    if (!titleBar_) return;
    // The bar's slide state decides whether there is anything to do; an animation starts only when
    // show() agrees.
    if (titleBar_->slide().show()) {
        titleBar_->set_visible(true);
        // Starts from the present offset, not from 1: a bar caught at 0.4 while leaving comes back
        // from 0.4 without a jump.
        titleSlide_.start(
            titleOffset_, 0, Bars::kSlideSeconds, BRPlayerAnimation::Curve::EaseIn,
            [this](double offset) {
                titleOffset_ = offset;
                queue_allocate();
            },
            [this] { titleBar_->set_visible(!titleBar_->slide().isHidden); });
    }
    if (controlBar_->slide().show()) {
        controlBar_->set_visible(true);
        barSlide_.start(
            barOffset_, 0, Bars::kSlideSeconds, BRPlayerAnimation::Curve::EaseIn,
            [this](double offset) {
                barOffset_ = offset;
                queue_allocate();
            },
            [this] { controlBar_->set_visible(!controlBar_->slide().isHidden); });
    }
}

void BRMoviePlayerView::hideBars() {
    if (!titleBar_) return;
    // The bar stays visible while it moves out; only the end of the slide hides it. That step
    // reads isHidden then, so it follows the latest state and not the one the slide began with.
    if (titleBar_->slide().hide()) {
        titleSlide_.start(
            titleOffset_, 1, Bars::kSlideSeconds, BRPlayerAnimation::Curve::EaseOut,
            [this](double offset) {
                titleOffset_ = offset;
                queue_allocate();
            },
            [this] { titleBar_->set_visible(!titleBar_->slide().isHidden); });
    }
    if (controlBar_->slide().hide()) {
        barSlide_.start(
            barOffset_, 1, Bars::kSlideSeconds, BRPlayerAnimation::Curve::EaseOut,
            [this](double offset) {
                barOffset_ = offset;
                queue_allocate();
            },
            [this] { controlBar_->set_visible(!controlBar_->slide().isHidden); });
    }
}

// ---------------------------------------------------------------------------------------------
// Popups

BRMoviePopup* BRMoviePlayerView::popup(Popup kind) const {
    // Each pointer is null until loadPopups has run, so callers test the result.
    switch (kind) {
        case Popup::Volume:
            return volumeBar_;
        case Popup::Speed:
            return speedBar_;
        case Popup::Resolution:
            return resolutionBar_;
    }
    return nullptr;
}

bool BRMoviePlayerView::isPopupShown(Popup kind) const {
    BRMoviePopup* p = popup(kind);
    return p && p->isShown();
}

void BRMoviePlayerView::showPopup(Popup kind) {
    if (BRMoviePopup* p = popup(kind)) p->showPopup();
    // Places the popup, and also moves a toast on screen clear of it, since placeChild counts the
    // visible popups.
    queue_allocate();
}

void BRMoviePlayerView::hidePopup(Popup kind) {
    if (BRMoviePopup* p = popup(kind)) p->hidePopup();
}

void BRMoviePlayerView::updatePlaySpeedTitle(int64_t index) {
    if (speedBar_) speedBar_->updatePlaySpeedTitle(index);
}

void BRMoviePlayerView::updateVolumeProgress(double fraction) {
    if (volumeBar_) volumeBar_->updateVolumeProgress(fraction);
}

void BRMoviePlayerView::resetSubViewWithSupportResolution(const std::vector<int64_t>& types,
                                                          int64_t current) {
    if (resolutionBar_) resolutionBar_->resetSubViewWithSupportResolution(types, current);
    // The popup's height comes from its choices, so a new set changes its frame.
    queue_allocate();
}

void BRMoviePlayerView::singleClicked() {
    // The click's place, bottom-left origin as the popups' frames are.
    const auto [x, y] = listenView_->lastPress();
    // Turns the y from the top into one from the bottom: a press at 500 in a view 600 high becomes
    // 100.
    const double bottomUp = get_height() - y;
    for (Popup kind : {Popup::Volume, Popup::Speed, Popup::Resolution}) {
        // Each popup is judged against its own frame, so one click can close several.
        if (isPopupShown(kind) && Bars::clickClosesPopup(popupFrame(kind), x, bottomUp)) {
            hidePopup(kind);
        }
    }
}

ZMRect BRMoviePlayerView::popupFrame(Popup kind) const {
    const ZMRect bar = controlBarFrame();
    switch (kind) {
        case Popup::Volume:
            return Bars::popupFrame(Bars::PopupKind::Volume, bar, 204);
        case Popup::Speed:
            // Has to match the height BRMoviePlaySpeedBar requests for itself, or the frame and
            // the buttons disagree.
            return Bars::popupFrame(Bars::PopupKind::Speed, bar, 204);
        case Popup::Resolution:
            break;
    }
    // The height follows the choices on offer, and is 0 until the popup is made.
    return Bars::popupFrame(Bars::PopupKind::Resolution, bar,
                            resolutionBar_ ? resolutionBar_->popupHeight() : 0);
}

// ---------------------------------------------------------------------------------------------
// Overlay event view and window

void BRMoviePlayerView::installMonitor() {
    // Needs the window, so it does nothing until the view has been put in one; removeMonitor does
    // not depend on it.
    if (Gtk::Window* w = window()) listenView_->installMonitor(*w);
}

void BRMoviePlayerView::removeMonitor() {
    listenView_->removeMonitor();
}

void BRMoviePlayerView::resetListen() {
    listenView_->model().resetListen();
}

void BRMoviePlayerView::toggleFullScreen() {
    Gtk::Window* w = window();
    if (!w) return;
    // Only asks the window to change. The bars follow through windowEnterFullScreen and
    // windowExistFullScreen, so they are not touched here.
    if (w->is_fullscreen()) {
        w->unfullscreen();
    } else {
        w->fullscreen();
    }
}

bool BRMoviePlayerView::isKeyWindow() const {
    Gtk::Window* w = window();
    // A view outside any window counts as not active.
    return w && w->is_active();
}
