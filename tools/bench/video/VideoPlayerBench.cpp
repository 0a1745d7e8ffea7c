// The video player's side of tools/bench/video-vs-cvlc.py (needs a display: run it under
// xvfb-run):
//
//   orvalle_video_bench --make-clip PATH [--width W --height H --fps F --seconds S]
//       writes a test clip (H.264 when the library has an encoder, else MPEG-4 part 2);
//   orvalle_video_bench --play PATH --seconds N
//       opens the clip in the player window as the program does and plays it for N seconds;
//   orvalle_video_bench --transcoded --seconds N [--width W --height H]
//       plays a device video through the simulated device's transcoder (127.0.0.1 only).
//
// A run prints one JSON line: the time from the open command to the first frame on screen,
// frames decoded and shown, frames the view replaced before they were shown, frames the engine
// never delivered against the clip's frame rate, the media time played, the window's renderer and
// the frame buffers alive at the end (each one decoded picture of the output size).
#include "media/BRMoviePlayerController.h"
#include "media/BRPlayRecordStore.h"
#include "media/BRVlcVideoEngine.h"
#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "media/ui/BRMoviePlayerWindowController.h"
#include "media/ui/BRVideoFrameView.h"
#include "platform/KeepWakeAssertion.h"
#include "platform/SoftwareRendering.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimMediaClip.h"
#include "sim/SimTranscoder.h"
#include "sim/Simulator.h"
#include "support/FakeShell.h"
#include "support/SimulatedDeviceChoice.h"

#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string makeClip;
    std::string play;
    bool transcoded = false;
    double seconds = 20;
    int width = 1920;
    int height = 1080;
    int fps = 30;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--make-clip") {
            options.makeClip = value();
        } else if (arg == "--play") {
            options.play = value();
        } else if (arg == "--transcoded") {
            options.transcoded = true;
        } else if (arg == "--seconds") {
            options.seconds = std::atof(value());
        } else if (arg == "--width") {
            options.width = std::atoi(value());
        } else if (arg == "--height") {
            options.height = std::atoi(value());
        } else if (arg == "--fps") {
            options.fps = std::atoi(value());
        } else {
            return false;
        }
    }
    return !options.makeClip.empty() || !options.play.empty() || options.transcoded;
}

int makeClip(const Options& options) {
    sim::ClipSpec spec;
    spec.width = options.width;
    spec.height = options.height;
    spec.fps = options.fps;
    spec.frames = static_cast<int>(options.seconds * options.fps);
    spec.gopSize = options.fps * 2;
    spec.bitRate = 8'000'000;
    spec.codec = avcodec_find_encoder_by_name("libx264") ? "libx264" : "mpeg4";
    if (!sim::writeClip(options.makeClip, spec)) {
        std::fprintf(stderr, "orvalle_video_bench: cannot write %s\n", options.makeClip.c_str());
        return 1;
    }
    return 0;
}

class NoPower : public PowerAssertionBackend {
  public:
    uint32_t create(const std::string&, const std::string&) override { return 1; }
    bool release(uint32_t) override { return true; }
};

// The window's paints: how many, the longest time one took from its start to its end, and the
// longest wait between two.
struct Paints {
    uint64_t count = 0;
    Clock::time_point started, lastEnded;
    double longestMs = 0;
    double longestGapMs = 0;

    void ended() {
        const auto now = Clock::now();
        if (count > 0) longestGapMs = std::max(longestGapMs, milliseconds(now - lastEnded));
        longestMs = std::max(longestMs, milliseconds(now - started));
        lastEnded = now;
        ++count;
    }
    static double milliseconds(Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }
};

