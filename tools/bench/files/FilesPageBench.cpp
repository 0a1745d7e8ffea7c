// The desktop page's file list with a device folder of 10,000 entries, measured on this machine
// in one run (start under xvfb-run when there is no display), interleaved:
//  1. curl fetching the whole listing straight from the simulated device (its ten pages of 1000,
//     four at a time, as the page asks for them);
//  2. the desktop page listing the same folder through the program's gateway into its list:
//     time to the first reply, to the first page drawn (the list is then scrollable at its full
//     height), to the last reply and to the whole list drawn; and how long drawing took after
//     the replies arrived;
//  3. scrolling the drawn list a row and a half per frame for three seconds, timed by WebKit's
//     own frames (requestAnimationFrame), beside the same box holding 3000 plain rows of the same
//     text and an empty box (what drawing text costs, and WebKit's frame rate on this display).
// Prints medians and p90 of every figure. Usage: orvalle_files_bench [runs, default 7]
// [--accelerated: WebKit's GPU path even where the program would not take it, for comparison].
#include "services/ZMFunctionTools.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/SandboxFolders.h"
#include "support/SimulatedDeviceChoice.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/ZMLocalGateway.h"
#include "web_desktop/ZMWebViewDrawing.h"
#include "web_desktop/ui/WKJSWebView.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr int kEntries = 10'000;
constexpr int kPage = 1000;
constexpr const char* kFolder = "/Many";

bool runUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, true);
    }
    return true;
}

// The value of `script` in the page, read as JSON (null when it fails).
json evaluate(WKJSWebView& view, const std::string& script) {
    std::optional<std::string> answer;
    bool finished = false;
    view.wk_evaluateJavaScript(
        "JSON.stringify(" + script + ")",
        [&](const std::optional<std::string>& result, const std::optional<std::string>&) {
            answer = result;
            finished = true;
        });
    runUntil([&] { return finished; }, 30.0);
    if (!answer) return nullptr;
    json value = json::parse(*answer, nullptr, false);
    return value.is_discarded() ? json() : value;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// curl fetching every page of the folder from the device, four at a time; wall time in ms.
double curlListing(uint16_t devicePort) {
    std::vector<std::string> args = {"curl", "-s", "-Z", "--parallel-max", "4"};
    const std::string url =
        "http://127.0.0.1:" + std::to_string(devicePort) + sim::SimFileService::kFolderListPath;
    for (int offset = 0; offset < kEntries; offset += kPage) {
        if (offset > 0) args.push_back("--next");
        for (const std::string& a :
             {std::string("-o"), std::string("/dev/null"), std::string("-H"),
              std::string("Content-Type: application/json"), std::string("-d"),
              json{{"path", kFolder}, {"offset", offset}, {"limit", kPage}}.dump(), url}) {
            args.push_back(a);
        }
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    gint status = 0;
    // Its progress meter (which "-s" does not silence past "--next") stays off the figures.
    const gboolean ran =
        g_spawn_sync(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, nullptr, &status, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ran && g_spawn_check_wait_status(status, nullptr) ? ms : -1.0;
}

// Scrolls the list for three seconds, a row and a half per frame, and gives the intervals
// between WebKit's frames in ms.
constexpr const char* kScroll = R"((function () {
  var box = document.querySelector('.file-scroller');
  window.__frames = null;
  box.scrollTop = 0;
  var stamps = [];
  var start = null;
  function step(now) {
    if (start === null) start = now;
    stamps.push(now);
    box.scrollTop += 60;
    if (box.scrollTop + box.clientHeight >= box.scrollHeight) box.scrollTop = 0;
    if (now - start < 3000) requestAnimationFrame(step);
    else window.__frames = stamps.slice(1).map(function (t, i) { return t - stamps[i]; });
  }
  requestAnimationFrame(step);
  return true;
})())";

// Runs `prepare` in the page, then scrolls the list's box for three seconds; the frame intervals.
std::vector<double> scrollFrames(WKJSWebView& view, const std::string& prepare) {
    evaluate(view, prepare);
    evaluate(view, kScroll);
    json frames;
    runUntil(
        [&] {
            frames = evaluate(view, "window.__frames");
            return frames.is_array();
        },
        30.0);
    std::vector<double> intervals;
    for (const auto& interval : frames) intervals.push_back(interval.get<double>());
    return intervals;
}

struct Figures {
    std::vector<double> curl, firstReply, firstDrawn, lastReply, allDrawn, drawAfterFirst,
        drawAfterLast, frames;
};

