// Local thumbnails of 200 mixed local files (pictures, videos, music): made cold, served from the
// cache, and beside them gdk-pixbuf's own scaling of the same pictures (decode at the first
// round's size and encode as JPEG, the least a shrunk thumbnail costs).
//
// Both sides run in the same process, so on the same cores; the repetitions are interleaved and
// the header gives the load average:
//
//   taskset -c 0-3 build/tools/orvalle_bench --benchmark_filter='ColdPictures|Pixbuf'
//       --benchmark_repetitions=4 --benchmark_enable_random_interleaving=true  (one line)
#include "media/MediaFixtures.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Times the thumbnail maker over a generated set of media files, and beside it a plain gdk-pixbuf
// loop over the same pictures. The set is written to disk once, on first use, and every benchmark
// fetches it before its timed loop, so generating files is not measured. The thumbnail runs share
// one driver, which either empties the cache folder before each pass or fills it once beforehand.
// Rates are counted in files, so runs over lists of different length can still be compared.
struct MediaSet {
    std::vector<std::string> pictures;
    // The 120 pictures come first, then 40 pairs of a video and a song, 200 files together.
    std::vector<std::string> all;
};

// A photo-like picture: smooth gradients with some grain, saved as JPEG.
bool writePhoto(const std::string& path, int width, int height, uint32_t seed) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf) return false;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so a row's start is found from the stride and not from width * 3.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned overflow wraps by definition, so a given seed draws the same picture in
            // every run.
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7.
            const int grain = static_cast<int>(seed >> 28) - 8;
            guchar* p = pixels + y * stride + x * 3;
            // Without the clamp a grain of -8 at x = 0 would wrap to 248, a bright dot on the dark
            // edge.
            p[0] = static_cast<guchar>(std::clamp(x * 255 / width + grain, 0, 255));
            p[1] = static_cast<guchar>(std::clamp(y * 255 / height + grain, 0, 255));
            // Blue climbs along the diagonal and drops back to 0 every 256 steps.
            p[2] = static_cast<guchar>(std::clamp(((x + y) % 256) + grain, 0, 255));
        }
    }
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", "92", nullptr);
    g_object_unref(pixbuf);
    return saved;
}

const MediaSet& mediaSet() {
    static MediaSet set = [] {
        MediaSet made;
        const std::string folder = std::string(std::getenv("ORVALLE_BENCH_SANDBOX")) + "/media";
        std::filesystem::create_directories(folder);
        // Taken in turn by i % 4, so each size is used for 30 pictures.
        const int sizes[][2] = {{640, 480}, {1024, 768}, {1600, 1200}, {2048, 1536}};
        for (int i = 0; i < 120; ++i) {
            std::string path = folder + "/photo-" + std::to_string(i) + ".jpg";
            writePhoto(path, sizes[i % 4][0], sizes[i % 4][1], static_cast<uint32_t>(i + 1));
            made.pictures.push_back(path);
            made.all.push_back(path);
        }
        std::string cover = folder + "/cover.jpg";
        writePhoto(cover, 300, 300, 7);
        gchar* coverBytes = nullptr;
        gsize coverLength = 0;
        g_file_get_contents(cover.c_str(), &coverBytes, &coverLength, nullptr);
        // The vector holds its own copy, so GLib's buffer can be freed at once.
        std::vector<uint8_t> artwork(coverBytes, coverBytes + coverLength);
        g_free(coverBytes);
        for (int i = 0; i < 40; ++i) {
            std::string video = folder + "/clip-" + std::to_string(i) + ".mp4";
            media_fixture::writeTestVideo(video, 640, 360, 30, 10);
            made.all.push_back(video);
            std::string song = folder + "/song-" + std::to_string(i) + ".mp3";
            // Odd songs carry the cover and even ones an empty artwork, 20 of each.
            media_fixture::writeMp3WithArtwork(song, i % 2 ? artwork : std::vector<uint8_t>{},
                                               "image/jpeg");
            made.all.push_back(song);
        }
        return made;
    }();
    return set;
}

void clearCache() {
    std::error_code ec;
    std::filesystem::remove_all(ZMSDKTools::smallImageCacheFolderPath(), ec);
}

void makeAll(benchmark::State& state, const std::vector<std::string>& files, bool cold) {
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    if (!cold) {
        // This pass runs before the timed loop, so the first iteration does not pay for making the
        // thumbnails.
        for (const auto& file : files) tools.acquireLocalFileThumbImgWithPath(file, false);
    }
    for (auto _ : state) {
        if (cold) {
            // Each iteration needs an empty cache, or the second would find the first one's
            // thumbnails; the deletion itself stays off the clock.
            state.PauseTiming();
            clearCache();
            state.ResumeTiming();
        }
        for (const auto& file : files) {
            benchmark::DoNotOptimize(tools.acquireLocalFileThumbImgWithPath(file, false));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}

void BM_ThumbnailsColdMixed(benchmark::State& state) {
    makeAll(state, mediaSet().all, true);
}

void BM_ThumbnailsColdPictures(benchmark::State& state) {
    makeAll(state, mediaSet().pictures, true);
}

void BM_ThumbnailsFromCache(benchmark::State& state) {
    makeAll(state, mediaSet().all, false);
}

// The peer: gdk-pixbuf decodes each picture straight at the size the thumbnail's first round
// draws (sqrt(limit / length) of each side) and encodes it once.
void BM_PixbufScalePictures(benchmark::State& state) {
    const auto& pictures = mediaSet().pictures;
    for (auto _ : state) {
        for (const auto& file : pictures) {
            int width = 0, height = 0;
            gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
            const double length = static_cast<double>(std::filesystem::file_size(file));
            // Pixel count goes with the square of the side, hence the root: a file four times the
            // limit gives 0.5, half of each side and a quarter of the pixels. The floor of 1.0
            // keeps an empty file from dividing by zero.
            const float factor = std::sqrt(static_cast<float>(
                ZMFunctionTools::kThumbnailPictureLimit / std::max(length, 1.0)));
            // A file below the limit gives a factor above 1; the cap keeps it from being enlarged.
            const float scale = std::min(factor, 1.0f);
            GdkPixbuf* pixbuf =
                gdk_pixbuf_new_from_file_at_scale(file.c_str(), static_cast<int>(width * scale),
                                                  static_cast<int>(height * scale), FALSE, nullptr);
            gchar* buffer = nullptr;
            gsize size = 0;
            gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "100",
                                      nullptr);
            benchmark::DoNotOptimize(buffer);
            g_free(buffer);
            g_object_unref(pixbuf);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pictures.size()));
}

}  // namespace

// Wall time is used, so work done on other threads counts too. The count is fixed at two passes
// instead of being chosen by the library.
BENCHMARK(BM_ThumbnailsColdMixed)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ThumbnailsColdPictures)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PixbufScalePictures)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ThumbnailsFromCache)->UseRealTime()->Unit(benchmark::kMillisecond);
