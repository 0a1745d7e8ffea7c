// The HTTP client's own round trip to the simulated device, without the gateway: a signed GET (as
// the gateway forwards a page's GET), a plain JSON POST, the same POST marked for connection
// reuse (as the gateway forwards a page's POST), and a 1 MiB reply. Each completion is awaited on
// the main context before the next request starts. The "OwnTransport" variants send the same
// requests through a session on the main context, whose plain "http://" exchanges use the
// client's own kept-alive transport instead of libsoup (as the gateway's forwards do).
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpSession.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>

#include <string>

namespace {

using json = nlohmann::ordered_json;

constexpr size_t kLargeReplyBytes = 1 << 20;

struct ClientBenchEnvironment {
    ClientBenchEnvironment() {
        if (!sim.start()) std::fprintf(stderr, "bench: the simulator cannot listen\n");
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

// Options for a request through a session on the main context.
ZMHttpRequestOptions ownTransport(bool idempotent) {
    static auto* session = new ZMHttpSession(g_main_context_default());  // kept to the end
    ZMHttpRequestOptions options;
    options.session = session;
    options.completionContext = g_main_context_default();
    options.idempotent = idempotent;
    return options;
}

void BM_OwnTransportSignedGet(benchmark::State& state) {
    const std::string url = deviceUrl("/client/ping");
    const ZMHttpRequestOptions options = ownTransport(false);
    roundTrips(state, [&](ZMHttpRequest::ResponseBlock done) {
        ZMHttpRequest::nimRequestURL(url, 1, json::object(), "", {}, std::nullopt, std::nullopt,
                                     std::move(done), options);
    });
}

void BM_OwnTransportPostReusingConnection(benchmark::State& state) {
    const std::string url = deviceUrl("/client/ping");
    const ZMHttpRequestOptions options = ownTransport(true);
    roundTrips(state, [&](ZMHttpRequest::ResponseBlock done) {
        ZMHttpRequest::requestURL(url, 0, json{{"kid", "k"}}, {}, std::nullopt, std::nullopt,
                                  std::move(done), options);
    });
}

void BM_OwnTransportLargeReply(benchmark::State& state) {
    const std::string url = deviceUrl("/client/large");
    ZMHttpRequestOptions options = ownTransport(false);
    options.maxReplyBytes = ZMHttpRequestOptions::kMaxFileReplyBytes;
    roundTrips(state, [&](ZMHttpRequest::ResponseBlock done) {
        ZMHttpRequest::nimRequestURL(url, 1, json::object(), "", {}, std::nullopt, std::nullopt,
                                     std::move(done), options);
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeReplyBytes));
}

BENCHMARK(BM_ClientSignedGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientPlainPost)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientPostReusingConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientLargeReply)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OwnTransportSignedGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OwnTransportPostReusingConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OwnTransportLargeReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
