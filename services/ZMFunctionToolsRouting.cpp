// Where the chosen device can be reached: plain requests to it, devices on the local network, the
// tunnel readiness wait, the address of a device port (local network or tunnel mapping), the
// device's remote domain, the address refresh after a lost connection and the HTTP addresses of
// device files.
#include "services/ZMFunctionTools.h"

#include "engine/transfer/ZMPPCEngine.h"
#include "engine/tunnel/ZMTutkEngine.h"
#include "platform/Dispatch.h"
#include "platform/JsonFields.h"
#include "platform/SharedSlot.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <charconv>
#include <mutex>
#include <utility>

namespace {

using json = ZMFunctionTools::json;

// Steps of the tunnel readiness wait: the tunnel is asked at the first and at the last.
constexpr int64_t kReadinessLastStep = 11;
// The wait starts at step 0 and ends at step 11, so eleven pauses of half a second lie between the
// two questions to the tunnel: 11 × 0.5 = 5.5 seconds at the longest.
constexpr double kReadinessStepSeconds = 0.5;
// How long a new port mapping is given before its address is handed out.
constexpr double kNewMappingDelaySeconds = 1.0;

// Guards the last local-network discovery.
std::mutex& linkMutex() {
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe, so it can be locked whatever the order in which globals are initialised.
    static std::mutex m;
    return m;
}

SharedSlot<TransferLinkServices>& linkSlot() {
    static SharedSlot<TransferLinkServices> link;
    return link;
}

// Held weakly so that remembering a discovery does not keep it alive; once its last owner lets go,
// lock() gives null. Hold linkMutex() while reading or replacing the pointer.
std::weak_ptr<const LanDiscovery::Run>& lastDiscovery() {
    static std::weak_ptr<const LanDiscovery::Run> run;
    return run;
}

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

ZMDeviceManager& manager() {
    return ZMDeviceManager::shareDeviceManager();
}

// Empty when no device is chosen. It is read anew at each call, so a change of device during a
// wait is taken into account.
std::string currentP2PUUID() {
    auto device = manager().currentConnectDevice();
    return device ? device->device_tutk_uuid : std::string();
}

// The device port of a decimal text; none for anything else.
std::optional<int64_t> portNumber(const std::string& text) {
    int64_t value = 0;
    // from_chars skips no spaces and stops at the first foreign character, hence the check that it
    // reached the end: "80" gives 80, while "80a", " 80", "" and a number too large for int64_t
    // give nothing. "-1" parses and is turned away by the sign check. There is no upper limit
    // here, so callers must check 65535 themselves.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Null or any other non-object gives an empty list. Values that are not strings are turned into
// text by textOr instead of being dropped.
ZMHttpRequest::Headers headerFields(const json& headers) {
    ZMHttpRequest::Headers fields;
    if (!headers.is_object()) return fields;
    for (const auto& [name, value] : headers.items()) {
        fields.emplace_back(name, value.is_string() ? value.get<std::string>()
                                                    : json_fields::textOr(headers, name.c_str()));
    }
    return fields;
}

// Writes a new address into the current device record (ip and deviceIp) and its detail record.
void storeDeviceAddress(const std::string& address) {
    ZMDeviceManager& m = manager();
    if (auto device = m.currentConnectDevice()) {
        // The record is copied, changed and put back as a new object, never edited in place,
        // because others may still hold the old shared pointer. Code that compares record pointers
        // therefore sees this as a change.
        auto updated = std::make_shared<ZMDeviceInfo>(*device);
        updated->ip = address;
        updated->deviceIp = address;
        m.setCurrentConnectDevice(updated);
    }
    if (auto detail = m.currentConnectDetailDevice()) {
        auto updated = std::make_shared<ZMDeviceDetailInfo>(*detail);
        updated->wan_wired_ip = address;
        m.setCurrentConnectDetailDevice(updated);
    }
}

// The shared pointer taken here keeps the link services alive for the length of the call, even if
// another thread replaces the slot meanwhile. Without a link nothing happens.
void tellLinkNetworkChanged() {
    if (auto link = ZMFunctionTools::transferLinkServices()) link->networkStateChanged();
}

}  // namespace

std::shared_ptr<TransferLinkServices> ZMFunctionTools::transferLinkServices() {
    return linkSlot().get();
}

void ZMFunctionTools::setTransferLinkServices(std::shared_ptr<TransferLinkServices> link) {
    linkSlot().set(std::move(link));
}

// ---------------------------------------------------------------------------
// Plain requests and devices on the local network

void ZMFunctionTools::_sendRequestToDeviceWithPath(const std::string& path, const json& params,
                                                   uint64_t requestType, const json& headers,
                                                   bool needEncode,
                                                   TripleResponseBlock responseBlock) {
    std::string url = needEncode ? ZMSDKTools::urlEncode(path) : path;
    // A null params leaves the body at its default, so a request without parameters is not given a
    // JSON null as its body.
    ZMHttpRequest::Params body;
    if (!params.is_null()) body = params;
    ZMHttpRequest::requestURL(
        url, requestType, body, headerFields(headers), std::nullopt, std::nullopt,
        [responseBlock = std::move(responseBlock)](const ZMResponseInfo& reply) {
            if (reply.responseCode != 0 && reply.responseFullMsg) {
                ZMSDKTools::writeHttpResponseToDownloadDir(*reply.responseFullMsg);
            }
            const json* data = reply.jsonData();
            // The local text for a known code wins over the message that came with the reply; if
            // neither exists the caller gets an empty string.
            std::string message = errMsgFromMyRequestErrorCode(reply.responseCode)
                                      .value_or(reply.responseMessage.value_or(""));
            if (responseBlock) responseBlock(reply.responseCode, data ? *data : json(), message);
        });
}

void ZMFunctionTools::acquireLocalDeviceWithResponseBlock(TripleResponseBlock responseBlock) {
    // The search reports through the callback, while the returned run is only noted for the
    // datagram count. The lock below covers just that note, not the search itself.
    auto run = ZMPPCEngine::singlePPCEngine()->ppcAcquireLocalAreaDevicesWithComplateB(
        [responseBlock = std::move(responseBlock)](const json& devices) {
            // Anything but an array becomes an empty list and the code is 0 in each case, so
            // callers such as updateDeviceIp can loop over the result without checking its type;
            // finding nothing is not an error.
            json list = devices.is_array() ? devices : json::array();
            ZMSDKTools::consoleLog("xxxxx___" + ZMSDKTools::dicToJsonString(list).value_or(""));
            if (responseBlock) responseBlock(0, list, "");
        });
    std::lock_guard<std::mutex> lock(linkMutex());
    lastDiscovery() = run;
}

size_t ZMFunctionTools::localDiscoveryDatagramsForTesting() {
    std::lock_guard<std::mutex> lock(linkMutex());
    // The weak pointer is turned into an owning one before the count is read, so the run cannot
    // vanish in between. A result of 0 can mean no run, a finished and released run, or one that
    // has received nothing.
    auto run = lastDiscovery().lock();
    return run ? run->datagramsReceived() : 0;
}

// ---------------------------------------------------------------------------
// Tunnel readiness and device port addresses

void ZMFunctionTools::_listenTunnelServerIsReadyWithTimeCount(int64_t count,
                                                              std::function<void(bool)> complateB) {
    // Engine and device are looked up at each question instead of being captured once, since
    // either can appear or change while the wait is running.
    auto tunnelOpen = [] {
        auto engine = ZMTutkEngine::currentTunnelEngine();
        return engine && engine->tunnelModelWithP2PUUID(currentP2PUUID()) != 0;
    };
    // The delayed step uses this, so it is wrapped by liveness_ before it is queued; a new delayed
    // call that captures this needs the same wrapping.
    auto nextStep = [this, complateB](int64_t next) {
        dispatch::after(kReadinessStepSeconds, liveness_.guard([this, next, complateB] {
            _listenTunnelServerIsReadyWithTimeCount(next, complateB);
        }));
    };
    // Callers start with 0. If the tunnel is already open the callback runs before this method
    // returns, so a caller must not count on it coming later.
    if (count == 0) {
        if (tunnelOpen()) return complateB(true);
        return nextStep(1);
    }
    // Steps 1 to 10 do not ask the tunnel; they only look for a switch to the local network. A
    // tunnel that opens after one second is thus reported at step 11.
    if (count < kReadinessLastStep) {
        // A device found on the local network needs no tunnel: stop waiting.
        if (manager().isLocalAreaDevice()) return complateB(false);
        return nextStep(count + 1);
    }
    // False has two meanings for the caller: the tunnel is still closed at the last step, or the
    // wait was cut short because the device is local. accessIpAndPortFromPort checks
    // isLocalAreaDevice again to tell them apart.
    complateB(tunnelOpen());
}

void ZMFunctionTools::realIpAndPortFromPort(const std::string& port, IpAndPortBlock complateB) {
    auto engine = ZMTutkEngine::currentTunnelEngine();
    uint16_t webServerPort = engine ? engine->deviceNgixPort() : 0;
    if (manager().isLocalAreaDevice()) {
        auto device = manager().currentConnectDevice();
        std::string ip = device ? device->ip : std::string();
        // The device's web server does not listen on 80; the engine knows its real port.
        complateB(ip, port == "80" ? std::to_string(webServerPort) : port);
        return;
    }
    const std::string loopback = "127.0.0.1";
    std::optional<int64_t> devicePort = portNumber(port);
    // Port 80 and the device's real web server port are two names for one service, so both lead to
    // the same mapping. With a web server port of 8080, "80" and "8080" get the same answer. This
    // comes before the general table so that no second mapping is requested for that service.
    if (devicePort && (*devicePort == webServerPort || *devicePort == 80)) {
        complateB(loopback, std::to_string(engine ? engine->mappingNgixPort() : 0));
        return;
    }
    if (devicePort && engine && *devicePort == engine->deviceTransmitPort()) {
        complateB(loopback, std::to_string(engine->mappingTransmitPort()));
        return;
    }
    ZMTutkEngine::PortMap mappings = engine ? engine->mappingPortsDic() : ZMTutkEngine::PortMap{};
    // The limit must be checked before the cast: 4294967376 passes portNumber, but cut to 32 bits
    // it would become 80 and match the wrong entry.
    if (devicePort && *devicePort <= 65535) {
        auto it = mappings.find(static_cast<uint32_t>(*devicePort));
        if (it != mappings.end()) {
            complateB(loopback, std::to_string(it->second));
            return;
        }
    }
    // The conditions run from left to right, so the engine is only asked for a mapping when it
    // exists and the port is a number of at most 65535. The code after the failure branch relies
    // on this when it dereferences engine and devicePort.
    bool mapped =
        engine && devicePort && *devicePort <= 65535 &&
        engine->addMappingPortWithP2PUUID(currentP2PUUID(), static_cast<int32_t>(*devicePort));
    if (!mapped) {
        // An empty pair is the sign of failure, also for a port text that is not a number;
        // accessIpAndPortFromPort turns it into kTunnelOpening.
        complateB("", "");
        return;
    }
    // The local copy of the table was taken before the mapping was added, so it must be fetched
    // again. If the new entry is not there, the port stays empty and accessIpAndPortFromPort
    // treats that as a failure too.
    mappings = engine->mappingPortsDic();
    auto it = mappings.find(static_cast<uint32_t>(*devicePort));
    std::string local = it != mappings.end() ? std::to_string(it->second) : std::string();
    // Only a newly added mapping is delayed; known ones are answered at once. The port is settled
    // before the pause and not looked up again after it.
    dispatch::after(kNewMappingDelaySeconds, [complateB = std::move(complateB), loopback, local] {
        complateB(loopback, local);
    });
}

void ZMFunctionTools::accessIpAndPortFromPort(const std::string& port,
                                              TripleResponseBlock responseBlock) {
    // Ip and port must both be present to count as an address. Success carries an object with "ip"
    // and "port", both as strings.
    auto answer = [responseBlock](const std::string& ip, const std::string& localPort) {
        if (ip.empty() || localPort.empty()) {
            return responseBlock(result_code::kTunnelOpening, json(), localized("tunnel_opening"));
        }
        responseBlock(0, json{{"ip", ip}, {"port", localPort}}, "");
    };
    // A local device skips the tunnel wait and is answered at once. Otherwise an answer can take
    // up to about 6.5 seconds: 5.5 for the wait and 1 for a new mapping.
    if (manager().isLocalAreaDevice()) return realIpAndPortFromPort(port, answer);
    _listenTunnelServerIsReadyWithTimeCount(0, [this, port, responseBlock, answer](bool ready) {
        if (ready) return realIpAndPortFromPort(port, answer);
        // The wait ended because the device is on the local network after all.
        if (manager().isLocalAreaDevice()) return accessIpAndPortFromPort(port, responseBlock);
        responseBlock(result_code::kTunnelOpening, json(), localized("tunnel_opening"));
    });
}

bool ZMFunctionTools::supportDeviceInfoWebsocket() const {
    auto engine = ZMTutkEngine::currentTunnelEngine();
    return engine && engine->deviceInfoWsPort() != 0;
}

// ---------------------------------------------------------------------------
// Remote domain and address refresh

void ZMFunctionTools::acquireDeviceRemoteDomain() {
    ZMDeviceManager& m = manager();
    if (!m.supportFinalLocal()) return;
    ZMHttpRequest::requestURL(
        ZMHttpURL::appDeviceRequestDomain() + ZMHttpURL::kGatewayProxyPath, 0,
        json{{"kid", m.deviceToken()}}, {}, std::string("device-control"),
        std::string("/fixer/v1/transfer/detail"), [](const ZMResponseInfo& reply) {
            if (reply.responseCode != 0) {
                ZMSDKTools::writeHttpResponseToDownloadDir(reply.responseFullMsg.value_or(""));
                return;
            }
            const json* data = reply.jsonData();
            // A reply with any status other than 1 leaves the stored domain as it was.
            if (!data || json_fields::integer(*data, "status") != 1) return;
            std::string domain = json_fields::textOr(*data, "domain");
            if (auto device = manager().currentConnectDevice()) {
                auto updated = std::make_shared<ZMDeviceInfo>(*device);
                updated->remoteDomain = domain;
                manager().setCurrentConnectDevice(updated);
            }
            ZMSDKTools::consoleLog("补充远程域名:" + domain);
        });
}

void ZMFunctionTools::updateDeviceIp() {
    // The search has two stages: first the local network, then the device's own detail record.
    // Whichever stage ends it tells the link services once, and only after the address has been
    // stored, so that they find the new one.
    shareFunctionTools().acquireLocalDeviceWithResponseBlock([](int64_t, const json& devices,
                                                                const std::string&) {
        ZMDeviceManager& m = manager();
        auto device = m.currentConnectDevice();
        std::string deviceId = device ? device->device_id : std::string();
        std::string savedIp = device ? device->deviceIp : std::string();
        for (const json& entry : devices) {
            if (json_fields::text(entry, "id") != deviceId) continue;
            std::string found = json_fields::textOr(entry, "ip");
            ZMSDKTools::writeTransmitFileToDownloadDir("发现异常1--保存ip:" + savedIp +
                                                       " 当前ip:" + found);
            // The record is replaced only when the address differs, but the link is told in both
            // cases, as the connection may have been lost without a change of address.
            if (found != savedIp) storeDeviceAddress(found);
            tellLinkNetworkChanged();
            return;
        }
        // Not on the local network: ask the device (through the cloud or its remote domain)
        // which address it has.
        auto record = std::make_shared<ZMDeviceInfo>(device ? *device : ZMDeviceInfo{});
        // The chain gets a private copy, so the current record that other code may be reading
        // stays unchanged until the copy is put in its place in the callback.
        m.getDeviceDetailInfoWithDeviceInfo(
            record, ZMHttpURL::appDeviceRequestDomain(), m.deviceToken(),
            [device, record](const ZMResponseInfo& reply) {
                // The check below compares pointers, not device ids: a record replaced during the
                // request counts as changed even for the same device, and the copy is then
                // dropped.
                ZMDeviceManager& m = manager();
                // The chain refreshed the record's identity; keep it unless the device changed.
                if (device && m.currentConnectDevice() == device) m.setCurrentConnectDevice(record);
                auto detail =
                    reply.responseCode == 0
                        ? ZMDeviceManager::detailInfoFromLoginChainData(reply.responseData)
                        : std::nullopt;
                if (!detail) {
                    ZMSDKTools::writeTransmitFileToDownloadDir("发现异常3");
                } else {
                    // Read again because the lines above may just have replaced the current
                    // record; the device captured at the start can be out of date.
                    auto current = m.currentConnectDevice();
                    std::string savedIp = current ? current->deviceIp : std::string();
                    ZMSDKTools::writeTransmitFileToDownloadDir("发现异常2--保存ip:" + savedIp +
                                                               " 当前ip:" + detail->wan_wired_ip);
                    if (detail->wan_wired_ip != savedIp) storeDeviceAddress(detail->wan_wired_ip);
                }
                tellLinkNetworkChanged();
            });
    });
}

// ---------------------------------------------------------------------------
// HTTP addresses of device files

int64_t ZMFunctionTools::sourceTypeFromMediaType(int64_t type) {
    // For example, 3 gives 0 and 4 gives 1, while 1 and any unlisted number give 2. The result
    // ends up as the type parameter of the file addresses.
    switch (type) {
        case -1:
        case 0:
        case 3:
        case 5:
            return 0;
        case 2:
        case 4:
        case 6:
            return 1;
        default:
            return 2;
    }
}

void ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(
    const json& paths, int64_t type, bool /*isSecretFile*/,
    std::function<void(const json&)> completion) {
    // The media type is translated here, so code that calls the inner method directly must pass a
    // source type already.
    _acquireFileHttpPathWithOriginPaths(paths, sourceTypeFromMediaType(type),
                                        std::move(completion));
}

void ZMFunctionTools::_acquireFileHttpPathWithOriginPaths(
    const json& paths, int64_t requestSourceType, std::function<void(const json&)> responseBlock) {
    // The list is copied into the callback because the address may only come after the tunnel
    // wait, when the caller's paths can be gone.
    json pathList = paths.is_array() ? paths : json::array();
    // "80" stands for the device's web server: on the local network it becomes the server's real
    // port, through the tunnel the mapped local port.
    shareFunctionTools().accessIpAndPortFromPort("80", [pathList, requestSourceType, responseBlock](
                                                           int64_t code, const json& address,
                                                           const std::string& message) {
        if (code != 0) {
            ZMSDKTools::writeHttpResponseToDownloadDir(message);
            // Failures give an empty object, the same as a reply without addresses, so the
            // completion cannot tell the two apart; the reason goes to the log only.
            return responseBlock(json::object());
        }
        std::string base = "http://" + json_fields::textOr(address, "ip") + ":" +
                           json_fields::textOr(address, "port");
        ZMDeviceManager& m = manager();
        auto device = m.currentConnectDevice();
        std::string url = ZMHttpURL::withAccessTokenAndDeviceId(
            base + "/gateway/api/v1/file/downloadUrls", m.accessToken(),
            device ? device->device_id : std::string());
        json body = {
            {"paths", pathList}, {"kid", m.deviceToken()}, {"ssig", ZMHttpURL::filePathSsig()}};
        ZMHttpRequest::requestURL(
            url, 0, body, {}, std::nullopt, std::nullopt,
            [base, requestSourceType, responseBlock](const ZMResponseInfo& reply) {
                if (reply.responseCode != 0) {
                    ZMSDKTools::writeHttpResponseToDownloadDir(reply.responseFullMsg.value_or(""));
                    return responseBlock(json::object());
                }
                json addresses = json::object();
                const json* data = reply.jsonData();
                // Points into the reply, so it is valid only during this callback. It stays null
                // when pathMap is missing or not an object, and the result is then empty.
                const json* map = nullptr;
                if (data && data->is_object()) {
                    auto it = data->find("pathMap");
                    if (it != data->end() && it->is_object()) map = &*it;
                }
                if (map) {
                    for (const auto& [path, value] : map->items()) {
                        std::string text = value.is_string() ? value.get<std::string>() : "";
                        // An address that already holds escapes is taken as encoded.
                        if (text.find('%') == std::string::npos) {
                            text = ZMSDKTools::urlEncode(text);
                        }
                        // Added after the encoding so that its "&" and "=" stay as they are. With
                        // source type 1, "/f?p=a%20b" becomes "/f?p=a%20b&type=1".
                        text += "&type=" + std::to_string(requestSourceType);
                        // rfind from position 0 tests only the start of the text. A full address
                        // is kept, while a path gets the address the request itself was sent to.
                        if (text.rfind("http", 0) != 0) text = base + text;
                        // Keyed by the path as the reply names it, so that callers can match each
                        // address to its file.
                        addresses[path] = text;
                    }
                }
                responseBlock(addresses);
            });
    });
}
