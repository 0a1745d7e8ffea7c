// The device-side login chain that both the login page (its device login) and the desktop page
// (its device switch) run: the device's identity, detail record, function list and local user,
// then its disk status and the user's space; and, once the caller is ready, recording the device
// as the current one. Main thread.
#pragma once

#include "services/ZMDeviceDetailInfo.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMResponseInfo.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class DeviceLoginChain {
  public:
    using json = nlohmann::ordered_json;

    // What a successful chain learnt about the device.
    struct Outcome {
        std::shared_ptr<ZMDeviceInfo> record;
        // {"detailInfo", "func"?, "userInfo"?} of the chain's first half.
        json chain = json::object();
        std::optional<ZMDeviceDetailInfo> detail;
        std::string kid;
        // The status step's reply.
        ZMResponseInfo status;
    };
    // Exactly one of the two runs, once, on the main thread.
    using Success = std::function<void(const Outcome& outcome)>;
    using Failure = std::function<void(const ZMResponseInfo& reply)>;

    DeviceLoginChain() = delete;

    // Where a device described by the cloud is asked directly: "https://<remote domain>" for a
    // connect type other than 0, else "http://<address>:<port>".
    static std::string deviceBase(const ZMDeviceInfo& record);

    // Runs the chain for `record` at `base` with the device token `kid`; nothing is recorded.
    static void run(std::shared_ptr<ZMDeviceInfo> record, const std::string& base,
                    const std::string& kid, Success success, Failure failure);

    // Records the device of a successful chain in the device manager, in this order: function
    // list, device (its address taken from the detail record when it has none), detail record,
    // device token, then the remote domain is asked for (with the new token), and the device's
    // local user becomes the account when the chain read one.
    static void recordDevice(const Outcome& outcome);
};
