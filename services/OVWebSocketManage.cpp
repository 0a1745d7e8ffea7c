/*
 * Runs two WebSocket connections to the device, ng and deviceInfo, through one shared set of
 * functions that take a Channel. A connect call chooses the address, open wires the socket's
 * events to the channel, and those events set its status, post messages to observers and schedule
 * a reopen after a failure or close. A repeating ping runs beside each socket, and a health check
 * over HTTP can report the link as failed. Work belongs on the main thread, and callbacks that may
 * arrive late are tied to liveness_ so that they do not touch a destroyed manager.
 */
#include "services/OVWebSocketManage.h"

#include "engine/tunnel/ZMTutkEngine.h"
#include "platform/JsonFields.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadCheck.h"
#include "services/DeviceWebSocket.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpSession.h"
#include "services/ZMHttpURL.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"

#include <openssl/rand.h>

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// The texts that tell the two sockets apart in the console and the transfer log.
struct ChannelTexts {
    // Sent along in the notification so that observers can tell the sockets apart; post also reads
    // it to decide the link state.
    int64_t webType;
    const char* connected;        // console, on open
    const char* failedLog;        // transfer log, on failure (+ error)
    const char* failedConsole;    // console, on failure (+ error)
    const char* receivedConsole;  // console, on a message (+ message); nullptr: none
    const char* closedConsole;    // console, on close (+ reason, code)
    // Indexed by status - 1, so the order must follow the status numbers.
    const char* sendFailed[3];    // console, when sending in status 1, 2, 3
    const char* sendFailedLog;    // transfer log, when a send did not succeed
    std::string pingPayload;
};

// Channel::isNg compares addresses, so a copy of this object would not be recognised as the ng
// texts.
const ChannelTexts kNgTexts{
    0,
    "---ngWebsocket Connected---连接成功",
    "1NgWebSocket:",
    "1NgWebSocket: ",
    "---ngWebSocket---didReceiveMessage:",
    "ngWebsocket Closed",
    {"ng发送失败", "ng已经关闭1", "ng已经关闭"},
    "ngWebsocket消息发送失败:",
    "",
};

const ChannelTexts kDeviceInfoTexts{
    1,
    "---deviceInfoWebsocket Connected---连接成功",
    "1deviceInfoWebSocket:",
    "1deviceInfoWebSocket: ",
    nullptr,
    "deviceInfoWebsocket Closed",
    {"deviceInfo发送失败", "deviceInfo已经关闭1", "deviceInfo已经关闭"},
    "deviceInfoWebsocket消息发送失败:",
    "zembra",
};

constexpr int kCloseNormal = 1000;

// The clock's seconds become whole milliseconds, rounded down: 12.3456 gives 12345.
int64_t nowMillis() {
    return static_cast<int64_t>(std::floor(dispatch::clock().wallTime() * 1000.0));
}

std::string identity(const void* object) {
    // Null is handled apart because the text %p prints for it differs between platforms.
    if (!object) return "0x0";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", object);
    return buffer;
}

}  // namespace

// The state of one connection. It outlives its sockets: a reopen replaces socket but keeps the
// url, the status and the running heartbeat. The manager holds both channels for its whole life,
// which is why callbacks may capture them by reference.
struct OVWebSocketManage::Channel {
    explicit Channel(const ChannelTexts& t) : texts(t) {}

    const ChannelTexts& texts;
    std::shared_ptr<DeviceWebSocket> socket;
    // 0 at the start and after opening, 1 after a failure, 2 after an abnormal closure, 3 after a
    // normal one, 4 once a message has arrived. Sending is attempted in 0 and 4 only.
    int64_t status = 0;
    // The last address that was not empty; reopening relies on it.
    std::string url;
    std::shared_ptr<dispatch::DelayedCall> heartbeatTimer;
    dispatch::DelayedCallSlot reopen;

    bool isNg() const { return &texts == &kNgTexts; }
};

OVWebSocketManage& OVWebSocketManage::shareManager() {
    // Created on first use and not deleted here, so the destructor does not run for the shared
    // instance at exit.
    static OVWebSocketManage* manager = new OVWebSocketManage();
    return *manager;
}

OVWebSocketManage::OVWebSocketManage()
    : ng_(std::make_unique<Channel>(kNgTexts)),
      deviceInfo_(std::make_unique<Channel>(kDeviceInfoTexts)),
      portLookup_([](const std::string& devicePort, PortAnswer answer) {
          ZMFunctionTools::shareFunctionTools().accessIpAndPortFromPort(devicePort,
                                                                        std::move(answer));
      }),
      updateDeviceIp_([] { ZMFunctionTools::updateDeviceIp(); }) {}

