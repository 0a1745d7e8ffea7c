// The rules of the players' icon button, apart from the toolkit: which of its three images it
// shows, the faint rounded highlight while hovered (white at alpha 0.1, corner radius 6), the
// cursor each draw sets, and the action sent 0.1 s after a press.
//
// The widget (ZMHoverImgBtn) holds the images, feeds pointer events in and calls draw() when the
// model asks for a redraw. Main thread only.
#pragma once

#include "shell/ZMControlAction.h"
#include "shell/ZMControlLook.h"

#include <functional>
#include <optional>

class ZMHoverImgBtnModel {
  public:
    enum class Image { None, Normal, Hover, Disable };
    static constexpr double kCornerRadius = 6.0;
    static constexpr double kHoverAlpha = 0.1;

    // What the widget does when the model asks; each optional.
    std::function<void()> needsDisplay;
    std::function<void(ZMCursor)> setCursor;

    // Which images the widget holds (it tells the model when one is set or cleared). Setting the
    // normal or hover image asks for a redraw; the disabled image only takes effect at the next.
    void setHasNormalImage(bool has);
    void setHasHoverImage(bool has);
    void setHasDisableImage(bool has) { hasDisable_ = has; }

    bool isEnable() const { return isEnable_; }
    void setIsEnable(bool enable);
    bool hoverShowBackDesk() const { return hoverShowBackDesk_; }
    void setHoverShowBackDesk(bool show) { hoverShowBackDesk_ = show; }
    bool mouseEnter() const { return mouseEnter_; }
    ZMControlAction& targetAction() { return action_; }

    // Clears the hover state and redraws.
    void resumeOrignStatus();

    void mouseEntered();
    void mouseMoved();
    void mouseExited();
    void mouseDown();

    // One draw: picks the image and the layer's look, and sets the cursor of an enabled button.
    struct Look {
        Image image = Image::None;
        // Background alpha of the white rounded layer; kept from the last draw that set one.
        double backgroundAlpha = 0;
        bool operator==(const Look&) const = default;
    };
    Look draw();
    const Look& lastLook() const { return look_; }

  private:
    void request();

    bool hasNormal_ = false;
    bool hasHover_ = false;
    bool hasDisable_ = false;
    bool isEnable_ = true;
    bool hoverShowBackDesk_ = false;
    bool mouseEnter_ = false;
    Look look_;
    ZMControlAction action_;
};
