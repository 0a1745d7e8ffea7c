// The gateway's decisions about a request that need no server: which Host it accepts, how a
// request path is decoded and checked, and where a forwarded request goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A request path as the gateway uses it.
struct ZMLocalGatewayRequestPath {
    std::string decoded;  // percent-escapes decoded: for prefixes and the document root
    std::string forward;  // each segment re-encoded: for the forward address
};

class ZMLocalGatewayRoute {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    ZMLocalGatewayRoute() = delete;

    // Pages address the gateway as 127.0.0.1:<port> or localhost:<port>; any other Host (a name
    // that merely resolves to this computer, for one) is refused.
    static bool isAllowedHost(const std::string& host, uint16_t port);

    // Whether an "Origin" field names the gateway itself: http://127.0.0.1:<port> or
    // http://localhost:<port>. Any other origin, "null" included, is a page elsewhere.
    static bool isOwnOrigin(const std::string& origin, uint16_t port);

    // Whether a "Content-Type" field, parsed, names the media type application/json (letter case
    // aside, parameters allowed): "text/plain; x=application/json" and "application/jsonp" do not.
    static bool isJsonMediaType(const std::string& contentType);

    // Decodes a request path (as received: percent-encoded, starting with "/"). Nothing when an
    // escape is malformed, a segment decodes to a NUL byte, or a segment holds a ".." part once
    // decoded (also when "/" or "\" inside it came percent-encoded).
    static std::optional<ZMLocalGatewayRequestPath> parsePath(const std::string& encodedPath);

    // Address of a forwarded request. A path under "/tarnOS/static" goes to the cloud image host
    // when the device lacks "supportGlobalMode", and a POST there loses its query; everything
    // else goes to the device request base with its query (when it has one) as received.
    static std::string forwardUrl(bool isPost, const ZMLocalGatewayRequestPath& path,
                                  const std::optional<std::string>& query, bool supportGlobalMode,
                                  const std::string& deviceBase, const std::string& imageBase);

    // The first value of `key` in a query ("&"-separated pairs split at their first "=", key and
    // value percent-decoded).
    static std::optional<std::string> queryValue(const std::optional<std::string>& query,
                                                 const std::string& key);

    // The header fields a forwarded POST carries: "x-service", "x-route", "X-API-SIGN" and
    // "x-api-sign", in this order, each taken from the request (names matched without regard to
    // case, so a field is copied once) under that name with its value as received.
    static Headers forwardedHeaders(
        const std::function<std::optional<std::string>(const std::string&)>& requestHeader);
};
