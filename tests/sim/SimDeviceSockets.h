// The device's two WebSockets on the simulated device: the web-server socket ("/ws") and the
// subscription socket ("/wsbroker/ws/subscribeDevice?kid=..."). Each accepted socket records the
// query it was opened with, every text it received (the hellos first), every ping with its
// payload, and the close code the client sent. Tests push texts, and close sockets with a code or
// drop them without a close frame.
//
// The frames are read and written here rather than by libsoup's server connection, which answers
// pings by itself and never shows them: the tests must see what a ping carries on the wire. The
// upgrade handshake is libsoup's. Pings are answered with pongs carrying the same payload, and a
// close frame from the client with the same code, as a device does.
//
//   sim::Simulator sim;  sim.start();
//   sim::SimDeviceSockets sockets(sim.device());
//   ... let the program connect to ws://127.0.0.1:<sim.device().port()>/ws ...
//   sockets.pushText(sim::SimSocketKind::WebServer, R"({"a":1})");
#pragma once

#include "sim/SimDevice.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class SimSocketKind { WebServer, Subscription };

// One accepted socket, as the simulated device saw it.
struct SimSocketSession {
    SimSocketKind kind = SimSocketKind::WebServer;
    std::string query;                   // raw query text of the upgrade request
    std::vector<std::string> texts;      // text messages received, in order
    std::vector<std::string> pings;      // the payload of each ping received, in order
    std::optional<int> clientCloseCode;  // from the client's close frame
    bool open = true;                    // the connection is still up

    std::optional<std::string> queryItem(const std::string& name) const;
};

class SimDeviceSockets {
  public:
    static constexpr const char* kWebServerPath = "/ws";
    static constexpr const char* kSubscriptionPath = "/wsbroker/ws/subscribeDevice";

    // Serves both sockets on `device`, which must be running; stops serving them when destroyed.
    explicit SimDeviceSockets(SimDevice& device);
    ~SimDeviceSockets();
    SimDeviceSockets(const SimDeviceSockets&) = delete;
    SimDeviceSockets& operator=(const SimDeviceSockets&) = delete;

    // Every socket of that kind accepted so far, oldest first.
    std::vector<SimSocketSession> sessions(SimSocketKind kind) const;
    size_t acceptedCount(SimSocketKind kind) const;
    size_t openCount(SimSocketKind kind) const;
    // The newest socket of that kind.
    std::optional<SimSocketSession> latest(SimSocketKind kind) const;
    // Texts received and pings received over every socket of that kind.
    size_t textCount(SimSocketKind kind) const;
    size_t pingCount(SimSocketKind kind) const;

    // Answer upgrade requests of that kind with 503, so that connecting fails.
    void setRefusing(SimSocketKind kind, bool refusing);

    // Actions on the newest open socket of that kind; false when there is none. They run on the
    // device's thread after the call returns.
    bool pushText(SimSocketKind kind, const std::string& text);
    bool pushBinary(SimSocketKind kind, const std::string& data);
    // Sends a close frame with `code` and `reason`, and hangs up once the client answered.
    bool closeWith(SimSocketKind kind, int code, const std::string& reason = {});
    // Hangs up at once, without a close frame.
    bool drop(SimSocketKind kind);

    // Checks a subscription hello the way the device does: "src" 4, "deviceId" as expected,
    // an integer "timestamp", a six-character "nonce" of letters and digits, and "xapiSign"
    // matching the program's settings.
    static bool subscriptionHelloIsValid(const std::string& text, const std::string& deviceId);

    struct State;

  private:
    SimDevice& device_;
    std::shared_ptr<State> state_;
};

}  // namespace sim
