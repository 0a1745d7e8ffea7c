// The music window's cost, for tools/bench/music-vs-cvlc.py (start under xvfb-run when there is
// no display):
//   --write-tone FILE SECONDS   writes an MP3 of a two-tone chord (stereo, 44.1 kHz, 192 kbit/s)
//   --play FILE SECONDS [--hidden]
//                               opens the music window on the file, plays it for that long from
//                               the process's start (the window never shown with --hidden) and
//                               prints the process's CPU time, user and system, in seconds,
//                               and the turntable's frames drawn
//   --bare-window SECONDS       shows a window of the music window's size holding nothing but a
//                               picture of the visible label's size, changed on the turntable's
//                               frame grid, for that long from the process's start, and prints
//                               the CPU time and the frames drawn: GTK's frames by themselves
//   --frame-cost FRAMES         draws and renders the turning turntable FRAMES times with the
//                               window's renderer and prints the cost per frame in milliseconds
// The engine uses the dummy audio output unless --aout names another.
#include "media/VLCAudioEngine.h"
#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "media/ui/BRMusicControllerView.h"
#include "media/ui/BRMusicCoverDeskView.h"
#include "media/ui/BRMusicWindowController.h"
#include "media/ui/WindowFrameSync.h"
#include "platform/Dispatch.h"
#include "platform/SoftwareRendering.h"
#include "services/ZMFunctionTools.h"
#include "support/SandboxFolders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A shell that only keeps the player windows' registration.
class BenchShell : public ShellServices {
  public:
    uint16_t httpServerPort() const override { return 0; }
    WindowHandle mainWindow() override { return nullptr; }
    WindowHandle feedbackWindow() override { return nullptr; }
    void showWindowWithType(uint64_t) override {}
    void closePhotoBrowserWindow() override {}
    void closeFeedbackWindow() override {}
    bool feedbackWindowHasOpen() const override { return false; }
    void cameraHasDelelted(const std::optional<json>&) override {}
    void setPlayerWindow(PlayerWindowKind kind, WindowHandle window) override {
        (kind == PlayerWindowKind::Music ? music_ : movie_) = window;
    }
    WindowHandle playerWindow(PlayerWindowKind kind) override {
        return kind == PlayerWindowKind::Music ? music_ : movie_;
    }

  private:
    WindowHandle music_ = nullptr;
    WindowHandle movie_ = nullptr;
};

bool writeTone(const std::string& path, double seconds) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) return false;
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp3", path.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->sample_rate = 44100;
    encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    encoder->bit_rate = 192000;
    av_channel_layout_default(&encoder->ch_layout, 2);
    bool ok = avcodec_open2(encoder, codec, nullptr) >= 0 &&
              avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    stream->time_base = AVRational{1, encoder->sample_rate};
    ok = ok && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(format, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = encoder->sample_fmt;
    frame->nb_samples = encoder->frame_size;
    frame->sample_rate = encoder->sample_rate;
    ok = ok && av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) >= 0 &&
         av_frame_get_buffer(frame, 0) >= 0;
    auto drain = [&](AVFrame* input) {
        if (avcodec_send_frame(encoder, input) < 0) return false;
        while (avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) return false;
        }
        return true;
    };
    const int64_t total = static_cast<int64_t>(seconds * encoder->sample_rate);
    for (int64_t done = 0; ok && done < total; done += frame->nb_samples) {
        ok = av_frame_make_writable(frame) >= 0;
        for (int channel = 0; ok && channel < 2; ++channel) {
            auto* samples = reinterpret_cast<int16_t*>(frame->data[channel]);
            for (int i = 0; i < frame->nb_samples; ++i) {
                const double t = static_cast<double>(done + i) / encoder->sample_rate;
                const double value =
                    0.2 * std::sin(2 * M_PI * 440 * t) + 0.15 * std::sin(2 * M_PI * 659.3 * t);
                samples[i] = static_cast<int16_t>(value * 32767);
            }
        }
        frame->pts = done;
        ok = ok && drain(frame);
    }
    ok = ok && drain(nullptr) && av_write_trailer(format) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the main loop as the program does (blocking between events, so the waiting costs
// nothing) until the time is up or `stopEarly` holds; `stopEarly` is asked every 10 ms.
void runFor(double seconds, const std::function<bool()>& stopEarly = nullptr) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    bool done = false;
    auto check = [&] { done = Clock::now() >= deadline || (stopEarly && stopEarly()); };
    const unsigned interval = stopEarly ? 10 : static_cast<unsigned>(seconds * 1000) + 1;
    const guint source = g_timeout_add(
        interval,
        [](gpointer data) -> gboolean {
            (*static_cast<decltype(check)*>(data))();
            return G_SOURCE_CONTINUE;
        },
        &check);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(source);
}

BRMusicWindowController* openMusic(const std::string& path) {
    BRFileModel model;
    model.path = path;
    model.name = std::filesystem::path(path).filename().string();
    model.fileType = BRFileModel::Music;
    ZMFunctionTools::shareFunctionTools().browerMusicFiles({model}, 0);
    auto shell = ZMFunctionTools::shellServices();
    return dynamic_cast<BRMusicWindowController*>(BRPlayerWindowController::fromHandle(
        shell->playerWindow(ShellServices::PlayerWindowKind::Music)));
}

