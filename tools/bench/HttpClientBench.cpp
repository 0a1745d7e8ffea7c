// The HTTP client's own round trip to the simulated device, without the gateway: a signed GET (as
// the gateway forwards a page's GET), a plain JSON POST, the same POST marked for connection
// reuse (as the gateway forwards a page's POST), and a 1 MiB reply. Each completion is awaited on
// the main context before the next request starts.
#include "services/ZMHttpRequest.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <string>

namespace {

using json = nlohmann::ordered_json;

constexpr size_t kLargeReplyBytes = 1 << 20;

struct ClientBenchEnvironment {
    ClientBenchEnvironment() {
        sim.start();
        sim.device().script("GET", "/client/ping",
                            sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"pong", 1}}));
        sim.device().script("POST", "/client/ping",
                            sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"pong", 1}}));
        sim.device().script("GET", "/client/large",
                            sim::textReply(std::string(kLargeReplyBytes, 'x'), "image/jpeg"));
    }
    sim::Simulator sim;
};

ClientBenchEnvironment& environment() {
    static auto* shared = new ClientBenchEnvironment;  // lives until the process ends
    return *shared;
}

// Sends one request after another, each through `send` (which hands the request its
// completion), and runs the main context until that completion has run.
template <typename Send>
void roundTrips(benchmark::State& state, Send send) {
    for (auto _ : state) {
        bool done = false;
        bool ok = false;
        send([&](const ZMResponseInfo& info) {
            ok = info.responseCode == 0;
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        if (!ok) return state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

std::string deviceUrl(const char* path) {
    return environment().sim.deviceBaseUrl() + path;
}

void BM_ClientSignedGet(benchmark::State& state) {
    const std::string url = deviceUrl("/client/ping");
    roundTrips(state, [&](ZMHttpRequest::ResponseBlock done) {
        ZMHttpRequest::nimRequestURL(url, 1, json::object(), "", {}, std::nullopt, std::nullopt,
                                     std::move(done));
    });
}

void BM_ClientPlainPost(benchmark::State& state) {
    const std::string url = deviceUrl("/client/ping");
    roundTrips(state, [&](ZMHttpRequest::ResponseBlock done) {
        ZMHttpRequest::requestURL(url, 0, json{{"kid", "k"}}, {}, std::nullopt, std::nullopt,
                                  std::move(done));
    });
}

void BM_ClientPostReusingConnection(benchmark::State& state) {
    const std::string url = deviceUrl("/client/ping");
    ZMHttpRequestOptions options;
    options.idempotent = true;
    roundTrips(state, [&](ZMHttpRequest::ResponseBlock done) {
        ZMHttpRequest::requestURL(url, 0, json{{"kid", "k"}}, {}, std::nullopt, std::nullopt,
                                  std::move(done), options);
    });
}

void BM_ClientLargeReply(benchmark::State& state) {
    const std::string url = deviceUrl("/client/large");
    roundTrips(state, [&](ZMHttpRequest::ResponseBlock done) {
        ZMHttpRequest::nimRequestURL(url, 1, json::object(), "", {}, std::nullopt, std::nullopt,
                                     std::move(done));
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeReplyBytes));
}

BENCHMARK(BM_ClientSignedGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientPlainPost)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientPostReusingConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientLargeReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
