// The relay of a page's own API requests (page command 52): where they may go, their re-signing
// and the device health check.
//
// A page names where its request goes by a domain type: 1 the cloud API base, 2 its own base URL,
// anything else the device request base. The page's base URL is page input, so the relay only
// sends to, and only signs for, origins the page may legitimately talk to. A base URL of domain
// type 2 must be exactly one of these origins (scheme, host and port; no user, query or
// fragment; at most a trailing "/"):
//   - the local gateway the pages are served from: "http://127.0.0.1:<port>" or
//     "http://localhost:<port>" with the embedded server's port (none while it is not running);
//   - the cloud API base;
//   - the device: the device request base, its web-server address "http://<deviceIp>:<devicePort>"
//     and its remote domain "https://<remoteDomain>".
// Any other base is refused with -10006 before anything is signed or sent. Whatever the domain
// type, the final address must keep the origin of its base, so a relative path cannot move the
// request to another host (for example with "@host").
#include "services/ZMFunctionTools.h"

#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/TextEncoding.h"
#include "platform/WallTime.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpSession.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <glib.h>

#include <strings.h>
#include <memory>

namespace {

using json = ZMFunctionTools::json;

constexpr const char* kHealthCheckPath = "/olmcloud/v1/device/healthCheck";
constexpr const char* kResignHeader = "x-api-sign";
constexpr double kHealthCheckTimeout = 2.0;

// The scheme, host and port an address talks to, plus its path (without a trailing "/").
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string path;

    bool sameServer(const Origin& other) const {
        return scheme == other.scheme && port == other.port &&
               strcasecmp(host.c_str(), other.host.c_str()) == 0;
    }
    bool operator==(const Origin& other) const { return sameServer(other) && path == other.path; }
};

// The origin of an http or https address; none for anything else. `bare` also refuses a user,
// a query or a fragment.
std::optional<Origin> originOf(const std::string& text, bool bare) {
    GUriRef parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return std::nullopt;
    GUri* uri = parsed.get();
    std::optional<Origin> origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                          g_ascii_strcasecmp(scheme, "https") == 0);
    bool extra = g_uri_get_userinfo(uri) || g_uri_get_query(uri) || g_uri_get_fragment(uri);
    if (web && host && *host && !(bare && extra)) {
        Origin o;
        o.scheme = scheme;
        for (char& c : o.scheme) c = g_ascii_tolower(c);
        o.host = host;
        o.port = g_uri_get_port(uri);
        if (o.port < 0) o.port = o.scheme == "https" ? 443 : 80;
        o.path = g_uri_get_path(uri);
        while (!o.path.empty() && o.path.back() == '/') o.path.pop_back();
        origin = o;
    }
    return origin;
}

uint16_t gatewayPort() {
    auto shell = ZMFunctionTools::shellServices();
    return shell ? shell->httpServerPort() : 0;
}

bool isGatewayOrigin(const Origin& origin) {
    uint16_t port = gatewayPort();
    if (port == 0 || origin.scheme != "http" || origin.port != port || !origin.path.empty()) {
        return false;
    }
    return origin.host == "127.0.0.1" || strcasecmp(origin.host.c_str(), "localhost") == 0;
}

std::vector<std::string> deviceAndCloudBases() {
    std::vector<std::string> bases = {ZMHttpURL::appCloudRequestDomain(0),
                                      ZMHttpURL::appDeviceRequestDomain()};
    if (auto device = ZMDeviceManager::shareDeviceManager().currentConnectDevice()) {
        if (!device->deviceIp.empty() && !device->devicePort.empty()) {
            bases.push_back("http://" + device->deviceIp + ":" + device->devicePort);
        }
        if (!device->remoteDomain.empty()) bases.push_back("https://" + device->remoteDomain);
    }
    return bases;
}

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

std::string unescaped(const std::string& text) {
    return text_encoding::percentDecodedText(text).value_or(text);
}

// A query value as the rebuilt path writes it: texts as they are, numbers in decimal.
std::string itemText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number()) return value.dump();
    return ZMSDKTools::dicToJsonString(value).value_or("");
}