OVWebSocketManage::~OVWebSocketManage() {
    // Revoked first, so that a port answer, timer or health check still under way finds the
    // manager gone. The two closes then detach and close the sockets; they assert the main thread,
    // so destruction belongs there too.
    liveness_.revoke();
    closeNgWebsocket();
    closeDeviceInfoWebsocket();
}

// ---------------------------------------------------------------------------
// Members

std::shared_ptr<DeviceWebSocket> OVWebSocketManage::ngWebSocket() const {
    return ng_->socket;
}
std::shared_ptr<DeviceWebSocket> OVWebSocketManage::deviceInfoWebSocket() const {
    return deviceInfo_->socket;
}
int64_t OVWebSocketManage::ngSocketStatus() const {
    return ng_->status;
}
int64_t OVWebSocketManage::deviceInfoSocketStatus() const {
    return deviceInfo_->status;
}
std::string OVWebSocketManage::ngUrlString() const {
    return ng_->url;
}
std::string OVWebSocketManage::deviceInfoUrlString() const {
    return deviceInfo_->url;
}
bool OVWebSocketManage::hasNgHeartbeatTimer() const {
    return ng_->heartbeatTimer != nullptr;
}
bool OVWebSocketManage::hasDeviceInfoHeartbeatTimer() const {
    return deviceInfo_->heartbeatTimer != nullptr;
}

// An empty function is accepted; connectDeviceInfoWebsocket then does nothing.
void OVWebSocketManage::setPortLookup(PortLookup lookup) {
    portLookup_ = std::move(lookup);
}
void OVWebSocketManage::setUpdateDeviceIp(std::function<void()> update) {
    updateDeviceIp_ = std::move(update);
}

// ---------------------------------------------------------------------------
// Connecting and closing

void OVWebSocketManage::connectNgWebsocket() {
    ORVALLE_ASSERT_MAIN_THREAD();
    // A socket that has failed and is waiting to be reopened still counts, so calling again does
    // not hurry it. To connect to another address, close first.
    if (ng_->socket) return;
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    auto device = manager.currentConnectDevice();
    // Stands in when no device is connected, so the code below reads default values instead of a
    // null pointer.
    ZMDeviceInfo none;
    const ZMDeviceInfo& info = device ? *device : none;
    // The remote domain over TLS is used only when connectType is not 0 and the device is outside
    // the local network. In the other cases the address is the device's ip with the tunnel
    // engine's port, or port 0 when there is no engine.
    if (info.connectType != 0 && !manager.isLocalAreaDevice()) {
        openNgSocket("wss://" + info.remoteDomain + "/ws");
        return;
    }
    auto engine = ZMTutkEngine::currentTunnelEngine();
    uint16_t port = engine ? engine->deviceNgixPort() : 0;
    openNgSocket("ws://" + info.ip + ":" + std::to_string(port) + "/ws");
}

void OVWebSocketManage::connectDeviceInfoWebsocket() {
    ORVALLE_ASSERT_MAIN_THREAD();
    if (deviceInfo_->socket) return;
    auto engine = ZMTutkEngine::currentTunnelEngine();
    std::string port = std::to_string(engine ? engine->deviceInfoWsPort() : 0);
    PortAnswer answer = [this, alive = liveness_.token()](int64_t code, const json& data,
                                                          const std::string& message) {
        // The answer may come after the manager is destroyed, so this test has to precede any use
        // of a member.
        if (alive.expired()) return;
        // A failed lookup is only logged; no retry is scheduled here.
        if (code != 0) {
            ZMSDKTools::writeTransmitFileToDownloadDir("deviceInfoWebSocketAccessPortErr:" +
                                                       message);
            return;
        }
        // Checked again because the lookup takes time: two quick calls can both pass the first
        // test, and the second answer must not replace the socket opened by the first.
        if (deviceInfo_->socket) return;
        std::string token = ZMDeviceManager::shareDeviceManager().deviceToken();
        // The token is percent-encoded because a character such as & would otherwise end the kid
        // value early.
        openDeviceInfoSocket(
            "ws://" + json_fields::textOr(data, "ip") + ":" + json_fields::textOr(data, "port") +
            "/wsbroker/ws/subscribeDevice?kid=" + ZMSDKTools::urlEncodeQueryValue(token));
    };
    if (portLookup_) portLookup_(port, std::move(answer));
}

