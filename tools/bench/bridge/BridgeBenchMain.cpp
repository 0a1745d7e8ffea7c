// The bridge web view's cost, measured on this machine in one run (start under xvfb-run when
// there is no display):
//  1. time from creating a view to the first script message of a page served by our gateway,
//     bridge view beside a bare WebKitGTK view with only a message handler, interleaved;
//  2. round trip of a page call with a 1 KiB and a 1 MiB reply (page call → interface object →
//     reply script → page callback), timed in the page;
//  3. round trip of a desktop page command with a small reply through the desktop page's own
//     interface object and its handler (command 12, the session's identity), timed in the page.
// Prints medians, p99 and the ratio of the first-message times.
#include "support/SandboxFolders.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageInterfaceObject.h"
#include "web_desktop/ZMLocalGateway.h"
#include "web_desktop/ui/WKJSWebView.h"

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bench</title></head><body>
<script>
if (window.Native) window.Native.sendRequest("first", function () {});
else window.webkit.messageHandlers.NativeListener.postMessage("first");
// Each callback makes the next call at once, so the time between two calls arriving in native
// code is one whole round trip: page call, native reply, reply script, page callback.
function trip(count) {
  var i = 0;
  function next() {
    if (i++ >= count) { window.Native.sendRequest("done", function () {}); return; }
    window.Native.sendRequest("call", function (reply) {
      if (reply.length < 10) throw new Error("short reply");
      next();
    });
  }
  next();
}
// The desktop page's own command, each callback sending the next.
function desktopTrip(count) {
  var request = JSON.stringify({webType: 1, cmd: 12, requestInfo: {}});
  var i = 0;
  function next() {
    if (i++ >= count) return;
    window.Native.sendRequest(request, function (reply) {
      if (JSON.parse(reply).cmd !== 12) throw new Error("wrong reply");
      next();
    });
  }
  next();
}
</script></body></html>)";

bool runUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, true);
    }
    return true;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// The milliseconds between one arrival and the next.
std::vector<double> intervalsMs(const std::vector<Clock::time_point>& arrivals) {
    std::vector<double> times;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        times.push_back(
            std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    return times;
}

// Answers every call at once with a reply whose data carries `replyBytes` of text.
class EchoInterface : public PageInterfaceObject {
  public:
    EchoInterface() : PageInterfaceObject(traits()) {}
    static PageInterfaceTraits traits() {
        PageInterfaceTraits t;
        t.name = "bench";
        t.logsScriptErrors = true;
        return t;
    }
    void sendRequest(const std::optional<std::string>& text, CallBack callBack) override {
        ++calls;
        if (text && *text == "first") return;
        if (text && *text == "done") {
            done = true;
            return;
        }
        const auto arrived = Clock::now();
        arrivals.push_back(arrived);
        responseRequestWithCmd(1, json{{"error_code", 0}, {"data", {{"blob", blob}}}}, callBack);
        nativeMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - arrived).count());
    }
    std::string blob;
    int calls = 0;
    bool done = false;
    std::vector<Clock::time_point> arrivals;
    // Time spent in native code per call: building, serialising and escaping the reply.
    std::vector<double> nativeMs;
};

struct Shown {
    std::unique_ptr<Gtk::Window> window;
    void show(Gtk::Widget& widget) {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(800, 600);
        window->set_child(widget);
        window->present();
    }
    ~Shown() {
        if (window) {
            window->unset_child();
            window->close();
        }
    }
};

