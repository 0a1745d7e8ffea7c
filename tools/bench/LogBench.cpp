// The log files' cost to their callers: the time the calling thread spends on 10,000 entries
// (the console copy goes to /dev/null, so a terminal's speed is not measured; the writer thread
// catches up outside the timed part), and masking of one long entry holding many keys, whose
// time must grow linearly with its length.
#include "services/ZMSDKTools.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int kEntriesPerRun = 10'000;

// Sends standard error to /dev/null while it lives.
class SilencedConsole {
  public:
    SilencedConsole() : saved_(::dup(STDERR_FILENO)) {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~SilencedConsole() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }

  private:
    int saved_;
};

std::string typicalEntry(int i) {
    return "task " + std::to_string(i) +
           " progress 42% /volume1/photos/2024/IMG_0001.JPG "
           "GET http://127.0.0.1:5000/api?accessToken=abcdef0123456789&deviceId=d7";
}

void BM_TenThousandTransmitEntries(benchmark::State& state) {
    SilencedConsole silenced;
    for (auto _ : state) {
        for (int i = 0; i < kEntriesPerRun; ++i) {
            ZMSDKTools::writeTransmitFileToDownloadDir(typicalEntry(i));
        }
        state.PauseTiming();
        ZMSDKTools::flushLogFiles();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntriesPerRun);
}

void BM_TenThousandTunnelEntries(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kEntriesPerRun; ++i) {
            ZMSDKTools::writeTutkInfoToDownloadDir(typicalEntry(i));
        }
        state.PauseTiming();
        ZMSDKTools::flushLogFiles();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntriesPerRun);
}

// A JSON-like text of `bytes` bytes in which every member is a sensitive key.
std::string manyKeys(size_t bytes) {
    static const std::string unit = R"("kid":"0123456789abcdef","token":"x\"y",'ak'= v1, )";
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes) text += unit;
    return text;
}

void BM_MaskLongEntry(benchmark::State& state) {
    const std::string text = manyKeys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZMSDKTools::maskSecretsInLogText(text));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_TenThousandTransmitEntries)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenThousandTunnelEntries)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskLongEntry)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