void OVWebSocketManage::closeNgWebsocket() {
    close(*ng_);
    forgetLinkWhenBothClosed();
}

void OVWebSocketManage::closeDeviceInfoWebsocket() {
    close(*deviceInfo_);
    // The check is set off by silence after a deviceInfo message, and silence is expected once
    // this socket is closed on purpose.
    healthCheck_.cancel();
    forgetLinkWhenBothClosed();
}

void OVWebSocketManage::close(Channel& channel) {
    ORVALLE_ASSERT_MAIN_THREAD();
    if (channel.heartbeatTimer) {
        channel.heartbeatTimer->cancel();
        channel.heartbeatTimer.reset();
    }
    // A reopen that an earlier failure or close scheduled would bring back a socket the link no
    // longer wants.
    channel.reopen.cancel();
    // The channel's pointer is emptied and the events are cleared before close runs, so a
    // deliberate close never reaches closed() and schedules no reopen. The url and status stay; a
    // later send fails because there is no socket.
    if (auto socket = std::move(channel.socket)) {
        socket->setEvents({});
        socket->close();
    }
}

// ---------------------------------------------------------------------------
// Opening, pings, reopening

void OVWebSocketManage::openNgSocket(const std::optional<std::string>& url) {
    open(*ng_, url);
}

void OVWebSocketManage::openDeviceInfoSocket(const std::optional<std::string>& url) {
    open(*deviceInfo_, url);
}

void OVWebSocketManage::open(Channel& channel, const std::optional<std::string>& url) {
    ORVALLE_ASSERT_MAIN_THREAD();
    // Without a new address the previous one is used again, which is how reconnect calls this.
    if (url && !url->empty()) channel.url = *url;
    if (auto old = std::move(channel.socket)) old->setEvents({});

    auto socket = DeviceWebSocket::make(channel.url);
    // The socket stores these callbacks itself, so a strong pointer in them would make it keep
    // itself alive.
    std::weak_ptr<DeviceWebSocket> weak = socket;
    // Events of a socket that has since been replaced or closed are not ours any more.
    auto current = [&channel, weak] {
        auto socket = weak.lock();
        return socket && socket == channel.socket;
    };
    DeviceWebSocket::Events events;
    events.opened = [this, &channel, current] {
        if (current()) opened(channel);
    };
    events.failed = [this, &channel, current](const std::string& error) {
        if (current()) failed(channel, error);
    };
    events.message = [this, &channel, current](bool isText, const std::string& payload) {
        if (current()) received(channel, isText, payload);
    };
    events.closed = [this, &channel, current](int code, const std::string& reason) {
        if (current()) closed(channel, code, reason);
    };
    socket->setEvents(std::move(events));  // pongs are ignored
    // Stored before open, since an event raised during open would otherwise fail the current()
    // test and be lost.
    channel.socket = socket;
    socket->open();

    // On a reopen the timer is already running; arming again would start a second chain of pings.
    if (!channel.heartbeatTimer) armHeartbeat(channel);
}

// Each timer fires once, so the callback arms the next. It does so before pinging, which leaves a
// pending timer in the channel for close to cancel.
void OVWebSocketManage::armHeartbeat(Channel& channel) {
    channel.heartbeatTimer = dispatch::after(kHeartbeatInterval, liveness_.guard([this, &channel] {
        armHeartbeat(channel);
        heartbeat(channel);
    }));
}

void OVWebSocketManage::sendNgHeartbeat() {
    heartbeat(*ng_);
}
void OVWebSocketManage::sendDeviceInfoHeartbeat() {
    heartbeat(*deviceInfo_);
}

void OVWebSocketManage::heartbeat(Channel& channel) {
    ORVALLE_ASSERT_MAIN_THREAD();
    // While a socket is connecting or down, the tick passes without a ping and the timer keeps
    // going.
    if (!channel.socket || channel.socket->readyState() != DeviceWebSocket::ReadyState::Open)
        return;
    const std::string& payload = channel.texts.pingPayload;
    // A ping the socket does not take is simply missed; the next one follows in 5 s.
    static_cast<void>(
        channel.socket->sendPing(DeviceWebSocket::Bytes(payload.begin(), payload.end())));
}

void OVWebSocketManage::reconnectNgSocket() {
    reconnect(*ng_);
}
void OVWebSocketManage::reconnectDeviceInfoSocket() {
    reconnect(*deviceInfo_);
}

