/*
 * Builds the popup's content anew for each list of types: a column of buttons, or a wrapped
 * message when there is nothing to choose between. The height follows from the content and has to
 * be known before anything is placed, since positions are counted from the bottom edge. A press
 * moves the current mark, reports the type and starts the fade out.
 */
#include "media/ui/BRMovieResolutionBar.h"

#include "services/ZMFunctionTools.h"
#include "shell/ui/ZMControlSupport.h"

#include <algorithm>
#include <cmath>

void BRMovieResolutionBar::styleChoiceButton(ZMHoverTitleBtn& button) {
    auto& model = button.model();
    model.setCornerRadius(8);
    model.setNormalBackColor(ZMColor::white(0));
    model.setDisableBackColor(ZMColor::white(0));
    model.setHoverBackColor(ZMColor::white(0.1));
    model.setTitleColor(ZMPlayerPalette::kLightText);
    model.setHoverTitleColor(ZMPlayerPalette::kLightText);
    // A disabled button stands for the current choice, so it gets the accent colour and, unlike
    // the others, no hover background.
    model.setDisableTitleColor(ZMPlayerPalette::kAccent);
    model.setTitleSize(12);
    model.setTextAlignment(ZMHoverTitleBtnModel::TextAlignment::Center);
}

BRMovieResolutionBar::BRMovieResolutionBar() {
    add_css_class("player-resolution-bar");
    set_size_request(kWidth, height_);
}

std::string BRMovieResolutionBar::titleFromResolutionType(int64_t type) {
    static const char* const keys[] = {"bitrate_original_full", "resolution_full_1",
                                       "resolution_full_2", "resolution_full_3"};
    // The type is the index into keys, so this check keeps the lookup inside its four entries;
    // other types give an empty title.
    if (type < 0 || type > 3) return "";
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(keys[type]);
}

// The children are managed, so removing them can destroy them. The pointers kept to them are
// dropped in the same step, or a later press would touch a row that is gone.
void BRMovieResolutionBar::clear() {
    while (Gtk::Widget* child = get_first_child()) remove(*child);
    rows_.clear();
    notSupported_ = nullptr;
    currentSelectedBtn_ = nullptr;
}

void BRMovieResolutionBar::resetSubViewWithSupportResolution(const std::vector<int64_t>& types,
                                                             int64_t current) {
    clear();
    const size_t n = types.size();
    // With types {0, 2} and current 3, current becomes 0 and the first row is marked. If 0 is not
    // in the list either, no row is disabled and currentSelectedBtn_ stays null.
    if (std::find(types.begin(), types.end(), current) == types.end()) current = 0;
    if (n >= 2) {
        height_ = static_cast<int>(BRMoviePlayerBars::resolutionPopupHeight(n, 0));
        for (size_t i = 0; i < n; ++i) {
            auto* row = Gtk::make_managed<ZMHoverTitleBtn>();
            styleChoiceButton(*row);
            row->setTitle(titleFromResolutionType(types[i]));
            row->setMyTag(types[i]);
            row->setTarget(liveness_.token());
            row->setAction([this](ZMHoverTitleBtn& sender) { changeResolutionAction(sender); });
            row->setIsEnable(types[i] != current);
            if (types[i] == current) currentSelectedBtn_ = row;
            // Rows are placed from the bottom; the list's first type is the top row.
            const ZMRect frame = BRMoviePlayerBars::resolutionRowFrame(i, n);
            row->set_size_request(static_cast<int>(frame.width), static_cast<int>(frame.height));
            // The frame's y counts upwards and put() counts downwards: in a popup 100 high, a row
            // at y 60 and 30 high goes to 100 - 90 = 10.
            put(*row, static_cast<int>(frame.x),
                height_ - static_cast<int>(frame.y + frame.height));
            rows_.push_back(row);
        }
    } else {
        const std::string text = ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(
            "bitrate_not_support");
        notSupported_ = Gtk::make_managed<Gtk::Label>(text);
        notSupported_->add_css_class("player-popup-text");
        notSupported_->set_wrap(true);
        notSupported_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        notSupported_->set_justify(Gtk::Justification::CENTER);
        auto layout = zm_controls::textLayout(*notSupported_, text, 12, false);
        // Measured at the label's own width, 200 less 4 on each side, so the line breaks counted
        // here match those shown. Pango takes widths in units of 1/PANGO_SCALE pixel.
        layout->set_width(192 * PANGO_SCALE);
        layout->set_wrap(Pango::WrapMode::WORD_CHAR);
        const double h = zm_controls::layoutSize(layout).second;
        height_ = static_cast<int>(BRMoviePlayerBars::resolutionPopupHeight(n, h));
        // Rounded up so the last line is not cut: 30.2 gives 31, and a short text still gets 17.
        const int labelHeight = std::max(17, static_cast<int>(std::ceil(static_cast<float>(h))));
        notSupported_->set_size_request(192, labelHeight);
        // 20 above the bottom edge, as the panel grows upwards.
        put(*notSupported_, 4, height_ - 20 - labelHeight);
    }
    set_size_request(kWidth, height_);
}

void BRMovieResolutionBar::changeResolutionAction(ZMHoverTitleBtn& row) {
    // Null when no row was marked as current.
    if (currentSelectedBtn_) currentSelectedBtn_->setIsEnable(true);
    row.setIsEnable(false);
    currentSelectedBtn_ = &row;
    if (resolutionChangedB) resolutionChangedB(row.myTag());
    hidePopup();
}