double bareFirstMessage(const std::string& url) {
    const auto start = Clock::now();
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    bool received = false;
    g_signal_connect(manager, "script-message-received::NativeListener",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &received);
    webkit_user_content_manager_register_script_message_handler(manager, "NativeListener", nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr)));
    double seconds = -1.0;
    {
        Shown shown;
        shown.show(*Glib::wrap(view));
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
        if (runUntil([&] { return received; }, 20.0)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    g_signal_handlers_disconnect_by_data(manager, &received);
    g_object_unref(view);
    g_object_unref(manager);
    return seconds;
}

double bridgeFirstMessage(const std::string& url) {
    const auto start = Clock::now();
    auto native = std::make_shared<EchoInterface>();
    double seconds = -1.0;
    {
        WKJSWebView view({{"Native", native}});
        Shown shown;
        shown.show(view.widget());
        view.loadURL(url);
        if (runUntil([&] { return native->calls > 0; }, 20.0)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    return seconds;
}

std::vector<double> roundTrips(const std::string& url, size_t replyBytes, int count,
                               std::vector<double>* nativeMs) {
    auto native = std::make_shared<EchoInterface>();
    // Awkward characters throughout, so the escaping does real work.
    const std::string unit = "ab'c%d\"e\\f\n";
    while (native->blob.size() < replyBytes) native->blob += unit;
    native->blob.resize(replyBytes);
    WKJSWebView view({{"Native", native}});
    Shown shown;
    shown.show(view.widget());
    view.loadURL(url);
    if (!runUntil([&] { return native->calls > 0; }, 20.0)) return {};
    view.wk_evaluateJavaScript("trip(" + std::to_string(count) + "); true", {});
    if (!runUntil([&] { return native->done; }, 60.0)) {
        std::fprintf(stderr, "round trips stopped after %zu calls\n", native->arrivals.size());
        return {};
    }
    *nativeMs = native->nativeMs;
    return intervalsMs(native->arrivals);
}

// The desktop page's interface object, noting when each of the page's commands arrives.
class TimedDesktopInterface : public MainJsInterface {
  public:
    void sendRequest(const std::optional<std::string>& text, CallBack callBack) override {
        if (text && text->find("\"cmd\":12") != std::string::npos) {
            arrivals.push_back(Clock::now());
        }
        MainJsInterface::sendRequest(text, std::move(callBack));
    }
    std::vector<Clock::time_point> arrivals;
};

// Page → the desktop interface object → command 12's handler → page callback, `count` times;
// the time between two arrivals is one whole round trip.
std::vector<double> desktopCommandTrips(const std::string& url, int count) {
    auto native = std::make_shared<TimedDesktopInterface>();
    WKJSWebView view({{"Native", native}});
    Shown shown;
    shown.show(view.widget());
    view.loadURL(url);
    if (!runUntil([&] { return !webkit_web_view_is_loading(view.webView()); }, 20.0)) return {};
    view.wk_evaluateJavaScript("desktopTrip(" + std::to_string(count) + "); true", {});
    if (!runUntil([&] { return native->arrivals.size() >= static_cast<size_t>(count); }, 60.0)) {
        std::fprintf(stderr, "desktop trips stopped after %zu calls\n", native->arrivals.size());
        return {};
    }
    return intervalsMs(native->arrivals);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string sandbox = testing_support::enterSandboxFolders("orvalle-bridge-bench");
    if (sandbox.empty() || !gtk_init_check()) {
        std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
        return 2;
    }
    Gtk::init_gtkmm_internals();
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    const std::string root = sandbox + "/bench-root";
    std::filesystem::create_directories(root);
    std::ofstream(root + "/bench.html") << kPage;
    // Only static files are asked for: nothing is forwarded.
    ZMLocalGateway gateway(root, ZMLocalGatewayUpstream::standard());
    std::string error;
    if (!gateway.start(0, &error)) {
        std::fprintf(stderr, "gateway: %s\n", error.c_str());
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(gateway.port()) + "/bench.html";

    // "round-trips" as the second argument skips the start-up part.
    const bool startUp = !(argc > 2 && std::string(argv[2]) == "round-trips");
    // Warm-up of both kinds (first process starts, disk cache of the libraries).
    if (startUp) {
        bareFirstMessage(url);
        bridgeFirstMessage(url);
    }
    std::vector<double> bare, bridge;
    for (int i = 0; startUp && i < repetitions; ++i) {
        // Alternate the order so neither kind always follows the other.
        if (i % 2 == 0) {
            bare.push_back(bareFirstMessage(url));
            bridge.push_back(bridgeFirstMessage(url));
        } else {
            bridge.push_back(bridgeFirstMessage(url));
            bare.push_back(bareFirstMessage(url));
        }
    }
    if (startUp) {
        const double bareMedian = percentile(bare, 0.5) * 1000.0;
        const double bridgeMedian = percentile(bridge, 0.5) * 1000.0;
        std::printf("first script message (n=%d each, interleaved)\n", repetitions);
        std::printf("  bare WebKitGTK view : median %.1f ms  p99 %.1f ms\n", bareMedian,
                    percentile(bare, 0.99) * 1000.0);
        std::printf("  bridge web view     : median %.1f ms  p99 %.1f ms\n", bridgeMedian,
                    percentile(bridge, 0.99) * 1000.0);
        std::printf("  bridge / bare       : %.3f\n",
                    bareMedian > 0 ? bridgeMedian / bareMedian : 0.0);
    }

    for (const auto& [bytes, count] : {std::pair<size_t, int>{1024, 300}, {1024 * 1024, 30}}) {
        std::vector<double> nativeMs;
        const std::vector<double> times = roundTrips(url, bytes, count, &nativeMs);
        std::printf(
            "round trip, %zu-byte reply (n=%zu): median %.3f ms  p99 %.3f ms"
            "  (native part: median %.3f ms)\n",
            bytes, times.size(), percentile(times, 0.5), percentile(times, 0.99),
            percentile(nativeMs, 0.5));
    }
    std::vector<double> desktop = desktopCommandTrips(url, 1000);
    // The first trips warm the page's and the object's paths up.
    if (desktop.size() > 20) desktop.erase(desktop.begin(), desktop.begin() + 20);
    std::printf("desktop page command 12, small reply (n=%zu): median %.3f ms  p99 %.3f ms\n",
                desktop.size(), percentile(desktop, 0.5), percentile(desktop, 0.99));
    gateway.stop();
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    return 0;
}
