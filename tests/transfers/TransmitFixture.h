// The transfer manager on a recording platform: a fake engine whose middleware is a simulator
// server on the port the manager asks for (so requests really travel to 127.0.0.1:<port>), a
// scripted local-network probe and tunnel, and a log of the WebSocket and window calls. The
// chosen device, account and token are set in the device manager; time runs on a manual clock.
#pragma once

#include "platform/KeepWakeAssertion.h"
#include "platform/PowerAssertions.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "sim/SimServer.h"
#include "support/TestSupport.h"
#include "transfers/TransmitModulePlatform.h"
#include "transfers/ZMNetWorkTransmitManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace transfers_test {

using json = nlohmann::ordered_json;
inline constexpr const char* kTaskPath = "/middleware/transfer/v1/task";

// The middleware: answers each operation from a script ({"error_code": 0, "data": {}} unless
// told otherwise) and records what it received.
class FakeMiddleware {
  public:
    FakeMiddleware() : server_(std::make_unique<sim::SimServer>("middleware")) {
        server_->route("POST", kTaskPath, [this](const sim::SimRequest& request) {
            const std::string opt = request.queryItem("opt").value_or("");
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = replies_.find(opt);
            if (it != replies_.end()) return it->second(request);
            if (opt == "get_list") {
                return sim::jsonReply(
                    json{{"error_code", 0}, {"data", {{"task_list", json::array()}}}});
            }
            return sim::resultReply(sim::KeyConvention::ErrorCode, 0, "", json::object());
        });
    }
    // The server's thread reads the scripted replies: it stops before they go.
    ~FakeMiddleware() { server_->stop(); }
    FakeMiddleware(const FakeMiddleware&) = delete;
    FakeMiddleware& operator=(const FakeMiddleware&) = delete;

    bool start(uint16_t port = 0) { return server_->start(port); }
    void stop() { server_->stop(); }
    uint16_t port() const { return server_->port(); }
    sim::SimServer& server() { return *server_; }

    void reply(const std::string& opt, sim::SimHandler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[opt] = std::move(handler);
    }
    void reply(const std::string& opt, const sim::SimReply& fixed) {
        reply(opt, [fixed](const sim::SimRequest&) { return fixed; });
    }
    // The requests of one operation, in order.
    std::vector<sim::SimRequest> requests(const std::string& opt) const {
        std::vector<sim::SimRequest> out;
        for (auto& request : server_->requestsTo(kTaskPath)) {
            if (request.queryItem("opt").value_or("") == opt) out.push_back(request);
        }
        return out;
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        for (auto& request : server_->requestsTo(kTaskPath)) {
            out.push_back(request.queryItem("opt").value_or(""));
        }
        return out;
    }

  private:
    std::unique_ptr<sim::SimServer> server_;
    mutable std::mutex mutex_;
    std::map<std::string, sim::SimHandler> replies_;
};

// The transfer manager as the desktop relay sees it: its port, and whether its module is
// started (serving there).
class PortOnlyLink final : public TransferLinkServices {
  public:
    explicit PortOnlyLink(int32_t port, bool started = true) : port_(port), started_(started) {}
    void networkStateChanged() override {}
    int32_t currentPort() const override { return port_; }
    bool transmitModuleIsStart() const override { return started_; }

  private:
    int32_t port_;
    bool started_;
};

class FakePlatform : public TransmitModulePlatform {
  public:
    // --- Engine
    std::set<int> refusedPorts;
    bool refuseAll = false;
    std::vector<int> portsTried;
    int servers = 0;  // servers started and not destroyed
    int destroys = 0;
    std::shared_ptr<OVPPCDataReader> reader;
    std::shared_ptr<FakeMiddleware> middleware;

