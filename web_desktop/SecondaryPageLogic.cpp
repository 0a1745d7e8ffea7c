/*
 * Builds the addresses of the secondary pages and decides what a device WebSocket message becomes
 * for the camera page, keeping no state of its own. For the camera page, cameraSource picks the
 * server, localOrigin or deviceWebServerOrigin gives the origin, and cameraPageAddress appends the
 * route in the form for that source, so origin and source have to belong together. Messages go
 * through cameraWebsocketDelivery, which uses cameraOfMessage to tell whose message it is and ends
 * with a script, a log line alone, or nothing.
 */
#include "web_desktop/SecondaryPageLogic.h"

#include "platform/JsonFields.h"
#include "services/ZMHttpURL.h"

#include <glib.h>

namespace {

using json = nlohmann::ordered_json;
using Logic = ZMWebViewControllerLogic;

constexpr const char* kSignInPageQuery = "?isDeskApp=1&isMacOS=1&fromLogin=1";

// Invalid UTF-8 is replaced by the Unicode replacement character; the default error handler would
// throw on it, and device messages pass through here.
std::string compactText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A host as the lookup answers it: an IPv4 address, a name, or an IPv6 address (then bracketed).
std::optional<std::string> urlHost(const std::string& ip) {
    if (ip.empty()) return std::nullopt;
    if (g_hostname_is_ip_address(ip.c_str())) {
        // The brackets keep the address's own colons apart from the one before the port: "::1"
        // becomes "[::1]".
        return ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    }
    // Only letters, digits, '-' and '.' pass, so a name cannot bring its own port, path or user
    // part into the origin: "box-1.lan" is kept, "box:81" and "box/x" give none.
    for (char c : ip) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    return ip;
}

}  // namespace

std::string SecondaryPageLogic::localOrigin(uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string SecondaryPageLogic::photoPageAddress(uint16_t port, const SessionValues& values) {
    return Logic::sessionPageAddress(
        localOrigin(port) + ZMHttpURL::webRelatePathFromType(kPhotoRoute, true), values);
}

SecondaryPageLogic::CameraSource SecondaryPageLogic::cameraSource(bool supportGlobalMode) {
    return supportGlobalMode ? CameraSource::DeviceWebServer : CameraSource::EmbeddedServer;
}

std::optional<std::string> SecondaryPageLogic::deviceWebServerOrigin(const json& answer) {
    if (!answer.is_object()) return std::nullopt;
    const std::optional<std::string> host = urlHost(json_fields::textOr(answer, "ip"));
    const std::string port = json_fields::textOr(answer, "port");
    const int64_t number = json_fields::integer(answer, "port");
    // Comparing the text with the number printed back admits only the plain decimal form, since
    // the text itself goes into the origin: "80" passes, while "080", "80/x" and "65536" are
    // refused.
    if (!host || number <= 0 || number > 65535 || port != std::to_string(number)) {
        return std::nullopt;
    }
    return "http://" + *host + ":" + port;
}

std::string SecondaryPageLogic::cameraPageAddress(const std::string& origin, CameraSource source,
                                                  const SessionValues& values) {
    const bool local = source == CameraSource::EmbeddedServer;
    // The route's form follows the source: true asks for the embedded server's local form, false
    // for the remote one.
    return Logic::sessionPageAddress(origin + ZMHttpURL::webRelatePathFromType(kCameraRoute, local),
                                     values);
}

std::string SecondaryPageLogic::feedbackPageAddress(uint16_t port) {
    return localOrigin(port) + ZMHttpURL::webRelatePathFromType(kFeedbackRoute, true) +
           kSignInPageQuery;
}

std::string SecondaryPageLogic::loginGuidePageAddress(uint16_t port) {
    return localOrigin(port) + ZMHttpURL::webRelatePathFromType(kLoginGuideRoute, true) +
           kSignInPageQuery;
}

std::string SecondaryPageLogic::bindCloudAccountPageAddress(const std::string& cloudBase,
                                                            const std::string& deviceType,
                                                            const std::string& deviceId,
                                                            const std::string& deviceName) {
    // Each value is encoded so that a '&' or '=' in a nickname cannot start another parameter. An
    // empty name leaves out the whole "&deviceName=" part, not just its value.
    return cloudBase + ZMHttpURL::webRelatePathFromType(kBindCloudAccountRoute, false) +
           "?isDeskApp=1&isMacOS=1&deviceType=" + Logic::encodedQueryValue(deviceType) +
           "&deviceId=" + Logic::encodedQueryValue(deviceId) +
           (deviceName.empty() ? std::string()
                               : "&deviceName=" + Logic::encodedQueryValue(deviceName));
}

std::optional<std::string> SecondaryPageLogic::cameraOfMessage(const json& message) {
    if (!message.is_object()) return std::nullopt;
    // The top-level field wins when both places name a camera; {"data":{"cameraId":"7"}} falls
    // through to the nested lookup and gives "7".
    if (auto named = json_fields::text(message, "cameraId")) return named;
    auto data = message.find("data");
    if (data != message.end() && data->is_object()) return json_fields::text(*data, "cameraId");
    return std::nullopt;
}

std::optional<ZMWebViewControllerLogic::WebSocketDelivery>
SecondaryPageLogic::cameraWebsocketDelivery(const json& object, const std::optional<json>& camera) {
    if (object.is_null()) return std::nullopt;
    ZMWebViewControllerLogic::WebSocketDelivery delivery;
    // Filled in before the checks, so each delivery returned below carries the log line even when
    // it has no script.
    delivery.failureLogLine = "-2-ngWebsocket----:" + compactText(object);
    // Only the web-server socket's messages are the camera page's.
    if (!object.is_object() || !json_fields::has(object, "webType") ||
        json_fields::integer(object, "webType") != 0) {
        return delivery;
    }
    const std::optional<std::string> text = json_fields::text(object, "message");
    if (!text) return delivery;
    // With exceptions turned off, text that is not JSON comes back as a discarded value and ends
    // as a log line only.
    const json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return delivery;
    // A message that names no camera skips this check and goes to the page. One that names "8" is
    // withheld while "7" is shown, and also while no camera description is known.
    if (const std::optional<std::string> named = cameraOfMessage(parsed)) {
        const std::optional<std::string> shown =
            camera && camera->is_object() ? json_fields::text(*camera, "id") : std::nullopt;
        if (!shown || *shown != *named) return std::nullopt;
    }
    delivery.function = "receiveWebsocketMsg";
    // The script gets the parsed value written out again, not the received text, so what reaches
    // the page is well-formed JSON without stray whitespace.
    delivery.script = Logic::guardedCallScript(delivery.function, compactText(parsed));
    return delivery;
}