void OVWebSocketManage::reconnect(Channel& channel) {
    ORVALLE_ASSERT_MAIN_THREAD();
    // The call sits in the channel's reopen slot so that close can cancel it.
    channel.reopen.schedule(kReconnectDelay,
                            liveness_.guard([this, &channel] { open(channel, std::nullopt); }));
}

// ---------------------------------------------------------------------------
// Sending

bool OVWebSocketManage::sendNgMessage(const json& message) {
    return send(*ng_, message);
}

bool OVWebSocketManage::sendDeviceInfoMessage(const json& message) {
    return send(*deviceInfo_, message);
}

// Returns true only if the socket accepted the text. Each other outcome, including a missing
// socket in status 0 or 4, ends in the transfer log, and nothing is queued for later.
bool OVWebSocketManage::send(Channel& channel, const json& message) {
    ORVALLE_ASSERT_MAIN_THREAD();
    std::optional<std::string> text;
    // A JSON string goes out as its bare content, without quotes, so "pong" is sent as four
    // characters. Objects are serialised; other kinds leave text empty and are not sent.
    if (message.is_string()) {
        text = message.get<std::string>();
    } else if (message.is_object()) {
        text = ZMSDKTools::dicToJsonString(message);
    }
    int64_t status = channel.status;
    if (text && (status == 0 || status == 4)) {
        if (channel.socket && channel.socket->sendText(*text)) return true;
    } else if (text && status >= 1 && status <= 3) {
        // Status 1 picks entry 0 and status 3 picks entry 2.
        ZMSDKTools::consoleLog(channel.texts.sendFailed[status - 1]);
    }
    // A value that is neither text nor a dictionary is shown for the log only; the replacement
    // handler keeps a value with broken UTF-8 from throwing.
    std::string shown = text ? *text : message.dump(-1, ' ', false, json::error_handler_t::replace);
    ZMSDKTools::writeTransmitFileToDownloadDir(std::string(channel.texts.sendFailedLog) + "(" +
                                               std::to_string(status) + ")-" +
                                               identity(channel.socket.get()) + "-" + shown);
    return false;
}

void OVWebSocketManage::sendHello(Channel& channel) {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    json hello = json::object();
    if (channel.isNg()) {
        hello["kid"] = manager.deviceToken();
        hello["type"] = 1;
        hello["timestamp"] = nowMillis();
        hello["streamId"] = ZMSDKTools::uuid();
        hello["name"] = randomStringWithLength(16);
    } else {
        auto device = manager.currentConnectDevice();
        std::string deviceId = device ? device->device_id : "";
        // Timestamp and nonce are held in variables because the signature must cover the very
        // values that are sent; drawing them again for the signature would make the two disagree.
        int64_t timestamp = nowMillis();
        std::string nonce = randomStringWithLength(6);
        hello["src"] = 4;
        hello["deviceId"] = deviceId;
        hello["timestamp"] = timestamp;
        hello["nonce"] = nonce;
        hello["xapiSign"] = signWithDeviceId(deviceId, nonce, timestamp);
    }
    // The result is not used: send already logs a hello that does not get through.
    send(channel, hello);
}

std::string OVWebSocketManage::signWithDeviceId(const std::string& deviceId,
                                                const std::string& nonce, int64_t timestamp) {
    return ZMHttpURL::signWithDeviceId(deviceId, nonce, timestamp);
}