    int ppcInitHttpServerWithPort(int port, const std::string&, const std::string&,
                                  std::shared_ptr<OVPPCDataReader> dataReader, LogBlock) override {
        std::lock_guard<std::mutex> lock(mutex);
        portsTried.push_back(port);
        if (refuseAll || refusedPorts.count(port)) return -1;
        auto server = std::make_shared<FakeMiddleware>();
        for (auto& [opt, handler] : scripted) server->reply(opt, handler);
        if (!server->start(static_cast<uint16_t>(port))) return -1;  // taken by someone else
        middleware = server;
        reader = std::move(dataReader);
        ++servers;
        return 0;
    }
    void ppcDestoryHttpServer() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++destroys;
        if (middleware) middleware->stop();
        if (servers > 0) --servers;
    }
    // Replies every middleware started from now on gets.
    std::map<std::string, sim::SimHandler> scripted;

    // --- Local-network probe and tunnel
    std::atomic<bool> lanAnswer{false};
    std::atomic<bool> tunnelOpensOnStart{true};
    std::atomic<bool> tunnelOpen{false};
    uint16_t ngixPort = 8080, transmitPort = 8081, wsPort = 0, mapNgix = 40080, mapTransmit = 40081;

    bool isLocalAreaWithDevice(const std::string& ip, uint16_t port) override {
        record("probe " + ip + ":" + std::to_string(port));
        return lanAnswer.load();
    }
    void startNormalTunnelWithP2PUUID(const std::string& uuid, bool, const std::string&,
                                      const std::string&, bool) override {
        record("tunnel start " + uuid);
        if (tunnelOpensOnStart.load()) tunnelOpen.store(true);
    }
    void stopNormalTunnelNeedResetPort(bool reset) override {
        record(std::string("tunnel stop ") + (reset ? "reset" : "keep"));
        tunnelOpen.store(false);
    }
    bool isOpenNormalTunnel() const override { return tunnelOpen.load(); }
    uint16_t deviceNgixPort() const override { return ngixPort; }
    uint16_t deviceTransmitPort() const override { return transmitPort; }
    uint16_t deviceInfoWsPort() const override { return wsPort; }
    uint16_t mappingNgixPort() const override { return tunnelOpen.load() ? mapNgix : 0; }
    uint16_t mappingTransmitPort() const override { return tunnelOpen.load() ? mapTransmit : 0; }

    // --- Main thread
    int portFetches = 0;
    void fetchDevicePorts(std::function<void()> done) override {
        EXPECT_TRUE(dispatch::isMainThread());
        ++portFetches;
        dispatch::main(std::move(done));
    }
    void connectNgWebsocket() override { mainCall("connect ng"); }
    void connectDeviceInfoWebsocket() override { mainCall("connect info"); }
    void closeNgWebsocket() override { mainCall("close ng"); }
    void closeDeviceInfoWebsocket() override { mainCall("close info"); }
    void closeViewerWindows() override { mainCall("close viewers"); }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        calls_.clear();
    }
    std::shared_ptr<FakeMiddleware> currentMiddleware() {
        std::lock_guard<std::mutex> lock(mutex);
        return middleware;
    }

    mutable std::mutex mutex;

  private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls_.push_back(call);
    }
    void mainCall(const std::string& call) {
        EXPECT_TRUE(dispatch::isMainThread()) << call;
        record(call);
    }
    std::vector<std::string> calls_;
};

class NullPowerBackend final : public PowerAssertionBackend {
  public:
    uint32_t create(const std::string&, const std::string&) override { return ++next; }
    bool release(uint32_t) override { return true; }
    std::atomic<uint32_t> next{0};
};

// The chosen device ("dev-1" at 127.0.0.1, token "kid-42"), the signed-in account ("user-9") and
// a reachable network, the device not (yet) found on the local network.
inline void chooseTestDevice() {
    auto& dm = ZMDeviceManager::shareDeviceManager();
    dm.setNetworkStatusForTesting(3);
    auto device = std::make_shared<ZMDeviceInfo>();
    device->device_id = "dev-1";
    device->device_tutk_uuid = "UUID-1";
    device->ip = "127.0.0.1";
    dm.setCurrentConnectDevice(device);
    auto account = std::make_shared<ZMCloudAccountModel>();
    account->userId = "user-9";
    account->phoneNumber = "5550100";
    dm.setCloudAccountModel(account);
    dm.setDeviceToken("kid-42");
    dm.setIsLocalAreaDevice(false);
}

class TransmitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KeepWakeAssertion::shared().setBackend(std::make_shared<NullPowerBackend>());
        chooseTestDevice();
        setFeatures(false, false);
        transmit = ZMNetWorkTransmitManager::create(platform);
    }

    void TearDown() override {
        if (transmit && transmit->transmitModuleIsStart()) teardown();
        transmit.reset();
    }

    static ZMDeviceManager& manager() { return ZMDeviceManager::shareDeviceManager(); }

    static void setFeatures(bool newUpload, bool ngSocket) {
        json functions = json::object();
        if (newUpload) functions["newUploadMode"] = 1;
        if (ngSocket) functions["supportGlobalMode"] = 1;
        manager().setDeviceSupportFunctionsDic(functions);
    }

    // Starts the module and waits for the start's completion and its first link-check pass.
    int32_t start() {
        auto port = std::make_shared<int32_t>(-1);
        const uint64_t passes = transmit->linkCheckPasses();
        transmit->startTransmitModuleWithComplateBlock([port](int32_t p) { *port = p; });
        EXPECT_TRUE(testing_support::waitFor(
            [&] { return *port != -1 && transmit->linkCheckPasses() > passes; }));
        return *port;
    }

    void teardown() {
        auto done = std::make_shared<int>(0);
        transmit->destoryTransmitModuleWithComplate([done] { ++*done; });
        EXPECT_TRUE(testing_support::waitFor([&] { return *done > 0; }));
        testing_support::spinFor(0.02);
        EXPECT_EQ(*done, 1);
    }

    // Moves the manual clock by `seconds` and waits for the pass that falls due.
    void nextPass(double seconds = ZMNetWorkTransmitManager::kLinkCheckInterval) {
        const uint64_t passes = transmit->linkCheckPasses();
        clock.advance(seconds);
        EXPECT_TRUE(testing_support::waitFor([&] { return transmit->linkCheckPasses() > passes; }));
    }

    std::shared_ptr<FakeMiddleware> middleware() { return platform->currentMiddleware(); }

    testing_support::ManualClockScope clock;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<ZMNetWorkTransmitManager> transmit;
};

}  // namespace transfers_test
