// A bridge web view showing a page of the bridge fixture root, served by a running gateway.
#pragma once

#include "support/TestSupport.h"
#include "support/ui/WebViewHarness.h"
#include "web_desktop/GatewayTestUpstream.h"
#include "web_desktop/ZMLocalGateway.h"
#include "web_desktop/ui/WKJSWebView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// An interface object that records each page call and answers nothing by itself.
class RecordingInterface : public WKJSInterfaceObject {
  public:
    // The text is optional, so a call without any stays distinct from one with an empty string.
    // Holding the callback lets a test answer later, or not at all.
    struct Call {
        std::optional<std::string> text;
        std::shared_ptr<WKJSDataFunction> callBack;
    };
    void sendRequest(const std::optional<std::string>& text,
                     std::shared_ptr<WKJSDataFunction> callBack) override {
        calls.push_back({text, std::move(callBack)});
    }
    std::vector<Call> calls;
};

class BridgeWebViewFixture : public ::testing::Test {
  protected:
    static std::string bridgeRoot() { return ORVALLE_TEST_DATA_DIR "/bridgeroot"; }

    void SetUp() override {
        ASSERT_TRUE(initGtkOnce()) << "no display";
        gateway = startGateway(bridgeRoot());
        ASSERT_TRUE(gateway);
    }
    void TearDown() override {
        // The window was built around the view's widget, so it goes first. Both are gone before
        // the gateways that serve the page stop.
        window.reset();
        view.reset();
        for (auto* g : {gateway.get(), otherGateway.get()}) {
            // TearDown also runs after a failed SetUp, and otherGateway stays null unless a test
            // fills it.
            if (g) g->stop();
        }
    }

    std::unique_ptr<ZMLocalGateway> startGateway(const std::string& root) {
        auto server = std::make_unique<ZMLocalGateway>(root, upstream.upstream());
        std::string error;
        // Port 0 lets the system pick a free port, which origin() then reads from the server.
        if (!server->start(0, &error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return server;
    }

    std::string origin(const ZMLocalGateway& server) const {
        return "http://127.0.0.1:" + std::to_string(server.port());
    }

    // Shows a bridge view with `interface` as "Native" and loads `page` from the gateway.
    void openPage(std::shared_ptr<WKJSInterfaceObject> interface, const std::string& page) {
        view = std::make_unique<WKJSWebView>(WKJSWebView::Interfaces{{"Native", interface}});
        window = std::make_unique<TestWindow>(view->widget());
        view->loadURL(origin(*gateway) + page);
        // A failed ASSERT leaves only openPage(), and the calling test goes on.
        ASSERT_TRUE(waitForLoadFinished(web()));
        // A finished load does not prove that the page's script has set up both objects.
        ASSERT_TRUE(waitForScript(web(), "window.Native && window.__received"));
    }

    WebKitWebView* web() const { return view->webView(); }

    // Declared before the gateways, so it is destroyed after them, since they are built from it.
    GatewayTestUpstream upstream;
    std::unique_ptr<ZMLocalGateway> gateway;
    std::unique_ptr<ZMLocalGateway> otherGateway;
    std::unique_ptr<WKJSWebView> view;
    std::unique_ptr<TestWindow> window;
};

}  // namespace testing_support
