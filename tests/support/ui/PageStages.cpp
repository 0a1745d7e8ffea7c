#include "support/ui/PageStages.h"

#include "support/ui/PageInput.h"
#include "support/ui/WebViewHarness.h"
#include "web_desktop/ui/WKJSWebView.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace testing_support {

struct PageStages::State {
    std::function<WKJSWebView*()> view;
    // Presses the page had handled when the pending click went out, and how many it sent.
    int pressesBefore = -1;
    int pressesSent = 0;
    // When the last click went out, so that the next one does not fall within the double-click
    // time.
    gint64 lastClick = 0;
};

namespace {

// One asynchronous question to the page at a time: asks, then hands the answer over once.
struct Question {
    bool pending = false;
    std::optional<std::string> answer;
};

// Asks when nothing is pending and no answer waits; returns an answer once it has come.
std::optional<std::string> ask(const std::shared_ptr<Question>& question, WKJSWebView* view,
                               const std::string& script) {
    if (question->answer) {
        std::optional<std::string> out = question->answer;
        question->answer.reset();
        return out;
    }
    if (view && !question->pending) {
        question->pending = true;
        view->wk_evaluateJavaScript(script, [question](const std::optional<std::string>& result,
                                                       const std::optional<std::string>&) {
            question->pending = false;
            question->answer = result.value_or("");
        });
    }
    return std::nullopt;
}

}  // namespace

PageStages::PageStages(std::function<WKJSWebView*()> view) : state_(std::make_shared<State>()) {
    state_->view = std::move(view);
}

PageStages::Stage PageStages::until(const std::string& script, const std::string& expected) {
    auto state = state_;
    auto question = std::make_shared<Question>();
    return [state, question, script, expected] {
        auto answer = ask(question, state->view(), script);
        return answer && *answer == expected;
    };
}

PageStages::Stage PageStages::click(const std::string& selector, unsigned modifiers, int count) {
    auto state = state_;
    auto question = std::make_shared<Question>();
    const std::string script = "JSON.stringify([" + std::string(PageInput::kPressesSeen) + ", " +
                               PageInput::centreScript(selector) + "])";
    auto sent = std::make_shared<bool>(false);
    return [state, question, script, modifiers, count, sent] {
        WKJSWebView* view = state->view();
        // A click that closed its page's window, or loaded another page, has been handled.
        if (!view) return *sent;
        auto answer = ask(question, view, script);
        if (!answer) return false;
        const nlohmann::json seen = nlohmann::json::parse(*answer, nullptr, false);
        if (!seen.is_array() || seen.size() != 2 || !seen[0].is_number()) return false;
        if (*sent) {
            // Done once the page has handled the presses (keys travel apart from clicks).
            const int presses = seen[0].get<int>();
            return presses < state->pressesBefore ||
                   presses >= state->pressesBefore + state->pressesSent;
        }
        const nlohmann::json& centre = seen[1];
        if (!centre.is_array() || centre.size() != 2) return false;
        const double zoom = webkit_web_view_get_zoom_level(view->webView());
        const double x = centre[0].get<double>() * zoom;
        const double y = centre[1].get<double>() * zoom;
        int doubleClickMs = 400;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClickMs, nullptr);
        const double since = static_cast<double>(g_get_monotonic_time() - state->lastClick) / 1e6;
        // Even at the same spot (a row that took the place of the one opened), a new click is
        // no part of the clicks before it.
        if (since < (doubleClickMs + 80) / 1000.0) return false;  // asked again on a later turn
        XPointer pointer(view->widget());
        XKeyboard keyboard(view->widget());
        if (!pointer.available()) return false;
        pointer.moveTo(view->widget(), x, y);
        keyboard.hold(modifiers, true);
        for (int i = 0; i < count; ++i) {
            pointer.button(1, true);
            pointer.button(1, false);
        }
        keyboard.hold(modifiers, false);
        state->lastClick = g_get_monotonic_time();
        state->pressesBefore = seen[0].get<int>();
        state->pressesSent = count;
        *sent = true;
        return false;
    };
}

PageStages::Stage PageStages::withView(std::function<bool(WKJSWebView&)> act) const {
    auto state = state_;
    return [state, act] {
        WKJSWebView* view = state->view();
        return view && act(*view);
    };
}

PageStages::Stage PageStages::press(unsigned keysym, unsigned modifiers) {
    return withView([keysym, modifiers](WKJSWebView& view) {
        XKeyboard(view.widget()).press(keysym, modifiers);
        return true;
    });
}

PageStages::Stage PageStages::type(const std::string& text) {
    return withView([text](WKJSWebView& view) {
        XKeyboard(view.widget()).type(text);
        return true;
    });
}

PageStages::Stage PageStages::run(const std::string& script) {
    return withView([script](WKJSWebView& view) {
        view.wk_evaluateJavaScript(script);
        return true;
    });
}

PageStages::Stage PageStages::shoot(const std::string& name) {
    return withView(
        [name](WKJSWebView& view) { return !saveScreenshot(view.webView(), name).empty(); });
}

}  // namespace testing_support