// The relative path rebuilt with a fresh "timestamp" and the program's "appId" in its query, and
// the new signature in the headers. A request that is not a POST signs nothing and loses its
// parameters.
void resign(std::string& relatePath, json& params, const std::string& method, const json& query,
            json& headers) {
    std::string path = relatePath;
    std::string rawQuery;
    if (size_t hash = path.find('#'); hash != std::string::npos) path.erase(hash);
    if (size_t mark = path.find('?'); mark != std::string::npos) {
        rawQuery = path.substr(mark + 1);
        path.erase(mark);
    }
    path = unescaped(path);

    json merged = query.is_object() ? query : json::object();
    size_t from = 0;
    while (from <= rawQuery.size() && !rawQuery.empty()) {
        size_t end = rawQuery.find('&', from);
        if (end == std::string::npos) end = rawQuery.size();
        std::string item = rawQuery.substr(from, end - from);
        if (!item.empty()) {
            size_t equals = item.find('=');
            std::string name = unescaped(item.substr(0, equals));
            merged[name] = equals == std::string::npos ? "" : unescaped(item.substr(equals + 1));
        }
        from = end + 1;
    }

    int64_t timestamp = wall_time::nowSeconds();
    std::string rebuilt = path + "?";
    bool first = true;
    for (const auto& [name, value] : merged.items()) {
        if (!first) rebuilt += "&";
        first = false;
        if (name == "timestamp") {
            rebuilt += "timestamp=" + std::to_string(timestamp);
        } else if (name == "appId") {
            rebuilt += "appId=" + ZMHttpURL::appID();
        } else {
            rebuilt += name + "=" + itemText(value);
        }
    }
    relatePath = rebuilt;

    bool post = method == "POST";
    const json* signedParams = post && params.is_object() ? &params : nullptr;
    headers[kResignHeader] = ZMHttpURL::signWithParams(signedParams, timestamp);
    if (!post) params = json();
}

// Asks the device (or the page's base) whether it answers: (0, {"reachable": 1 or 0}, "").
void healthCheck(const Origin& pageOrigin, const std::string& pageBase,
                 const ZMFunctionTools::TripleResponseBlock& responseBlock) {
    std::string base = isGatewayOrigin(pageOrigin) ? ZMHttpURL::appDeviceRequestDomain() : pageBase;
    ZMHttpOutgoing request;
    request.method = "POST";
    request.url = base + kHealthCheckPath;
    request.idleTimeout = kHealthCheckTimeout;
    ZMHttpSession::shared().send(std::move(request), [responseBlock](ZMHttpOutcome outcome) {
        bool healthy = !outcome.failed && outcome.status >= 200 && outcome.status <= 299;
        dispatch::main([responseBlock, healthy] {
            responseBlock(0, json{{"reachable", healthy ? 1 : 0}}, "");
        });
    });
}

}  // namespace

bool ZMFunctionTools::isAllowedPageBaseUrl(const std::string& baseUrl) {
    auto origin = originOf(baseUrl, true);
    if (!origin) return false;
    if (isGatewayOrigin(*origin)) return true;
    for (const std::string& base : deviceAndCloudBases()) {
        auto allowed = originOf(base, true);
        if (allowed && *allowed == *origin) return true;
    }
    return false;
}

void ZMFunctionTools::replayRequestWithProtocol(const std::string& /*protocol*/,
                                                const std::string& /*devicePort*/,
                                                const std::string& relatePath, const json& params,
                                                const std::string& method, const json& query,
                                                const json& headers, int64_t domanType,
                                                const std::string& baseUrl,
                                                TripleResponseBlock responseBlock) {
    auto refuse = [&responseBlock](const std::string& why) {
        ZMSDKTools::consoleLog("relay refused: " + why);
        responseBlock(result_code::kRelayRefused, json(), localized("unknow_error"));
    };

    std::string base;
    std::optional<Origin> pageOrigin;
    if (domanType == 2) {
        if (!isAllowedPageBaseUrl(baseUrl)) return refuse("base " + baseUrl + " not allowed");
        pageOrigin = originOf(baseUrl, true);
        base = baseUrl;
    } else if (domanType == 1) {
        base = ZMHttpURL::appCloudRequestDomain(0);
    } else {
        if (method != "GET" && method != "POST") return refuse("method " + method);
        base = ZMHttpURL::appDeviceRequestDomain();
    }

    std::string path = relatePath;
    json sendParams = params;
    json sendHeaders = headers.is_object() ? headers : json::object();
    if (sendHeaders.contains(kResignHeader)) resign(path, sendParams, method, query, sendHeaders);

    if (domanType == 2 && path == kHealthCheckPath) {
        healthCheck(*pageOrigin, baseUrl, responseBlock);
        return;
    }

    std::string url = urlWithbasePath(base + path, query.is_object() ? query : json::object());
    auto target = originOf(url, false);
    auto expected = originOf(base, false);
    if (!target || !expected || !target->sameServer(*expected)) {
        return refuse("address leaves its base");
    }
    uint64_t requestType = method == "POST" ? 0 : 1;
    _sendRequestToDeviceWithPath(url, sendParams, requestType, sendHeaders, false,
                                 std::move(responseBlock));
}
