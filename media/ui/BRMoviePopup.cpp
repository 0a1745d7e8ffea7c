/*
 * Runs both fades on one animation: fade_ decides whether a request starts one, animation_ moves
 * the opacity, and the end of each run is reported back to fade_.
 */
#include "media/ui/BRMoviePopup.h"

BRMoviePopup::BRMoviePopup() {
    add_css_class("player-popup");
    set_visible(false);
}

BRMoviePopup::~BRMoviePopup() = default;

void BRMoviePopup::showPopup() {
    if (!fade_.show()) return;
    // From where a hide that turns round has got to, else from nothing.
    const double from = get_visible() ? get_opacity() : 0.0;
    set_opacity(from);
    set_visible(true);
    animation_.start(
        from, 1, BRMoviePlayerBars::kFadeInSeconds, BRPlayerAnimation::Curve::Linear,
        [this](double alpha) { set_opacity(alpha); }, [this] { fade_.finished(); });
}

void BRMoviePopup::hidePopup() {
    if (!fade_.hide()) return;
    // A hide at opacity 0.6 during a fade in runs from 0.6 down, without a jump.
    animation_.start(
        get_opacity(), BRMoviePlayerBars::kFadeOutAlpha, BRMoviePlayerBars::kFadeOutSeconds,
        BRPlayerAnimation::Curve::Linear, [this](double alpha) { set_opacity(alpha); },
        [this] {
            fade_.finished();
            set_visible(false);
        });
}
