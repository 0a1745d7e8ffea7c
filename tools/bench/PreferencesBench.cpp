// What a preference change costs the thread that makes it: 1,000 writes to a store that holds a
// handful of keys, as the settings page and the windows make them. Real time, since a write that
// waits on the disk costs the caller its wall-clock time, not its processor time.
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kWritesPerIteration = 1000;

std::string storePath() {
    const char* sandbox = std::getenv("ORVALLE_BENCH_SANDBOX");
    return std::string(sandbox ? sandbox : "/tmp") + "/config/Orvalle/bench-preferences.json";
}

void BM_PreferenceWrites(benchmark::State& state) {
    UserDefaults defaults(storePath());
    defaults.setObject("ZMDownloadPathKey", "/home/user/Downloads/Orvalle");
    defaults.setObject("NeedAccessDownloadPathsKey",
                       UserDefaults::json::array({"/home/user/Downloads", "/home/user/Videos"}));
    defaults.setObject("ZMAutoLaunchKey", false);
    defaults.setObject("OVMainWindowCloseQuitAppKey", true);
    int i = 0;
    for (auto _ : state) {
        for (int n = 0; n < kWritesPerIteration; ++n, ++i) {
            defaults.setObject("OVMainWindowFactorKey", 1.0 + (i % 10) / 10.0);
        }
    }
    state.counters["writes"] = kWritesPerIteration;
}
BENCHMARK(BM_PreferenceWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
