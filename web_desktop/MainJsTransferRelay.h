// The desktop page's relay to the transfer middleware (commands 27 to 31): the page's own
// "get_list", "del", "clear", "start" and "stop" requests, sent to the middleware's current port
// with the account and device (27) or the device token (28 to 31) added; the middleware's reply
// goes back to the page unchanged.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

class MainJsInterface;

class MainJsTransferRelay {
  public:
    using json = nlohmann::ordered_json;

    MainJsTransferRelay() = delete;

    // The middleware operation of a relay command, or "" for any other command.
    static std::string operationForCommand(int64_t cmd);
    // The body sent for `cmd`: `requestInfo` with the added members replacing the page's own.
    static json bodyForCommand(int64_t cmd, const json& requestInfo);
    // Sends the relay of `cmd` to the transfer manager's current port; `done` receives the
    // "responseInfo" of shape A, once, on the main thread.
    static void relay(int64_t cmd, const json& requestInfo, std::function<void(const json&)> done);
    // Installs the handlers of commands 27 to 31.
    static void install(MainJsInterface& native);
};
