// A person's input into a page shown in a web view: where an element of the page lies on
// screen, and real clicks and key presses there (through the X server's test extension), so a
// test takes the road a person takes instead of calling the page's functions.
#pragma once

#include "support/ui/XTestPointer.h"

#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace testing_support {

class PageInput {
  public:
    // Counts the presses the page has handled (after every handler of their target), and reads
    // the count.
    static constexpr const char* kCountPresses =
        "if(!window.__pressesHooked){window.__pressesHooked=true;window.__presses=0;"
        "window.addEventListener('mousedown',function(){window.__presses++;});}";
    static constexpr const char* kPressesSeen = "(window.__presses || 0)";

    // `widget` is the web view's widget (inside a shown window).
    PageInput(Gtk::Widget& widget, WebKitWebView* view);
    bool available() const { return pointer_.available() && keyboard_.available(); }

    // The script that scrolls the first element matching `selector` into sight and gives the
    // centre of its box in CSS pixels as [x, y] (null when there is none, it takes no room or
    // something covers its centre, as a notice may for a moment).
    static std::string centreScript(const std::string& selector);
    // That centre in the widget's coordinates; none when the element is not there.
    std::optional<std::pair<double, double>> centreOf(const std::string& selector);

    // Clicks (`count` times, with `modifiers` held) the element once it is there, and returns
    // once the page has handled the presses; false when the element does not turn up in time.
    bool click(const std::string& selector, unsigned modifiers = 0, int count = 1);
    bool doubleClick(const std::string& selector) { return click(selector, 0, 2); }
    // Clicks at a point given in CSS pixels of the page.
    void clickAt(double cssX, double cssY, unsigned modifiers = 0, int count = 1);
    void press(unsigned keysym, unsigned modifiers = 0) { keyboard_.press(keysym, modifiers); }
    void type(const std::string& text) { keyboard_.type(text); }

  private:
    Gtk::Widget& widget_;
    // The last click, kept so the next one elsewhere does not come within the double-click time
    // (the toolkit drops a press at another place within it, as a person's would be).
    double lastX_ = -1e9, lastY_ = -1e9;
    gint64 lastClick_ = 0;
    WebKitWebView* view_;
    XPointer pointer_;
    XKeyboard keyboard_;
};

}  // namespace testing_support
