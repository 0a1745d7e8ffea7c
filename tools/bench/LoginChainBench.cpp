// The native side of a device login against the simulator, beside the simulator's own request
// times: BM_DeviceLogin runs the login page's command 0 from the request text to the page's reply
// (login chain, disk status, recording the session); BM_DeviceLoginRequestsOnly replays the very
// requests one login sent, one after another, with the same client and nothing else. The
// difference of the two is what the program adds to the requests. Both report the number of
// requests per login.
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpRequest.h"
#include "sim/SimDeviceServices.h"
#include "sim/SimLoginServices.h"
#include "sim/Simulator.h"
#include "web_desktop/LoginJsInterface.h"
#include "web_desktop/ScriptRecorder.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

struct LoginBenchEnvironment {
    LoginBenchEnvironment() {
        if (!sim.start()) std::fprintf(stderr, "bench: the simulator cannot listen\n");
        sim.pointBuildSettingsAtCloud();
        device = std::make_unique<sim::SimDeviceServices>(sim);
        login = std::make_unique<sim::SimLoginServices>(sim, *device);
    }
    json command() const {
        const auto& account = login->account();
        return {{"cmd", 0},
                {"requestInfo",
                 {{"userToken", account.accessToken},
                  {"DeviceAccessToken", account.deviceToken},
                  {"deviceInfo", account.devices[0]},
                  {"userInfo", {{"userId", account.userId}}}}}};
    }
    sim::Simulator sim;
    std::unique_ptr<sim::SimDeviceServices> device;
    std::unique_ptr<sim::SimLoginServices> login;
};

LoginBenchEnvironment& environment() {
    static auto* shared = new LoginBenchEnvironment;  // lives until the process ends
    return *shared;
}

// Runs one device login to its reply; false when it failed.
bool runLogin(LoginJsInterface& native,
              const std::shared_ptr<testing_support::ScriptRecorder>& view,
              const std::string& text) {
    const size_t before = view->scripts.size();
    native.sendRequest(text, testing_support::ScriptRecorder::handle(view));
    while (view->scripts.size() == before) g_main_context_iteration(nullptr, TRUE);
    const json reply = view->replies().back();
    return reply.is_object() && reply["responseInfo"]["code"] == 0;
}

void BM_DeviceLogin(benchmark::State& state) {
    LoginBenchEnvironment& env = environment();
    auto native = std::make_shared<LoginJsInterface>();
    auto view = std::make_shared<testing_support::ScriptRecorder>();
    const std::string text = env.command().dump();
    if (!runLogin(*native, view, text)) return state.SkipWithError("login failed");
    env.sim.cloud().clearLog();
    env.sim.device().clearLog();
    size_t logins = 0;
    for (auto _ : state) {
        if (!runLogin(*native, view, text)) return state.SkipWithError("login failed");
        ++logins;
    }
    const size_t requests = env.sim.cloud().requests().size() + env.sim.device().requests().size();
    state.counters["requests"] = static_cast<double>(requests) / static_cast<double>(logins);
}

void BM_DeviceLoginRequestsOnly(benchmark::State& state) {
    LoginBenchEnvironment& env = environment();
    auto native = std::make_shared<LoginJsInterface>();
    auto view = std::make_shared<testing_support::ScriptRecorder>();
    env.sim.cloud().clearLog();
    if (!runLogin(*native, view, env.command().dump())) return state.SkipWithError("login failed");
    // The requests of that login, as the cloud received them (the chain goes through it).
    const std::vector<sim::SimRequest> seen = env.sim.cloud().requests();
    const std::string base = env.sim.cloudBaseUrl();
    for (auto _ : state) {
        for (const sim::SimRequest& request : seen) {
            bool done = false;
            const std::string url =
                base + request.path + (request.query.empty() ? "" : "?" + request.query);
            json body = request.jsonBody();
            ZMHttpRequest::requestURL(
                url, request.method == "POST" ? 0 : 1,
                body.is_discarded() ? ZMHttpRequest::Params{} : ZMHttpRequest::Params{body}, {},
                request.header("x-service"), request.header("x-route"),
                [&done](const ZMResponseInfo&) { done = true; });
            while (!done) g_main_context_iteration(nullptr, TRUE);
        }
    }
    state.counters["requests"] = static_cast<double>(seen.size());
}

}  // namespace

BENCHMARK(BM_DeviceLogin)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeviceLoginRequestsOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
