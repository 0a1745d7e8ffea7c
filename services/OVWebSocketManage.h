// The owner of the device's two WebSockets: the web-server socket ("ng", on the device's web
// server) and the subscription socket ("deviceInfo", the device's broker of device events).
//
// Each socket says hello when it opens, is pinged every 5 s, and is reopened 2 s after a failure
// or a close with the address it last used, until the close operation removes it (which also
// cancels a reopen still due). Silence on the subscription socket for 3 s after a message runs the
// device health check. Messages reach the rest of the program as
// OVReceiveWebsocketMessageNotification, posted on the main thread with {"webType", "message"} as
// its object: webType 0 for the web-server socket and its link-state texts ({"code":-2000} on
// open, {"code":-1000} on failure or a failed health check), 1 for the subscription socket; only
// texts that parse as JSON are posted.
//
// Status of each socket: 0 opened (also before any socket), 1 failed, 2 closed with 1006, 3
// closed with 1000, 4 a message arrived. Text is sent only in status 0 or 4.
//
// Main thread only: every operation, event, timer (on dispatch::clock()) and posting.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Liveness.h"
#include "services/ZMFunctionTools.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class DeviceWebSocket;

class OVWebSocketManage {
  public:
    using json = nlohmann::ordered_json;
    // Completion of a device-port lookup: (code, data {"ip", "port"} on success, message).
    using PortAnswer = ZMFunctionTools::TripleResponseBlock;
    // Where a device port can be reached (the service object's address lookup).
    using PortLookup = std::function<void(const std::string& devicePort, PortAnswer answer)>;

    static constexpr double kHeartbeatInterval = 5.0;
    static constexpr double kReconnectDelay = 2.0;
    static constexpr double kWatchdogDelay = 3.0;
    static constexpr double kHealthCheckTimeout = 1.5;
    static constexpr const char* kHealthCheckPath = "/olmcloud/v1/device/healthCheck";
    static constexpr const char* kLinkOpenedMessage = "{\"code\":-2000}";
    static constexpr const char* kLinkFailedMessage = "{\"code\":-1000}";

    // The program's one instance, made on first use.
    static OVWebSocketManage& shareManager();

    // Tests make instances of their own; the program uses shareManager().
    OVWebSocketManage();
    ~OVWebSocketManage();
    OVWebSocketManage(const OVWebSocketManage&) = delete;
    OVWebSocketManage& operator=(const OVWebSocketManage&) = delete;

    // --- Members ---
    std::shared_ptr<DeviceWebSocket> ngWebSocket() const;
    std::shared_ptr<DeviceWebSocket> deviceInfoWebSocket() const;
    int64_t ngSocketStatus() const;
    int64_t deviceInfoSocketStatus() const;
    std::string ngUrlString() const;
    std::string deviceInfoUrlString() const;
    // What the program last heard of the link to the device: Up once the web-server socket
    // opened or either socket brought a message, Down after a failure of the web-server socket
    // or of the device's health check, Unknown before either and once both sockets are closed
    // by the program. It is what the link-state texts posted so far amount to, for a page that
    // was not there to hear them.
    enum class LinkState { Unknown, Up, Down };
    LinkState linkState() const { return linkState_; }
    // Whether the 5 s ping timer of each socket exists.
    bool hasNgHeartbeatTimer() const;
    bool hasDeviceInfoHeartbeatTimer() const;

    // --- Connecting and closing (called by the transfer module's link check) ---
    // Opens the web-server socket unless it exists: "wss://<remote domain>/ws" when the device's
    // connect type is not 0 and it is not on the local network, else
    // "ws://<ip>:<device web-server port>/ws".
    void connectNgWebsocket();
    // Opens the subscription socket unless it exists, at the address the service object gives for
    // the device's WebSocket-server port.
    void connectDeviceInfoWebsocket();
    // Stops the pings and the pending reopen, detaches from the socket, closes and forgets it. The
    // status stays as it was.
    void closeNgWebsocket();
    // The same for the subscription socket; also cancels a pending health check.
    void closeDeviceInfoWebsocket();

    // A text goes out unchanged, an object as its compact JSON text; anything else fails. True
    // only when the status is 0 or 4 and the socket took the text.
    [[nodiscard]] bool sendNgMessage(const json& message);
    [[nodiscard]] bool sendDeviceInfoMessage(const json& message);

    // --- Inner steps ---
    // Opens a new socket at `url`, or at the remembered address when none is given.
    void openNgSocket(const std::optional<std::string>& url);
    void openDeviceInfoSocket(const std::optional<std::string>& url);
    // Pings: the web-server socket with no payload, the subscription socket with "zembra".
    void sendNgHeartbeat();
    void sendDeviceInfoHeartbeat();
    // Replaces a pending reopen by one 2 s from now at the remembered address.
    void reconnectNgSocket();
    void reconnectDeviceInfoSocket();
    // The hello signature of the subscription socket (timestamp in milliseconds).
    static std::string signWithDeviceId(const std::string& deviceId, const std::string& nonce,
                                        int64_t timestamp);
    // `count` characters, each drawn uniformly from a-z, A-Z and 0-9 with the system's
    // cryptographic random source.
    static std::string randomStringWithLength(size_t count);
    // The device health check: POST with no body to the device request base + the health path,
    // 1.5 s time-out. An unhealthy answer posts {"code":-1000} and refreshes the device's address.
    void sendDeconnectMsgToWeb();

    // --- Seams to the service object, for tests ---
    // The address lookup of a device port; the service object's accessIpAndPortFromPort
    // unless replaced.
    void setPortLookup(PortLookup lookup);
    // The refresh of the device's address after a failed health check; the service object's
    // updateDeviceIp unless replaced.
    void setUpdateDeviceIp(std::function<void()> update);

  private:
    struct Channel;

    void open(Channel& channel, const std::optional<std::string>& url);
    void close(Channel& channel);
    void reconnect(Channel& channel);
    bool send(Channel& channel, const json& message);
    void heartbeat(Channel& channel);
    void armHeartbeat(Channel& channel);
    void sendHello(Channel& channel);

    void opened(Channel& channel);
    void failed(Channel& channel, const std::string& error);
    void received(Channel& channel, bool isText, const std::string& payload);
    void closed(Channel& channel, int code, const std::string& reason);

    // Posts a message of a socket and notes what it says of the link.
    void post(int64_t webType, const std::string& message);
    void forgetLinkWhenBothClosed();

    std::unique_ptr<Channel> ng_;
    std::unique_ptr<Channel> deviceInfo_;
    dispatch::DelayedCallSlot healthCheck_;  // the subscription socket's watchdog
    PortLookup portLookup_;
    std::function<void()> updateDeviceIp_;
    LinkState linkState_ = LinkState::Unknown;
    // Async completions are guarded by it, so none reaches a manager that is gone.
    Liveness liveness_;
};
