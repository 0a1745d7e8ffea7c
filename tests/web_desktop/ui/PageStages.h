// Stages of the end-to-end runs (AppRun) that work in the program's pages: asking a page until it
// answers, running a script in it, finding a window's bridge view and saving what it shows.
#pragma once

#include "shell/ui/GtkPageWindowController.h"
#include "shell/ui/ShellPageHost.h"
#include "support/ui/WebViewHarness.h"
#include "web_desktop/ui/WKJSWebView.h"
#include "web_desktop/ui/WebKitPageView.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <gtest/gtest.h>
#include <gtkmm/settings.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace page_stages {

// Asks a page a question (a script whose value is text) until it gives the expected answer.
class PageProbe {
  public:
    // A stage: true once `script` has answered `expected`.
    std::function<bool()> until(std::function<WKJSWebView*()> view, std::string script,
                                std::string expected) {
        auto state = state_;
        return [state, view, script, expected] {
            if (state->answer == expected) {
                state->answer.clear();
                return true;
            }
            WKJSWebView* target = view();
            if (target && !state->pending) {
                state->pending = true;
                target->wk_evaluateJavaScript(script,
                                              [state](const std::optional<std::string>& result,
                                                      const std::optional<std::string>&) {
                                                  state->pending = false;
                                                  state->answer = result.value_or("");
                                              });
            }
            return false;
        };
    }

  private:
    struct State {
        bool pending = false;
        std::string answer;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The bridge view of a page host that shows its page in a WebKitPageView.
inline WKJSWebView* bridgeOf(ShellPageHost* host) {
    auto* view = host ? dynamic_cast<WebKitPageView*>(host->pageView()) : nullptr;
    return view ? &view->bridgeView() : nullptr;
}

// The desktop page's host in the main window.
inline ZMWebViewController* desktopHostOf(const std::shared_ptr<GtkPageWindowController>& window) {
    return window ? dynamic_cast<ZMWebViewController*>(window->contentHost()) : nullptr;
}

// Runs `script` in a page, without waiting.
inline void run(WKJSWebView* view, const std::string& script) {
    if (view) view->wk_evaluateJavaScript(script);
}

// A stage that saves the page as the web view last drew it (build/screenshots/<name>.png).
inline std::function<bool()> shoot(std::function<WKJSWebView*()> view, std::string name) {
    return [view, name] {
        WKJSWebView* target = view();
        if (!target) return false;
        EXPECT_FALSE(testing_support::saveScreenshot(target->webView(), name).empty());
        return true;
    };
}

// A stage that saves the page in the light scheme as <name>.png, then in the dark one as
// <name>-dark.png, and goes back to the light scheme; each shot waits for the page to be redrawn.
inline std::function<bool()> shootLightAndDark(std::function<WKJSWebView*()> view,
                                               std::string name) {
    using Clock = std::chrono::steady_clock;
    struct State {
        int step = 0;
        Clock::time_point next;
    };
    auto state = std::make_shared<State>();
    const auto preferDark = [](bool dark) {
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = dark;
    };
    return [view, name, state, preferDark] {
        WKJSWebView* target = view();
        if (!target) return false;
        if (state->step > 0 && Clock::now() < state->next) return false;
        switch (state->step++) {
            case 0:
                state->next = Clock::now() + std::chrono::milliseconds(400);
                return false;
            case 1:
                EXPECT_FALSE(testing_support::saveScreenshot(target->webView(), name).empty());
                preferDark(true);
                state->next = Clock::now() + std::chrono::milliseconds(700);
                return false;
            case 2:
                EXPECT_FALSE(
                    testing_support::saveScreenshot(target->webView(), name + "-dark").empty());
                preferDark(false);
                state->next = Clock::now() + std::chrono::milliseconds(300);
                return false;
            default:
                return true;
        }
    };
}

}  // namespace page_stages
