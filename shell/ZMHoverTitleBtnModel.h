// The rules of the players' text button, apart from the toolkit: which title colour, background
// and border it shows while enabled, hovered or disabled, what each setter redraws, the cursor it
// asks for, and the action sent 0.1 s after a press (a press within that time replaces the
// pending send) or at once on Return when the button accepts it.
//
// The widget (ZMHoverTitleBtn) feeds it pointer and key events and draws what it says. Main
// thread only.
#pragma once

#include "shell/ZMControlAction.h"
#include "shell/ZMControlLook.h"

#include <cstdint>
#include <functional>
#include <string>

class ZMHoverTitleBtnModel {
  public:
    enum class TextAlignment { Left, Center, Right };

    // Shown when the title is missing or empty.
    static constexpr const char* kDefaultTitle = "按钮";
    static constexpr double kDefaultTitleSize = 12.0;

    ZMHoverTitleBtnModel();

    // What the widget does when the model asks; each optional.
    std::function<void()> redrawTitle;
    std::function<void()> redrawBackground;
    std::function<void(ZMCursor)> setCursor;

    // --- Properties (setters with the redraws their rules name) ---------------------------
    TextAlignment textAlignment() const { return textAlignment_; }
    void setTextAlignment(TextAlignment alignment);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    double titleSize() const { return titleSize_; }
    void setTitleSize(double size);
    bool boldTitle() const { return boldTitle_; }
    void setBoldTitle(bool bold) { boldTitle_ = bold; }
    bool menuTitle() const { return menuTitle_; }
    void setMenuTitle(bool menu) { menuTitle_ = menu; }
    const ZMOptionalColor& titleColor() const { return titleColor_; }
    void setTitleColor(ZMOptionalColor color);
    const ZMOptionalColor& hoverTitleColor() const { return hoverTitleColor_; }
    void setHoverTitleColor(ZMOptionalColor color) { hoverTitleColor_ = color; }
    const ZMOptionalColor& disableTitleColor() const { return disableTitleColor_; }
    void setDisableTitleColor(ZMOptionalColor color) { disableTitleColor_ = color; }
    void setNormalBackColor(ZMOptionalColor color);
    void setHoverBackColor(ZMOptionalColor color);
    void setDisableBackColor(ZMOptionalColor color);
    void setNormalBorderColor(ZMOptionalColor color) { normalBorderColor_ = color; }
    void setHorverBorderColor(ZMOptionalColor color) { horverBorderColor_ = color; }
    void setDisableBorderColor(ZMOptionalColor color) { disableBorderColor_ = color; }
    bool drawUnderlineWhenHover() const { return drawUnderlineWhenHover_; }
    void setDrawUnderlineWhenHover(bool draw) { drawUnderlineWhenHover_ = draw; }
    bool isEnable() const { return isEnable_; }
    void setIsEnable(bool enable);
    int64_t myTag() const { return myTag_; }
    void setMyTag(int64_t tag) { myTag_ = tag; }
    bool accessEnterKeyDown() const { return accessEnterKeyDown_; }
    void setAccessEnterKeyDown(bool access) { accessEnterKeyDown_ = access; }
    ZMControlAction& targetAction() { return action_; }

    // --- Events ---------------------------------------------------------------------------
    void mouseEntered();
    void mouseExited();
    // A press: sends the action 0.1 s later when enabled and ready.
    void mouseDown();
    // A key equivalent; true when it was handled (Return with accessEnterKeyDown and a ready
    // action, sent at once even while disabled).
    bool performKeyEquivalent(const std::string& characters);

    // --- What to draw ---------------------------------------------------------------------
    // The title to draw: a missing or empty title becomes kDefaultTitle first (through
    // setTitle).
    std::string titleForDrawing();
    double fontSize() const { return titleSize_ > 0 ? titleSize_ : kDefaultTitleSize; }
    // The colour the title is drawn with now; white when none.
    ZMColor textColor() const { return privateColor_.value_or(ZMColor::white()); }
    // Underline colour while hovered with drawUnderlineWhenHover; none otherwise.
    ZMOptionalColor underlineColor() const;
    ZMColor backgroundFill() const;
    struct Border {
        ZMOptionalColor color;
        double width = 0;
        bool operator==(const Border&) const = default;
    };
    Border border() const;
    bool mouseIsIn() const { return mouseIsIn_; }

  private:
    void requestTitle();
    void requestBackground();
    void pointerCrossed(bool entered);

    TextAlignment textAlignment_ = TextAlignment::Center;
    double cornerRadius_ = 0;
    std::string title_;
    double titleSize_ = 0;
    bool boldTitle_ = false;
    bool menuTitle_ = false;
    ZMOptionalColor titleColor_;
    ZMOptionalColor hoverTitleColor_;
    ZMOptionalColor disableTitleColor_;
    ZMOptionalColor normalBackColor_;
    ZMOptionalColor hoverBackColor_;
    ZMOptionalColor disableBackColor_;
    ZMOptionalColor normalBorderColor_;
    ZMOptionalColor horverBorderColor_;
    ZMOptionalColor disableBorderColor_;
    bool drawUnderlineWhenHover_ = false;
    bool isEnable_ = true;
    int64_t myTag_ = 0;
    bool accessEnterKeyDown_ = false;
    ZMControlAction action_;

    bool mouseIsIn_ = false;
    ZMOptionalColor privateColor_;
};
