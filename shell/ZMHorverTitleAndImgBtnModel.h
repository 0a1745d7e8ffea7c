// The rules of the button that draws an image and a title side by side, apart from the toolkit:
// where the two go for each type and alignment, which image, title colour and background each
// state shows, the hover callback, and the action sent 0.1 s after the release.
//
// The widget (ZMHorverTitleAndImgBtn) measures its image and title, asks for the layout and
// draws it. Main thread only.
#pragma once

#include "shell/ZMControlAction.h"
#include "shell/ZMControlLook.h"

#include <cstdint>
#include <functional>
#include <string>

class ZMHorverTitleAndImgBtnModel {
  public:
    static constexpr const char* kDefaultTitle = "按钮";
    static constexpr double kDefaultTitleSize = 12.0;
    // The placeholder for a missing normal image: pure red, 40 x 40.
    static constexpr double kPlaceholderSide = 40.0;

    enum class Image { Normal, Hover, Disable };

    struct Size {
        double width = 0;
        double height = 0;
    };
    struct Layout {
        bool drawn = false;  // a type other than 0 and 1 draws neither part
        ZMRect image;
        ZMRect title;
    };
    // Places an image of `image` size and a title measuring `title` in bounds W x H:
    // type 0 image then title, 1 title then image; alignment 0 left, 1 right, else centred;
    // `distance` between the two, `edge` from the aligned edge.
    static Layout layout(Size bounds, Size image, Size title, uint64_t type, uint64_t alignment,
                         double distance, double edge);

    // Called with (entered) when the pointer enters (true) or leaves (false) an enabled button.
    std::function<void(bool entered)> mouseHorverBlock;
    // What the widget does when the model asks; each optional.
    std::function<void()> needsDisplay;
    std::function<void()> redrawBackground;
    std::function<void(ZMCursor)> setCursor;

    // Properties; setting them only stores (the next draw shows them).
    uint64_t type = 0;
    uint64_t alignment = 0;
    double cornerRadius = 0;
    double destanceOfImgAndTitle = 0;
    double edgeWidth = 0;
    std::string title;
    double titleSize = 0;
    bool boldTitle = false;
    ZMOptionalColor titleColor;
    ZMOptionalColor disableTitleColor;
    ZMOptionalColor hoverTitleColor;
    ZMOptionalColor normalBackColor;
    ZMOptionalColor hoverBackColor;
    ZMOptionalColor disableBackColor;
    bool isEnable = true;
    // Which images the widget holds.
    bool hasHorverImage = false;
    bool hasDisableImage = false;

    ZMControlAction& targetAction() { return action_; }
    bool mouseIsIn() const { return mouseIsIn_; }

    void mouseEntered();
    void mouseExited();
    // The release, wherever the pointer is.
    void mouseUp();

    // Fills in the defaults a draw needs (title, black title colour); the widget supplies the
    // red placeholder when it has no normal image.
    void fillDefaults();
    double fontSize() const { return titleSize > 0 ? titleSize : kDefaultTitleSize; }
    ZMColor currentTitleColor() const;
    Image currentImage() const;
    ZMColor backgroundFill() const;

  private:
    void crossed(bool entered);

    bool mouseIsIn_ = false;
    ZMControlAction action_;
};