int play(const std::string& path, double seconds, bool hidden, const Clock::time_point start) {
    BRMusicWindowController* window = nullptr;
    if (hidden) {
        // The window exists and plays but is never shown: nothing is drawn.
        BRPlayerWindowFactory::setShared(nullptr);
        BRFileModel model;
        model.path = path;
        model.name = std::filesystem::path(path).filename().string();
        model.fileType = BRFileModel::Music;
        window = BRMusicWindowController::initWithMusics({model}, 0);
        window->window();
    } else if (!(window = openMusic(path))) {
        std::fprintf(stderr, "music-bench: no music window\n");
        return 1;
    }
    const double left = seconds - std::chrono::duration<double>(Clock::now() - start).count();
    runFor(left);
    const double cpu = cpuSeconds();
    auto engine = ZMFunctionTools::shareFunctionTools().vlcAudioPlayer();
    const uint64_t frames =
        window->musicCtr() ? window->musicCtr()->coverDeskView().framesDrawn() : 0;
    std::printf("cpu %.3f playing %d frames %llu\n", cpu, engine && engine->isPlaying() ? 1 : 0,
                static_cast<unsigned long long>(frames));
    std::fflush(stdout);
    return 0;
}

// GTK's own cost of the frames: a window of the music window's size whose only content is a
// picture the size of the record's label seen beside the sleeve, changed on the turntable's frame
// grid. Nothing plays; prints the CPU time and the frames drawn.
int bareWindow(double seconds, const Clock::time_point start) {
    auto* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 440, 640);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 64, 120);
    gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(content, BRMusicControllerView::kMinWidth,
                                BRMusicControllerView::kMinHeight);
    gtk_box_append(GTK_BOX(content), area);
    gtk_widget_set_vexpand(area, TRUE);
    gtk_window_set_child(window, content);
    static uint64_t frames = 0;
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area),
        [](GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
            ++frames;
            cairo_set_source_rgb(cr, 0.2, 0.4, (frames % 8) / 8.0);
            cairo_paint(cr);
        },
        nullptr, nullptr);
    window_frame_sync::followWindow(window);
    gtk_window_present(window);
    const auto interval = static_cast<guint>(std::lround(BRMusicTurntable::kFrameSeconds * 1000));
    g_timeout_add(
        interval,
        [](gpointer widget) -> gboolean {
            gtk_widget_queue_draw(static_cast<GtkWidget*>(widget));
            return G_SOURCE_CONTINUE;
        },
        area);
    runFor(seconds - std::chrono::duration<double>(Clock::now() - start).count());
    std::printf("cpu %.3f frames %llu\n", cpuSeconds(), static_cast<unsigned long long>(frames));
    std::fflush(stdout);
    return 0;
}

int frameCost(int frames) {
    auto* window = openMusic("");
    if (!window) return 1;
    runFor(10, [&] { return window->musicCtr() && window->musicCtr()->get_width() > 0; });
    BRMusicCoverDeskView& cover = window->musicCtr()->coverDeskView();
    GskRenderer* renderer =
        gtk_native_get_renderer(gtk_widget_get_native(GTK_WIDGET(cover.gobj())));
    const graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, BRMusicCoverDeskView::kWidth, BRMusicCoverDeskView::kHeight);
    std::vector<double> drawMs, renderMs;
    for (int i = 0; i < frames; ++i) {
        const double now = dispatch::clock().now() + i / 60.0;
        const auto t0 = Clock::now();
        GtkSnapshot* snapshot = gtk_snapshot_new();
        cover.drawAt(snapshot, now);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        const auto t1 = Clock::now();
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        const auto t2 = Clock::now();
        if (texture) g_object_unref(texture);
        gsk_render_node_unref(node);
        drawMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        renderMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        g_main_context_iteration(nullptr, FALSE);
    }
    auto report = [](const char* what, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        double sum = 0;
        for (double v : values) sum += v;
        std::printf("%s mean %.3f p50 %.3f p95 %.3f max %.3f ms\n", what, sum / values.size(),
                    values[values.size() / 2], values[values.size() * 95 / 100], values.back());
    };
    std::printf("renderer %s\n", G_OBJECT_TYPE_NAME(renderer));
    report("snapshot", drawMs);
    report("render", renderMs);
    std::vector<double> total(drawMs.size());
    for (size_t i = 0; i < total.size(); ++i) total[i] = drawMs[i] + renderMs[i];
    report("frame", total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = Clock::now();
    // The renderer the program itself would choose on this machine.
    software_rendering::chooseWindowRenderer();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string aout = "--aout=adummy";
    bool hidden = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--hidden") {
            hidden = true;
            it = args.erase(it);
        } else if (it->rfind("--aout=", 0) == 0) {
            aout = *it;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    if (args.size() == 3 && args[0] == "--write-tone") {
        return writeTone(args[1], std::stod(args[2])) ? 0 : 1;
    }
    const std::string sandbox = testing_support::enterSandboxFolders("orvalle-music-bench");
    if (sandbox.empty()) return 2;
    gtk_init();
    Gtk::init_gtkmm_internals();
    VLCAudioEngine::setInstanceArguments({aout});
    ZMFunctionTools::setShellServices(std::make_shared<BenchShell>());
    BRGtkPlayerWindowFactory::install();
    int status = 2;
    if (args.size() == 3 && args[0] == "--play") {
        status = play(args[1], std::stod(args[2]), hidden, start);
    } else if (args.size() == 2 && args[0] == "--bare-window") {
        status = bareWindow(std::stod(args[1]), start);
    } else if (args.size() == 2 && args[0] == "--frame-cost") {
        status = frameCost(std::stoi(args[1]));
    } else {
        std::fprintf(stderr,
                     "usage: orvalle_music_bench --write-tone FILE SECONDS | --play FILE SECONDS "
                     "[--hidden] | --bare-window SECONDS | --frame-cost FRAMES  [--aout=MODULE]\n");
    }
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    std::fflush(stdout);
    // Leave without tearing the windows and the engine down: the figures are out.
    std::_Exit(status);
}