// Draws letters and digits from OpenSSL's random bytes, 64 at a time, until count is reached. A
// count of 0 gives "".
std::string OVWebSocketManage::randomStringWithLength(size_t count) {
    static const char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
    // 256 % 62 is 8, so the limit is 248, or four full rounds of the alphabet. Byte 247 maps to
    // index 61, the final 9, and bytes 248 to 255 are dropped; without that the first eight
    // letters would come up more often.
    constexpr unsigned kLimit = 256 - 256 % kSize;    // bytes at or above it would skew the draw
    std::string text;
    text.reserve(count);
    unsigned char pool[64];
    while (text.size() < count) {
        // If the generator fails, the text comes back shorter than asked, possibly empty.
        if (RAND_bytes(pool, sizeof pool) != 1) break;
        for (unsigned char byte : pool) {
            if (byte >= kLimit) continue;
            text.push_back(kAlphabet[byte % kSize]);
            if (text.size() == count) break;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// Events

void OVWebSocketManage::post(int64_t webType, const std::string& message) {
    // Only the failure message on webType 0 marks the link as down; anything else posted,
    // deviceInfo traffic included, marks it as up. The state is set before the notification goes
    // out, so an observer called from it meets the new value.
    if (webType == 0 && message == kLinkFailedMessage) {
        linkState_ = LinkState::Down;
    } else {
        linkState_ = LinkState::Up;
    }
    NotificationCenter::defaultCenter().post(OVReceiveWebsocketMessageNotification,
                                             json{{"webType", webType}, {"message", message}});
}

void OVWebSocketManage::forgetLinkWhenBothClosed() {
    // With one socket left the last known state stays valid, so both must be gone.
    if (!ng_->socket && !deviceInfo_->socket) linkState_ = LinkState::Unknown;
}

void OVWebSocketManage::opened(Channel& channel) {
    ZMSDKTools::consoleLog(channel.texts.connected);
    // Must come before sendHello: after an earlier failure or close the status is 1 to 3, and send
    // would refuse the hello.
    channel.status = 0;
    if (channel.isNg()) post(0, kLinkOpenedMessage);
    sendHello(channel);
}

void OVWebSocketManage::failed(Channel& channel, const std::string& error) {
    ZMSDKTools::writeTransmitFileToDownloadDir(channel.texts.failedLog + error);
    ZMSDKTools::consoleLog(channel.texts.failedConsole + error);
    // Set before posting, so that an observer which sends in response is already turned away.
    channel.status = 1;
    if (channel.isNg()) post(0, kLinkFailedMessage);
    reconnect(channel);
}

void OVWebSocketManage::received(Channel& channel, bool isText, const std::string& payload) {
    // Any message counts, binary ones too.
    channel.status = 4;
    if (channel.texts.receivedConsole)
        ZMSDKTools::consoleLog(channel.texts.receivedConsole + payload);
    if (!channel.isNg()) {
        // Each deviceInfo message schedules the check kWatchdogDelay ahead, so it runs when the
        // socket then stays silent. ng messages do not affect it.
        healthCheck_.schedule(kWatchdogDelay, liveness_.guard([this] { sendDeconnectMsgToWeb(); }));
    }
    // Binary messages have done their part by showing that the socket is alive; they are not
    // passed on, and neither is text that cannot be parsed as JSON.
    if (!isText) return;
    auto parsed = ZMSDKTools::jsonToDictionary(payload);
    if (!parsed) return;
    // This reply is answered on the socket itself and kept from observers.
    if (!channel.isNg() && parsed->is_object() &&
        json_fields::integer(*parsed, "error_code") == 1202) {
        // The broker asks again when the answer does not get through.
        static_cast<void>(sendDeviceInfoMessage("pong"));
        return;
    }
    // Observers get the original text, not the parsed value.
    post(channel.texts.webType, payload);
}

void OVWebSocketManage::closed(Channel& channel, int code, const std::string& reason) {
    ZMSDKTools::consoleLog(std::string(channel.texts.closedConsole) + " Reason:" + reason +
                           "  code = " + std::to_string(code));
    // Any other code leaves the status as it was, and on ng it also starts a health check: a close
    // with 1001 after a message keeps status 4. Whatever the code, the socket is reopened, even
    // after a normal close by the other side.
    if (code == DeviceWebSocket::kAbnormalClosure) {
        channel.status = 2;
    } else if (code == kCloseNormal) {
        channel.status = 3;
    } else if (channel.isNg()) {
        sendDeconnectMsgToWeb();
    }
    reconnect(channel);
}

// ---------------------------------------------------------------------------
// Health check

void OVWebSocketManage::sendDeconnectMsgToWeb() {
    ORVALLE_ASSERT_MAIN_THREAD();
    ZMSDKTools::consoleLog("xxxxxxxxx");
    ZMHttpOutgoing request;
    request.method = "POST";
    request.url = ZMHttpURL::appDeviceRequestDomain() + kHealthCheckPath;
    request.idleTimeout = kHealthCheckTimeout;
    Liveness::Token alive = liveness_.token();
    ZMHttpSession::shared().send(std::move(request), [this, alive](ZMHttpOutcome outcome) {
        bool healthy = !outcome.failed && outcome.status >= 200 && outcome.status <= 299;
        if (healthy) return;
        ZMSDKTools::consoleLog("xxxxxxxxx real");
        // The members are used only after this hop to the main thread, and the token is tested
        // there, where the manager is meant to be destroyed.
        dispatch::main([this, alive] {
            if (alive.expired()) return;
            // Reported as webType 0 even when silence on deviceInfo led to the check, because only
            // that combination sets the link state to Down.
            post(0, kLinkFailedMessage);
            if (updateDeviceIp_) updateDeviceIp_();
        });
    });
}
