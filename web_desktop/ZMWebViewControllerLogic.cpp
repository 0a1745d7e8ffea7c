/*
 * Builds the texts that pass from the program to its web page: addresses carrying the session
 * values, and scripts carrying native events and device messages. currentSessionValues takes a
 * snapshot from the device manager, and sessionPageAddress writes it as an encoded query. Text
 * going into scripts first becomes a string literal or re-serialised JSON, so that the page reads
 * it as data. Nothing is loaded, run or logged here; that is left to the caller.
 */
#include "web_desktop/ZMWebViewControllerLogic.h"

#include "platform/BoundedJson.h"

#include "platform/JsonFields.h"
#include "platform/TextEncoding.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"
#include "services/ZMSDKTools.h"

#include <glib.h>

namespace {

// The desktop page's route in the endpoint table.
constexpr uint64_t kDesktopRoute = 1;

// `json` as compact text; a value that cannot be written gives "".
std::string compactText(const nlohmann::ordered_json& value) {
    // Indent -1 writes one line, and false leaves non-ASCII text as it is. The replace handler
    // writes U+FFFD for invalid UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

ZMWebViewControllerLogic::SessionValues ZMWebViewControllerLogic::currentSessionValues(
    bool nickNameAsUserName) {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    SessionValues values;
    values.kid = manager.deviceToken();
    values.ak = manager.accessToken();
    if (auto device = manager.currentConnectDevice()) {
        values.deviceId = device->device_id;
        values.deviceType = device->device_type;
    }
    if (auto account = manager.cloudAccountModel()) {
        values.userId = account->userId;
        values.userName = nickNameAsUserName ? account->nickName : account->phoneNumber;
    }
    return values;
}

std::string ZMWebViewControllerLogic::encodedQueryValue(const std::string& value) {
    // Everything but the unreserved characters is escaped, so no value can end its own item,
    // start another or leave the query.
    return text_encoding::percentEncoded(value, text_encoding::keep::kNothing);
}

std::string ZMWebViewControllerLogic::sessionPageAddress(const std::string& originAndRoute,
                                                         const SessionValues& values) {
    // The "?" is added here, so originAndRoute must not bring a query of its own. A userName of
    // "a&b" goes out as "a%26b".
    return originAndRoute + "?kid=" + encodedQueryValue(values.kid) +
           "&ak=" + encodedQueryValue(values.ak) +
           "&deviceId=" + encodedQueryValue(values.deviceId) +
           "&userId=" + encodedQueryValue(values.userId) +
           "&userName=" + encodedQueryValue(values.userName) +
           "&deviceType=" + encodedQueryValue(values.deviceType) + "&isDeskApp=1&isMacOS=1";
}

std::string ZMWebViewControllerLogic::desktopPageAddress(uint16_t port,
                                                         const SessionValues& values) {
    // The route holds a "#", so the values after it belong to the fragment: the page's script can
    // read them, but they are not sent in the HTTP request.
    return sessionPageAddress("http://127.0.0.1:" + std::to_string(port) +
                                  ZMHttpURL::webRelatePathFromType(kDesktopRoute, true),
                              values);
}

std::string ZMWebViewControllerLogic::addressForLog(const std::string& address) {
    return ZMSDKTools::maskSecretsInLogText(address);
}

ZMWebViewControllerLogic::Navigation ZMWebViewControllerLogic::decideNavigation(
    bool hasTargetFrame, const std::string& url, const std::string& externalSignInAddress) {
    if (hasTargetFrame) return Navigation::Allow;
    // An empty address would be found at position 0 of every URL, hence the test before the
    // search.
    if (!externalSignInAddress.empty() && url.find(externalSignInAddress) != std::string::npos) {
        return Navigation::OpenInBrowser;
    }
    return Navigation::LoadInThisView;
}

std::string ZMWebViewControllerLogic::scriptStringLiteral(const std::string& text) {
    return "\"" + ZMFunctionTools::scriptStringEscapes(text) + "\"";
}

std::string ZMWebViewControllerLogic::guardedCallScript(const std::string& function,
                                                        const std::string& argument) {
    // Both parts are pasted in unquoted, so the argument must already be valid script: "f" with
    // {"a":1} calls window.f({"a":1}). The last statement run gives the script its value, true or
    // false.
    return "if(typeof window." + function + " === 'function'){window." + function + "(" + argument +
           ");true;}else{false;}";
}

std::string ZMWebViewControllerLogic::backHomePositionScript(int position) {
    // This call is not guarded: on a page without the function the script ends in an error. The
    // same holds for the two scripts below.
    return "backHomePosition(" + std::to_string(position) + ")";
}

std::string ZMWebViewControllerLogic::receiveCloudBindTokenScript(const std::string& token) {
    return "receiveCloudBindToken(" + scriptStringLiteral(token) + ")";
}

std::string ZMWebViewControllerLogic::openFolderLocationScript(const std::string& path,
                                                               const std::string& isSecret) {
    return "openFolderLocation(" + scriptStringLiteral(path) + "," + scriptStringLiteral(isSecret) +
           ")";
}

std::optional<ZMWebViewControllerLogic::WebSocketDelivery>
ZMWebViewControllerLogic::websocketDelivery(const json& object) {
    if (object.is_null()) return std::nullopt;
    WebSocketDelivery delivery;
    // Set before the checks, so each early return below still hands back a line to log, with no
    // script.
    delivery.failureLogLine = "--Websocket----:" + compactText(object);
    if (!object.is_object() || !json_fields::has(object, "webType")) return delivery;
    const int64_t webType = json_fields::integer(object, "webType");
    if (webType != 0 && webType != 1) return delivery;
    const std::optional<std::string> message = json_fields::text(object, "message");
    if (!message) return delivery;
    // The device's text: parsed like every other outside text, never nested deeper than the
    // program can walk.
    const json parsed = bounded_json::parse<json>(*message);
    if (parsed.is_discarded()) return delivery;
    delivery.function = webType == 0 ? "receiveWebsocketMsg" : "receiveDeviceInfosocketMsg";
    // The parsed value is written out again instead of pasting the message itself, so the page
    // receives a JSON value as the argument, and text that did not parse has already left above.
    delivery.script = guardedCallScript(delivery.function, compactText(parsed));
    delivery.failureLogLine =
        (webType == 0 ? "-1-ngWebsocket----:" : "-1-deviceInfoWebsocket----:") +
        compactText(object);
    return delivery;
}
