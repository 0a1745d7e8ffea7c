// The local gateway's cost: a forwarded request next to the same request sent straight to the
// simulated device, and static files served from the web bundle. Every request goes over one
// kept-alive loopback connection from a libsoup client on the main context.
#include "services/ZMHttpRequest.h"
#include "sim/Simulator.h"
#include "support/SimulatedDeviceChoice.h"
#include "web_desktop/ZMLocalGateway.h"

#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using json = nlohmann::ordered_json;

constexpr size_t kLargeFileBytes = 1 << 20;

// The simulator, a gateway pointed at it, and a client session, made once for all benchmarks.
struct BenchEnvironment {
    BenchEnvironment() {
        if (!sim.start()) std::fprintf(stderr, "bench: the simulator cannot listen\n");
        sim.pointBuildSettingsAtCloud();
        sim.device().script("GET", "/bench/ping",
                            sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"pong", 1}}));
        sim.device().script("POST", "/bench/ping",
                            sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"pong", 1}}));
        testing_support::chooseSimulatedDevice(sim.device().port());

        // The bundle plus one large file, copied into the sandbox.
        const char* sandbox = std::getenv("ORVALLE_BENCH_SANDBOX");
        root = std::string(sandbox ? sandbox : "/tmp") + "/webProduct";
        std::filesystem::copy(ZMLocalGateway::bundledDocumentRoot(), root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::ofstream(root + "/rozo/large.wasm", std::ios::binary)
            << std::string(kLargeFileBytes, 'x');

        gateway = std::make_unique<ZMLocalGateway>(root, ZMLocalGatewayUpstream::standard());
        if (!gateway->start()) std::fprintf(stderr, "bench: the gateway cannot listen\n");
        gatewayBase = "http://127.0.0.1:" + std::to_string(gateway->port());
        session = soup_session_new_with_options("max-conns-per-host", 1, nullptr);
    }
    ~BenchEnvironment() {
        g_object_unref(session);
        gateway->stop();
    }

    // Sends one request and runs the main context until its whole body arrived; the size of
    // the body, or -1 on a failure.
    gssize send(const std::string& method, const std::string& url, const std::string& body = {}) {
        SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
        if (!body.empty()) {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
            g_bytes_unref(bytes);
        }
        struct Result {
            bool done = false;
            gssize size = -1;
        } result;
        soup_session_send_and_read_async(
            session, msg, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* out = static_cast<Result*>(data);
                GBytes* bytes =
                    soup_session_send_and_read_finish(SOUP_SESSION(source), res, nullptr);
                if (bytes) {
                    out->size = static_cast<gssize>(g_bytes_get_size(bytes));
                    g_bytes_unref(bytes);
                }
                out->done = true;
            },
            &result);
        while (!result.done) g_main_context_iteration(nullptr, TRUE);
        if (soup_message_get_status(msg) != SOUP_STATUS_OK) result.size = -1;
        g_object_unref(msg);
        return result.size;
    }

    sim::Simulator sim;
    std::string root;
    std::unique_ptr<ZMLocalGateway> gateway;
    std::string gatewayBase;
    SoupSession* session = nullptr;
};

BenchEnvironment& environment() {
    static BenchEnvironment* shared = new BenchEnvironment;  // lives until the process ends
    return *shared;
}

void runRequests(benchmark::State& state, const std::string& method, const std::string& url,
                 const std::string& body = {}) {
    BenchEnvironment& env = environment();
    int64_t bytes = 0;
    for (auto _ : state) {
        gssize size = env.send(method, url, body);
        if (size < 0) {
            state.SkipWithError("request failed");
            break;
        }
        bytes += size;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void BM_GetStraightToSimulator(benchmark::State& state) {
    runRequests(state, "GET", environment().sim.deviceBaseUrl() + "/bench/ping");
}
void BM_GetForwardedByGateway(benchmark::State& state) {
    runRequests(state, "GET", environment().gatewayBase + "/bench/ping");
}
void BM_PostStraightToSimulator(benchmark::State& state) {
    runRequests(state, "POST", environment().sim.deviceBaseUrl() + "/bench/ping", R"({"kid":"k"})");
}
void BM_PostForwardedByGateway(benchmark::State& state) {
    runRequests(state, "POST", environment().gatewayBase + "/bench/ping", R"({"kid":"k"})");
}
// The HTTP client alone (no gateway), as the gateway uses it for a GET: where the difference
// between the two rows above goes.
void BM_GetThroughHttpClientOnly(benchmark::State& state) {
    BenchEnvironment& env = environment();
    const std::string url = env.sim.deviceBaseUrl() + "/bench/ping";
    for (auto _ : state) {
        bool done = false;
        ZMHttpRequest::nimRequestURL(url, 1, ZMHttpRequest::json::object(), "", {}, std::nullopt,
                                     std::nullopt, [&](const ZMResponseInfo&) { done = true; });
        while (!done) g_main_context_iteration(nullptr, TRUE);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StaticPage(benchmark::State& state) {
    runRequests(state, "GET", environment().gatewayBase + "/rozo/index.html");
}
void BM_StaticLargeFile(benchmark::State& state) {
    runRequests(state, "GET", environment().gatewayBase + "/rozo/large.wasm");
}

BENCHMARK(BM_GetStraightToSimulator)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetForwardedByGateway)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetThroughHttpClientOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostStraightToSimulator)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostForwardedByGateway)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaticPage)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaticLargeFile)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
