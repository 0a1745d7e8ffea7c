// Feedback with 100 MiB of logs: the time from the send call to its completion (zipping the
// three log folders, reading the archive and uploading it to the simulated cloud), and how long
// the main loop could not answer during it. A 5 ms timer on the main context records the largest
// gap between its ticks ("..._max_block_ms"; a responsive window needs it well under 50 ms). A
// gap is either work on the main thread or time the woken thread waited for a processor (on a
// loaded machine that alone reaches 100 ms), so two more figures tell them apart: the longest
// stretch the loop spent outside its poll, running callbacks ("..._max_busy_ms"), and the main
// thread's own processor time during the largest gap ("..._worst_gap_cpu_ms"). The first send is
// reported on its own, since it also starts the process's worker threads and HTTP session.
#include "platform/Dispatch.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "sim/SimFileServices.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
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

// Time the main context spent waiting in its poll (the main thread only).
std::atomic<gint64> gPolledUs{0};

gint timedPoll(GPollFD* fds, guint count, gint timeout) {
    const gint64 start = g_get_monotonic_time();
    const gint result = g_poll(fds, count, timeout);
    gPolledUs += g_get_monotonic_time() - start;
    return result;
}

gint64 threadCpuUs() {
    struct rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    auto us = [](const timeval& t) { return static_cast<gint64>(t.tv_sec) * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

struct Tick {
    gint64 last = 0;
    gint64 lastPolled = 0;
    gint64 lastCpu = 0;
    gint64 maxGap = 0;
    gint64 maxBusy = 0;
    gint64 cpuInMaxGap = 0;
};

gboolean onTick(gpointer data) {
    auto* tick = static_cast<Tick*>(data);
    const gint64 now = g_get_monotonic_time();
    const gint64 polled = gPolledUs.load();
    const gint64 cpu = threadCpuUs();
    if (tick->last) {
        const gint64 gap = now - tick->last;
        if (gap > tick->maxGap) {
            tick->maxGap = gap;
            tick->cpuInMaxGap = cpu - tick->lastCpu;
        }
        tick->maxBusy = std::max(tick->maxBusy, gap - (polled - tick->lastPolled));
    }
    tick->last = now;
    tick->lastPolled = polled;
    tick->lastCpu = cpu;
    return G_SOURCE_CONTINUE;
}

struct Figures {
    double blockMs = -1, busyMs = -1, cpuMs = -1;
    // The figures of one send; `worst` keeps the largest over several.
    void take(const Tick& tick, bool worst) {
        // The gap beyond the timer's own 5 ms interval is time the loop could not run.
        const double block = static_cast<double>(tick.maxGap) / 1000.0 - 5.0;
        const double busy = static_cast<double>(tick.maxBusy) / 1000.0;
        if (!worst || block > blockMs) cpuMs = static_cast<double>(tick.cpuInMaxGap) / 1000.0;
        blockMs = worst ? std::max(blockMs, block) : block;
        busyMs = worst ? std::max(busyMs, busy) : busy;
    }
};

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

    g_main_context_set_poll_func(nullptr, timedPoll);
    Figures first, later;
    bool isFirst = true;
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
            break;
        }
        if (isFirst) {
            first.take(tick, false);
            isFirst = false;
        } else {
            later.take(tick, true);
        }
    }
    g_main_context_set_poll_func(nullptr, g_poll);
    state.counters["first_send_max_block_ms"] = first.blockMs;
    state.counters["first_send_max_busy_ms"] = first.busyMs;
    state.counters["first_send_worst_gap_cpu_ms"] = first.cpuMs;
    state.counters["main_loop_max_block_ms"] = later.blockMs;
    state.counters["main_loop_max_busy_ms"] = later.busyMs;
    state.counters["main_loop_worst_gap_cpu_ms"] = later.cpuMs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogBytes));
}
BENCHMARK(BM_FeedbackWith100MiBOfLogs)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