void print(const char* name, const std::vector<double>& values) {
    std::printf("  %-44s median %8.1f ms   p90 %8.1f ms   (n=%zu)\n", name, percentile(values, 0.5),
                percentile(values, 0.9), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string sandbox = testing_support::enterSandboxFolders("orvalle-files-bench");
    if (sandbox.empty() || !gtk_init_check()) {
        std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
        return 2;
    }
    Gtk::init_gtkmm_internals();
    int runs = 7;
    bool accelerated = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--accelerated")
            accelerated = true;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }

    sim::Simulator sim;
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    sim.pointBuildSettingsAtCloud();
    testing_support::chooseSimulatedDevice(sim.device().port());
    const std::string root = sandbox + "/device";
    std::filesystem::create_directories(root + kFolder);
    for (int i = 0; i < kEntries; ++i) {
        std::ofstream(root + kFolder + "/photo-" + std::to_string(i) + ".jpg") << "x";
    }
    sim::SimFileService files(sim.device(), root);
    ZMLocalGateway gateway(ZMLocalGateway::bundledDocumentRoot(),
                           ZMLocalGatewayUpstream::standard());
    std::string error;
    if (!gateway.start(0, &error)) {
        std::fprintf(stderr, "the gateway did not start: %s\n", error.c_str());
        return 1;
    }

    auto native = std::make_shared<MainJsInterface>();
    WKJSWebView view({{"Native", native}});
    if (accelerated) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(view.webView()),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    }
    const bool software = webkit_settings_get_hardware_acceleration_policy(
                              webkit_web_view_get_settings(view.webView())) ==
                          WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(1180, 760);
    window->set_child(view.widget());
    window->present();
    view.loadURL("http://127.0.0.1:" + std::to_string(gateway.port()) +
                 "/rozo/index.html/#/desktop?kid=bench&ak=bench&deviceId=bench&userId=bench"
                 "&userName=Bench&deviceType=N2&isDeskApp=1&isMacOS=1");
    if (!runUntil(
            [&] {
                return evaluate(view, "window.DesktopPage ? DesktopPage.files().state : ''") ==
                       "ready";
            },
            60.0)) {
        std::fprintf(stderr, "the desktop page did not list the device's top folder\n");
        return 1;
    }

    Figures f;
    for (int run = 0; run < runs; ++run) {
        const double curl = curlListing(sim.device().port());
        if (curl < 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        f.curl.push_back(curl);

        evaluate(view, "(DesktopPage.listFolder('/'), true)");
        runUntil([&] { return evaluate(view, "DesktopPage.files().state") == "ready"; }, 30.0);
        evaluate(view, "(DesktopPage.listFolder('" + std::string(kFolder) + "'), true)");
        json timing;
        if (!runUntil(
                [&] {
                    timing = evaluate(view, "DesktopPage.files().timing");
                    return timing.is_object() && timing.contains("allDrawn");
                },
                60.0)) {
            std::fprintf(stderr, "the list was not drawn\n");
            return 1;
        }
        const double requested = timing["requested"].get<double>();
        f.firstReply.push_back(timing["firstReply"].get<double>() - requested);
        f.firstDrawn.push_back(timing["firstDrawn"].get<double>() - requested);
        f.lastReply.push_back(timing["lastReply"].get<double>() - requested);
        f.allDrawn.push_back(timing["allDrawn"].get<double>() - requested);
        f.drawAfterFirst.push_back(timing["firstDrawn"].get<double>() -
                                   timing["firstReply"].get<double>());
        f.drawAfterLast.push_back(timing["allDrawn"].get<double>() -
                                  timing["lastReply"].get<double>());
        if (evaluate(view, "DesktopPage.files().total") != kEntries) {
            std::fprintf(stderr, "the list holds the wrong number of entries\n");
            return 1;
        }
    }

    f.frames = scrollFrames(view, "true");
    size_t late = 0;
    for (double interval : f.frames) late += interval > 1000.0 / 60.0 * 1.5 ? 1 : 0;

    // The same scrolling in the same box filled two other ways, for comparison: 3000 plain rows
    // of the same text laid out once (what drawing the text costs on this display), and nothing
    // but a tall empty box (WebKit's own frame rate here).
    const std::vector<double> plainRows =
        scrollFrames(view,
                     "(function(){var s=document.querySelector('.file-scroller');s.textContent='';"
                     "for(var i=0;i<3000;i++){var d=document.createElement('div');"
                     "d.style.height='40px';d.style.padding='10px 14px';"
                     "d.textContent='photo-'+i+'.jpg \u00a0 1 B \u00a0 Today 10:51 AM';"
                     "s.appendChild(d);}return true;})()");
    const std::vector<double> emptyBox =
        scrollFrames(view,
                     "(function(){var s=document.querySelector('.file-scroller');s.textContent='';"
                     "var d=document.createElement('div');d.style.height='400000px';"
                     "s.appendChild(d);return true;})()");

    std::printf("WebKit draws %s (%s)\n",
                software ? "without GPU acceleration" : "on its accelerated path",
                web_view_drawing::softwareOnly() ? "no GPU render node here" : "a GPU is here");
    std::printf("A device folder of %d entries, %d runs, interleaved:\n", kEntries, runs);
    print("curl, whole listing straight from the device", f.curl);
    print("page, first reply through the gateway", f.firstReply);
    print("page, first page drawn and scrollable", f.firstDrawn);
    print("page, last reply", f.lastReply);
    print("page, whole list drawn", f.allDrawn);
    print("drawing after the first reply arrived", f.drawAfterFirst);
    print("drawing after the last reply arrived", f.drawAfterLast);
    std::printf("Scrolling the drawn list for 3 s (WebKit's frames):\n");
    print("frame interval", f.frames);
    const double median = percentile(f.frames, 0.5);
    std::printf("  %.1f frames per second at the median, %zu of %zu frames later than 25 ms\n",
                median > 0 ? 1000.0 / median : 0.0, late, f.frames.size());
    print("frame interval, 3000 plain rows of text", plainRows);
    print("frame interval, an empty box", emptyBox);
    window->unset_child();
    gateway.stop();
    return 0;
}
