#include "media/ui/BRMoviePopup.h"

BRMoviePopup::BRMoviePopup() {
    add_css_class("player-popup");
    set_visible(false);
}

BRMoviePopup::~BRMoviePopup() = default;

void BRMoviePopup::showPopup() {
    if (!fade_.show()) return;
    set_opacity(0);
    set_visible(true);
    animation_.start(
        0, 1, BRMoviePlayerBars::kFadeInSeconds, BRPlayerAnimation::Curve::Linear,
        [this](double alpha) { set_opacity(alpha); }, [this] { fade_.finished(); });
}

void BRMoviePopup::hidePopup() {
    if (!fade_.hide()) return;
    animation_.start(
        get_opacity(), BRMoviePlayerBars::kFadeOutAlpha, BRMoviePlayerBars::kFadeOutSeconds,
        BRPlayerAnimation::Curve::Linear, [this](double alpha) { set_opacity(alpha); },
        [this] {
            fade_.finished();
            set_visible(false);
        });
}
