// The desktop page's commands about the session with the device and the process: log out (8,
// 13, 66, 101), switch to another device of the account (10), the account picture (11), the
// session's identity (12), close the viewers and stop the transfer module (32), start it (33),
// open a device port in the browser (48), quit (49), send on a device WebSocket (75), open the
// cloud-binding window (100) and how the device is reached (102).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class MainJsInterface;

class MainJsSessionCommands {
  public:
    MainJsSessionCommands() = delete;

    static constexpr double kBrowserOpenDelay = 1.0;

    static void install(MainJsInterface& native);

    // How the device is reached (command 102): 0 on the local network, -1 no open tunnel, the
    // tunnel's mode (3 local, 2 relay, 1 peer-to-peer) or -2 for any other mode; `logLine` gets
    // the line the tunnel log receives.
    static int64_t connectionType(std::string* logLine);
    // The address command 48 opens for a device `port` and the page's `relatePath`, or none
    // when the tunnel cannot carry the port. The path always starts a path, query or fragment:
    // it cannot change the host.
    static std::optional<std::string> devicePortAddress(int32_t port,
                                                        const std::string& relatePath);
};
