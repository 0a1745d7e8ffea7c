// The bridge web view's cost, measured on this machine in one run (start under xvfb-run when
// there is no display):
//  1. time from creating a view to the first script message of a page served by our gateway,
//     bridge view beside a bare WebKitGTK view with only a message handler, interleaved;
//  2. round trip of a page call with a 1 KiB and a 1 MiB reply (page call → interface object →
//     reply script → page callback), timed in the page.
// Prints medians, p99 and the ratio of the first-message times.
#include "support/SandboxFolders.h"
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
window.__times = [];
function trip(text, count, done) {
  var i = 0;
  function next() {
    if (i++ >= count) { done(); return; }
    var t0 = performance.now();
    window.Native.sendRequest(text, function (reply) {
      if (reply.length < 10) throw new Error("short reply");
      window.__times.push(performance.now() - t0);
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

// Answers every call at once with a reply whose data carries `replyBytes` of text.
class EchoInterface : public PageInterfaceObject {
  public:
    EchoInterface() : PageInterfaceObject(traits()) {}
    static PageInterfaceTraits traits() {
        PageInterfaceTraits t;
        t.name = "bench";
        return t;
    }
    void sendRequest(const std::optional<std::string>& text, CallBack callBack) override {
        ++calls;
        if (text && *text == "first") return;
        responseRequestWithCmd(1, json{{"error_code", 0}, {"data", {{"blob", blob}}}}, callBack);
    }
    std::string blob;
    int calls = 0;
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

std::vector<double> roundTrips(const std::string& url, size_t replyBytes, int count) {
    auto native = std::make_shared<EchoInterface>();
    // Awkward characters throughout, so the escaping does real work.
    const std::string unit = "ab'c%d\"e\\f\n";
    while (native->blob.size() < replyBytes) native->blob += unit;
    native->blob.resize(replyBytes);
    WKJSWebView view({{"Native", native}});
    Shown shown;
    shown.show(view.widget());
    view.loadURL(url);
    std::vector<double> times;
    if (!runUntil([&] { return native->calls > 0; }, 20.0)) return times;
    bool done = false;
    view.wk_evaluateJavaScript("window.__times = []; trip('call', " + std::to_string(count) +
                                   ", function () { window.__done = true; }); true",
                               {});
    runUntil(
        [&] {
            view.wk_evaluateJavaScript(
                "window.__done === true",
                [&](const std::optional<std::string>& value, const std::optional<std::string>&) {
                    if (value && *value == "true") done = true;
                });
            runUntil([] { return true; }, 0.0);
            g_usleep(20000);
            return done;
        },
        120.0);
    std::string text;
    bool read = false;
    view.wk_evaluateJavaScript(
        "JSON.stringify(window.__times)",
        [&](const std::optional<std::string>& value, const std::optional<std::string>&) {
            text = value.value_or("[]");
            read = true;
        });
    runUntil([&] { return read; }, 10.0);
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_array()) {
        for (const auto& t : parsed) times.push_back(t.get<double>());
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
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

    // Warm-up of both kinds (first process starts, disk cache of the libraries).
    bareFirstMessage(url);
    bridgeFirstMessage(url);
    std::vector<double> bare, bridge;
    for (int i = 0; i < repetitions; ++i) {
        // Alternate the order so neither kind always follows the other.
        if (i % 2 == 0) {
            bare.push_back(bareFirstMessage(url));
            bridge.push_back(bridgeFirstMessage(url));
        } else {
            bridge.push_back(bridgeFirstMessage(url));
            bare.push_back(bareFirstMessage(url));
        }
    }
    const double bareMedian = percentile(bare, 0.5) * 1000.0;
    const double bridgeMedian = percentile(bridge, 0.5) * 1000.0;
    std::printf("first script message (n=%d each, interleaved)\n", repetitions);
    std::printf("  bare WebKitGTK view : median %.1f ms  p99 %.1f ms\n", bareMedian,
                percentile(bare, 0.99) * 1000.0);
    std::printf("  bridge web view     : median %.1f ms  p99 %.1f ms\n", bridgeMedian,
                percentile(bridge, 0.99) * 1000.0);
    std::printf("  bridge / bare       : %.3f\n", bareMedian > 0 ? bridgeMedian / bareMedian : 0.0);

    for (const auto& [bytes, count] : {std::pair<size_t, int>{1024, 300}, {1024 * 1024, 40}}) {
        const std::vector<double> times = roundTrips(url, bytes, count);
        std::printf("round trip, %zu-byte reply (n=%zu): median %.3f ms  p99 %.3f ms\n", bytes,
                    times.size(), percentile(times, 0.5), percentile(times, 0.99));
    }
    gateway.stop();
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    return 0;
}
