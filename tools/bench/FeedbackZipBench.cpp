// Feedback with 100 MiB of logs: the time from the send call to its completion (zipping the
// three log folders, reading the archive and uploading it to the simulated cloud), and the
// longest stretch during it in which the main loop did not run: a 5 ms timer on the main
// context records the largest gap between its ticks ("main_loop_max_block_ms"; a responsive
// window needs it well under 50 ms).
#include "platform/Dispatch.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "sim/SimFileServices.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr size_t kLogBytes = 100u * 1024 * 1024;
constexpr size_t kFileBytes = 4u * 1024 * 1024;

// Log-like text: time stamps, counters and paths, compressible about as real logs are.
void fillLogs() {
    std::mt19937 random(7);
    auto next = [&](unsigned bound) { return static_cast<unsigned>(random() % bound); };
    const std::string folders[] = {ZMSDKTools::appLogPath(), ZMSDKTools::ppcLogPath(),
                                   ZMSDKTools::tutkLogPath()};
    size_t written = 0;
    int file = 0;
    while (written < kLogBytes) {
        std::string path = folders[file % 3] + "/bench-" + std::to_string(file) + ".log";
        FILE* out = std::fopen(path.c_str(), "w");
        if (!out) return;
        size_t inFile = 0;
        char line[256];
        while (inFile < kFileBytes && written + inFile < kLogBytes) {
            int n = std::snprintf(line, sizeof line,
                                  "2026-12-16 20:%02u:%02u.%03u task %u progress %u%% "
                                  "/volume1/photos/%u/IMG_%05u.JPG speed %u B/s\n",
                                  next(60), next(60), next(1000), next(5000), next(101),
                                  2000 + next(26), next(100000), next(10000000));
            std::fwrite(line, 1, static_cast<size_t>(n), out);
            inFile += static_cast<size_t>(n);
        }
        std::fclose(out);
        written += inFile;
        ++file;
    }
}

struct Tick {
    gint64 last = 0;
    gint64 maxGap = 0;
};

gboolean onTick(gpointer data) {
    auto* tick = static_cast<Tick*>(data);
    gint64 now = g_get_monotonic_time();
    if (tick->last) tick->maxGap = std::max(tick->maxGap, now - tick->last);
    tick->last = now;
    return G_SOURCE_CONTINUE;
}

void BM_FeedbackWith100MiBOfLogs(benchmark::State& state) {
    sim::Simulator sim;
    if (!sim.start()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    sim.pointBuildSettingsAtCloud();
    sim::SimFileServices files(sim);
    ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(3);
    fillLogs();

    double worstGapMs = 0;
    double firstGapMs = -1;
    for (auto _ : state) {
        bool done = false;
        int64_t code = -1;
        Tick tick;
        guint timer = g_timeout_add(5, onTick, &tick);
        ZMFunctionTools::shareFunctionTools().sendFeedbackWithContact(
            "bench", "zip benchmark", true,
            [&](int64_t result, const nlohmann::ordered_json&, const std::string&) {
                code = result;
                done = true;
            });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        g_source_remove(timer);
        if (code != 0) {
            state.SkipWithError("the feedback was not sent");
            return;
        }
        // The gap beyond the timer's own 5 ms interval is time the loop could not run.
        // The first send also makes the process-wide services on the main thread (one-time
        // start-up work); it is reported on its own.
        double gapMs = static_cast<double>(tick.maxGap) / 1000.0 - 5.0;
        if (firstGapMs < 0) {
            firstGapMs = gapMs;
        } else {
            worstGapMs = std::max(worstGapMs, gapMs);
        }
    }
    state.counters["first_send_max_block_ms"] = firstGapMs;
    state.counters["main_loop_max_block_ms"] = worstGapMs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogBytes));
}
BENCHMARK(BM_FeedbackWith100MiBOfLogs)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
