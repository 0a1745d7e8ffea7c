// The transfer engine in this process against the simulated device's file service, for the
// engine's transfer tests: the device with a folder of files the person chose, the engine, and
// the middleware calls the tests make.
#pragma once

#include "engine/transfer/ZMPPCEngine.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "support/TransferTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace transfer_engine_test {

using json = nlohmann::ordered_json;
using testing_support::freshFolder;
using testing_support::MiddlewareClient;

inline constexpr uint64_t kMiB = 1024 * 1024;
inline constexpr double kTransferDeadline = 40.0;

// The simulated device with its file service, and a folder of local files the person chose.
struct Device {
    sim::Simulator sim;
    std::unique_ptr<sim::SimFileService> files;
    std::string root = freshFolder("device");
    std::string granted = freshFolder("chosen");
    std::string downloads = freshFolder("downloads");

    Device() {
        if (!sim.start()) return;
        files = std::make_unique<sim::SimFileService>(sim.device(), root);
        files->requireToken("device-token");
    }
    ~Device() {
        files.reset();
        sim.stop();
    }
    std::shared_ptr<OVPPCDataReader> reader() {
        auto reader = std::make_shared<OVPPCDataReader>();
        uint16_t port = sim.device().port();
        std::string allowed = granted + "/";
        reader->setDeviceIpBlock([] { return std::string("127.0.0.1"); });
        reader->setDevicePortBlock([port] { return port; });
        reader->setDeviceTokenBlock([] { return std::string("device-token"); });
        reader->setOpenPermission(
            [allowed](const std::string& path) { return path.rfind(allowed, 0) == 0; });
        return reader;
    }
};

// The engine in this process.
struct Engine {
    std::shared_ptr<ZMPPCEngine> engine = std::make_shared<ZMPPCEngine>();
    std::string db = freshFolder("db");
    uint16_t port = testing_support::freeLoopbackPort();

    explicit Engine(std::shared_ptr<OVPPCDataReader> reader) {
        engine->ppcInitHttpServerWithPort(port, db, freshFolder("logs"), std::move(reader),
                                          nullptr);
    }
    MiddlewareClient client() { return MiddlewareClient(port, engine->requestSecret()); }
};

inline json initBody(uint16_t devicePort) {
    return {{"user_id", "u"},     {"device_id", "d"},      {"platform", 2}, {"ip", "127.0.0.1"},
            {"port", devicePort}, {"kid", "device-token"}, {"strategy", 2}, {"protocol", 0}};
}

inline int64_t addOne(MiddlewareClient& client, int type, const std::string& des,
                      const std::string& src) {
    json reply = client.call(
        "add",
        {{"task_type", type}, {"des_path", des}, {"task_list", {{{"path", src}, {"is_dir", 0}}}}});
    return reply["data"]["task_ids"][0].get<int64_t>();
}

// Waits until the task reaches `status` (or a final status); returns its entry.
inline json waitForStatus(MiddlewareClient& client, int64_t id, int status) {
    json entry;
    testing_support::waitFor(
        [&] {
            entry = client.task(id);
            return entry.is_object() &&
                   (entry["status"] == status || entry["status"] == 4 || entry["status"] == 5);
        },
        kTransferDeadline);
    return entry;
}

}  // namespace transfer_engine_test
