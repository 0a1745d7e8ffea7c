/*
 * Clicks elements of a page with real pointer input and confirms that the page noticed. A script
 * run in the page finds the element's centre in CSS pixels, the zoom level turns it into widget
 * coordinates, and pointer_ and keyboard_ send the events. The same script installs the press
 * counter, so it has to run before the first click that is counted. The place and time of the last
 * click carry over from call to call.
 */
#include "support/ui/PageInput.h"

#include "support/TestSupport.h"
#include "support/ui/WebViewHarness.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace testing_support {

PageInput::PageInput(Gtk::Widget& widget, WebKitWebView* view)
    : widget_(widget), view_(view), pointer_(widget), keyboard_(widget) {}

std::string PageInput::centreScript(const std::string& selector) {
    // The selector goes in as a JSON string, so quotes inside it cannot end the JavaScript literal
    // early.
    return "(function(){" + std::string(kCountPresses) + "var e=document.querySelector(" +
           nlohmann::json(selector).dump() +
           ");if(!e)return null;e.scrollIntoView({block:'nearest',inline:'nearest'});"
           "var r=e.getBoundingClientRect();if(!r.width||!r.height)return null;"
           "var x=r.left+r.width/2,y=r.top+r.height/2,hit=document.elementFromPoint(x,y);"
           "if(!hit||!(hit===e||e.contains(hit)))return null;"
           "return [x,y];})()";
}

std::optional<std::pair<double, double>> PageInput::centreOf(const std::string& selector) {
    const nlohmann::json centre = readJson(view_, centreScript(selector));
    if (!centre.is_array() || centre.size() != 2) return std::nullopt;
    const double zoom = webkit_web_view_get_zoom_level(view_);
    return std::make_pair(centre[0].get<double>() * zoom, centre[1].get<double>() * zoom);
}

void PageInput::clickAt(double cssX, double cssY, unsigned modifiers, int count) {
    const double zoom = webkit_web_view_get_zoom_level(view_);
    const double x = cssX * zoom;
    const double y = cssY * zoom;
    int doubleClickMs = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClickMs, nullptr);
    const double since = static_cast<double>(g_get_monotonic_time() - lastClick_) / 1e6;
    // With a double-click time of 400 ms and 100 ms gone since the last click, 0.48 - 0.1 leaves
    // 0.38 s to wait. A click within 4 pixels of the last one goes out at once.
    const double wait = (doubleClickMs + 80) / 1000.0 - since;
    if ((std::abs(x - lastX_) > 4 || std::abs(y - lastY_) > 4) && wait > 0) spinFor(wait);
    pointer_.moveTo(widget_, x, y);
    spinFor(0.05);
    keyboard_.hold(modifiers, true);
    for (int i = 0; i < count; ++i) {
        pointer_.button(1, true);
        pointer_.button(1, false);
    }
    keyboard_.hold(modifiers, false);
    lastX_ = x;
    lastY_ = y;
    lastClick_ = g_get_monotonic_time();
    spinFor(0.05);
}

bool PageInput::click(const std::string& selector, unsigned modifiers, int count) {
    std::optional<std::pair<double, double>> centre;
    if (!waitFor([&] { return (centre = centreOf(selector)).has_value(); }, 10)) return false;
    const int before = readJson(view_, kPressesSeen).get<int>();
    // centreOf() has applied the zoom and clickAt() applies it again, so it is divided out here:
    // at zoom 1.5 a centre at 300 goes in as 200.
    const double zoom = webkit_web_view_get_zoom_level(view_);
    clickAt(centre->first / zoom, centre->second / zoom, modifiers, count);
    // Keys travel to the page apart from clicks: the page has to have handled this click before
    // a key pressed next can count on what the click did.
    return waitForScript(view_,
                         std::string(kPressesSeen) + " >= " + std::to_string(before + count));
}

}  // namespace testing_support