// Runs the main loop until `end`; a timer wakes it then, so a quiet loop (the clip over, the
// window closed) does not sleep past it.
void spinUntil(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    bool due = false;
    g_timeout_add(
        static_cast<guint>(std::max<int64_t>(0, left.count())),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &due);
    while (!due) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
    // The window draws as the program's would on this machine.
    software_rendering::chooseWindowRenderer();
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: orvalle_video_bench --make-clip PATH [--width W --height H --fps F "
                     "--seconds S] | --play PATH --seconds N | --transcoded --seconds N\n");
        return 2;
    }
    if (!options.makeClip.empty()) return makeClip(options);

    auto app = Gtk::Application::create("com.orvalle.desktop.video-bench",
                                        Gio::Application::Flags::NON_UNIQUE);
    gtk_init();
    Gtk::init_gtkmm_internals();
    // Registered (its start-up run) so that the player window can join it, as in the program.
    if (!app->register_application()) return 1;
    if (const char* args = std::getenv("ORVALLE_VLC_ARGS"); args && *args) {
        // Arguments apart by spaces.
        std::vector<std::string> extra;
        std::string all = args;
        for (size_t at = 0; at < all.size();) {
            const size_t end = std::min(all.find(' ', at), all.size());
            if (end > at) extra.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        BRVlcVideoEngine::setExtraArguments(std::move(extra));
    }
    KeepWakeAssertion::shared().setBackend(std::make_shared<NoPower>());
    auto shell = std::make_shared<FakeShell>();
    ZMFunctionTools::setShellServices(shell);
    BRGtkPlayerWindowFactory::install();
    ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(3);

    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<sim::SimTranscoder> transcoder;
    BRFileModel item;
    item.fileType = BRFileModel::Video;
    if (options.transcoded) {
        sim = std::make_unique<sim::Simulator>();
        if (!sim->start()) return 1;
        transcoder = std::make_unique<sim::SimTranscoder>(
            sim->device(), static_cast<int>(options.seconds) + 2, 1280, 720);
        if (!transcoder->ready()) return 1;
        testing_support::chooseSimulatedDevice(sim->device().port());
        item.name = "Transcoded.mp4";
        item.diskPath = "/Videos/Transcoded.mp4";
        item.path = sim->deviceBaseUrl() + "/gateway/api/v1/file/download?path=" + item.diskPath;
        item.resolutionType = 2;
    } else {
        item.name = "Clip.mp4";
        item.path = options.play;
    }

    // Every run plays from the start: the player would resume where the run before was closed.
    BRPlayRecordStore::sharePlayRecordHandle().removePlayRecordWithFilePath(
        BRPlayRecordStore::savePathFromFileModel(item));

    BRVideoFrameView& view = BRVideoFrameView::shared();
    const auto opened = Clock::now();
    auto* window = BRMoviePlayerWindowController::initWithMovies({item}, 0);
    window->window().present();
    // The first frame: polled every few milliseconds until it is there, then left alone.
    double firstFrameMs = -1;
    while (Clock::now() - opened < std::chrono::seconds(15)) {
        g_main_context_iteration(nullptr, FALSE);
        if (view.framesShown() > 0) {
            firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
            break;
        }
        g_usleep(2000);
    }
    // The window's paints while playing (each one draws the whole picture).
    Paints paints;
    GdkFrameClock* frameClock = nullptr;
    gulong beforeHandler = 0, afterHandler = 0;
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->window().gobj()))) {
        frameClock = gdk_surface_get_frame_clock(surface);
        beforeHandler = g_signal_connect_swapped(
            frameClock, "before-paint", G_CALLBACK(+[](Paints* p) { p->started = Clock::now(); }),
            &paints);
        afterHandler = g_signal_connect_swapped(
            frameClock, "after-paint", G_CALLBACK(+[](Paints* p) { p->ended(); }), &paints);
    }
    const auto playing = Clock::now();
    spinUntil(playing + std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000)));

    if (frameClock) {
        g_signal_handler_disconnect(frameClock, beforeHandler);
        g_signal_handler_disconnect(frameClock, afterHandler);
    }
    BRVideoEngine* engine = window->playerVC().controller().player();
    const double played = std::chrono::duration<double>(Clock::now() - playing).count();
    const double mediaSeconds = engine ? engine->time() / 1000.0 : 0;
    const double lengthSeconds = engine ? engine->length() / 1000.0 : 0;
    uint64_t decoded = 0;
    if (auto vlc = std::dynamic_pointer_cast<BRVlcVideoEngine>(
            BRMoviePlayerController::vlcVideoPlayer())) {
        decoded = vlc->framesDecoded();
    }
    GskRenderer* windowRenderer = gtk_native_get_renderer(GTK_NATIVE(window->window().gobj()));
    const char* renderer = windowRenderer ? G_OBJECT_TYPE_NAME(windowRenderer) : "none";
    // Frames due on screen by the wall clock since the first one (up to the clip's end).
    const double due = (lengthSeconds > 0 ? std::min(played, lengthSeconds) : played) *
                       (options.transcoded ? 25 : options.fps);
    const double expected = std::floor(due);
    std::printf(
        "{\"first_frame_ms\": %.1f, \"frames_decoded\": %llu, \"frames_shown\": %llu, "
        "\"frames_replaced\": %llu, \"frames_missing\": %.0f, \"media_seconds\": %.2f, "
        "\"window_paints\": %llu, \"picture_size\": \"%dx%d\", \"renderer\": \"%s\", "
        "\"frame_buffers\": %d, \"longest_paint_ms\": %.1f, \"longest_paint_gap_ms\": %.1f}\n",
        firstFrameMs, static_cast<unsigned long long>(decoded),
        static_cast<unsigned long long>(view.framesShown()),
        static_cast<unsigned long long>(view.framesDropped()),
        expected > decoded ? expected - static_cast<double>(decoded) : 0.0, mediaSeconds,
        static_cast<unsigned long long>(paints.count), view.get_width(), view.get_height(),
        renderer, BRVlcVideoEngine::liveFrameBuffers(), paints.longestMs, paints.longestGapMs);
    std::fflush(stdout);
    window->window().close();
    spinUntil(Clock::now() + std::chrono::milliseconds(300));
    BRMoviePlayerController::resetVideoEngineForTesting();
    return firstFrameMs < 0 ? 1 : 0;
}
