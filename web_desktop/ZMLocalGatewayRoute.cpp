/*
 * Screens what a request says about itself and works out where it is forwarded. Host, Origin and
 * media type are lower-cased and compared as whole values, so near matches fail. parsePath has to
 * run before forwardUrl: it splits the path, decodes and checks each segment, and builds the
 * decoded text used for prefix tests alongside the re-encoded text put in the address. The
 * functions keep no state between calls.
 */
#include "web_desktop/ZMLocalGatewayRoute.h"

#include "platform/TextEncoding.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

constexpr const char* kStaticPrefix = "/tarnOS/static";

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// True when a decoded segment climbs: ".." on its own or between "/" or "\" inside it.
bool climbs(const std::string& segment) {
    size_t start = 0;
    // The parts of "a\..", for one, are "a" and "..", so it climbs; "..a" is a single part and
    // does not.
    while (start <= segment.size()) {
        size_t end = segment.find_first_of("/\\", start);
        if (end == std::string::npos) end = segment.size();
        if (segment.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool ZMLocalGatewayRoute::isAllowedHost(const std::string& host, uint16_t port) {
    if (port == 0) return false;
    std::string value = lowered(host);
    size_t colon = value.rfind(':');
    // The port is compared as text and must be present: for 8080, "localhost:8080" passes, while
    // "localhost" and "localhost:08080" do not.
    if (colon == std::string::npos ||
        value.compare(colon + 1, std::string::npos, std::to_string(port)) != 0) {
        return false;
    }
    value.resize(colon);
    return value == "127.0.0.1" || value == "localhost";
}

bool ZMLocalGatewayRoute::isOwnOrigin(const std::string& origin, uint16_t port) {
    static constexpr std::string_view kScheme = "http://";
    std::string value = lowered(origin);
    // compare cuts its range to the text's length, so a short value such as "null" differs instead
    // of throwing.
    if (value.compare(0, kScheme.size(), kScheme) != 0) return false;
    std::string authority = value.substr(kScheme.size());
    if (authority.find_first_of("/?#@") != std::string::npos) return false;
    return isAllowedHost(authority, port);
}

bool ZMLocalGatewayRoute::isJsonMediaType(const std::string& contentType) {
    std::string type = lowered(contentType.substr(0, contentType.find(';')));
    const char* kSpace = " \t";
    size_t first = type.find_first_not_of(kSpace);
    // Blank text has to leave here, since substr with a start of npos throws.
    if (first == std::string::npos) return false;
    type = type.substr(first, type.find_last_not_of(kSpace) - first + 1);
    return type == "application/json";
}

std::optional<ZMLocalGatewayRequestPath> ZMLocalGatewayRoute::parsePath(
    const std::string& encodedPath) {
    if (encodedPath.empty() || encodedPath[0] != '/') return std::nullopt;
    ZMLocalGatewayRequestPath path;
    size_t start = 1;
    while (true) {
        // The split comes before decoding, so an encoded "%2F" stays inside its segment and does
        // not start a new one. "/a%20b/" gives the segments "a b" and "", hence the decoded path
        // "/a b/" with its closing slash.
        size_t end = encodedPath.find('/', start);
        std::string raw =
            encodedPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::optional<std::string> segment = text_encoding::percentDecoded(raw);
        if (!segment || segment->find('\0') != std::string::npos || climbs(*segment)) {
            return std::nullopt;
        }
        path.decoded.push_back('/');
        path.decoded.append(*segment);
        path.forward.push_back('/');
        path.forward.append(
            text_encoding::percentEncoded(*segment, text_encoding::keep::kPathSegment));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return path;
}

std::string ZMLocalGatewayRoute::forwardUrl(bool isPost, const ZMLocalGatewayRequestPath& path,
                                            const std::optional<std::string>& query,
                                            bool supportGlobalMode, const std::string& deviceBase,
                                            const std::string& imageBase) {
    // Tested on the decoded path, so "/tarnOS/%73tatic/a" counts as static too.
    bool isStatic = path.decoded.rfind(kStaticPrefix, 0) == 0;
    std::string url = (isStatic && !supportGlobalMode ? imageBase : deviceBase) + path.forward;
    // A query that is present but empty still adds the "?".
    if (query && !(isPost && isStatic)) url += "?" + *query;
    return url;
}

std::optional<std::string> ZMLocalGatewayRoute::queryValue(const std::optional<std::string>& query,
                                                           const std::string& key) {
    if (!query) return std::nullopt;
    size_t start = 0;
    while (start <= query->size()) {
        size_t end = query->find('&', start);
        if (end == std::string::npos) end = query->size();
        std::string pair = query->substr(start, end - start);
        size_t equals = pair.find('=');
        std::optional<std::string> name = text_encoding::percentDecoded(pair.substr(0, equals));
        if (name && *name == key) {
            std::optional<std::string> value =
                equals == std::string::npos
                    ? std::string()
                    : text_encoding::percentDecoded(pair.substr(equals + 1));
            // A value with a malformed escape is passed over, and a later pair of the same name
            // may answer: "k=%zz&k=2" gives "2" for "k". A name without "=" gives an empty value.
            if (value) return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

ZMLocalGatewayRoute::Headers ZMLocalGatewayRoute::forwardedHeaders(
    const std::function<std::optional<std::string>(const std::string&)>& requestHeader) {
    Headers headers;
    for (const char* name : {"x-service", "x-route", "X-API-SIGN", "x-api-sign"}) {
        bool copied = std::any_of(headers.begin(), headers.end(), [&](const auto& field) {
            return strcasecmp(field.first.c_str(), name) == 0;
        });
        // Without this, a lookup that ignores case would send the same signature field twice. The
        // lower-case spelling is asked for only when the upper-case one gave nothing.
        if (copied) continue;
        if (std::optional<std::string> value = requestHeader(name))
            headers.emplace_back(name, *value);
    }
    return headers;
}
