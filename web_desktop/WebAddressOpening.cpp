/*
 * Splits, rewrites and checks addresses with GLib's URI parser. The redirect rewrite takes the
 * query apart, decodes, encodes again and puts the address back together. The check and the
 * opening do not go through that rewrite, so a caller that wants both makes both calls.
 */
#include "web_desktop/WebAddressOpening.h"

#include "platform/GObjectRef.h"
#include "platform/TextEncoding.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"

#include <glib.h>

#include <utility>
#include <vector>

namespace {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

// Splits a raw query into its items, names and values decoded once.
std::vector<QueryItem> queryItems(const std::string& query) {
    std::vector<QueryItem> items;
    size_t start = 0;
    // `<=` lets an empty query take one harmless turn; after the last item `start` becomes size +
    // 1, which ends the loop.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            const size_t equals = item.find('=');
            const std::string name = item.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
            // A name or value that does not decode is kept as it was received.
            items.push_back({text_encoding::percentDecodedText(name).value_or(name),
                             text_encoding::percentDecodedText(value).value_or(value)});
        }
        start = end + 1;
    }
    return items;
}

}  // namespace

std::optional<std::string> WebAddressOpening::rebuiltRedirectAddress(const std::string& url) {
    // The ENCODED flag leaves escapes in place, so a "%26" inside a value is not taken for an item
    // separator.
    GUriRef uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) return std::nullopt;
    const char* query = g_uri_get_query(uri.get());
    std::string rebuilt;
    if (query) {
        for (QueryItem& item : queryItems(query)) {
            if (item.name == "redirect_uri" && item.value)
                item.value = text_encoding::percentDecodedText(*item.value);
            if (!rebuilt.empty()) rebuilt += '&';
            rebuilt += ZMSDKTools::urlEncodeQueryValue(item.name);
            if (item.value) rebuilt += "=" + ZMSDKTools::urlEncodeQueryValue(*item.value);
        }
    }
    // The query is already encoded, and the same flag keeps it from being encoded twice. A null
    // query adds no "?".
    GUriRef changed(g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()),
                                g_uri_get_userinfo(uri.get()), g_uri_get_host(uri.get()),
                                g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                                query ? rebuilt.c_str() : nullptr, g_uri_get_fragment(uri.get())));
    return takeChars(g_uri_to_string(changed.get()));
}

bool WebAddressOpening::isOpenableAddress(const std::string& url) {
    GUriRef uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                g_ascii_strcasecmp(scheme, "https") == 0);
    return web && host && *host;
}

bool WebAddressOpening::openWebAddress(const std::string& url) {
    return isOpenableAddress(url) && ZMFunctionTools::openURLWithDefaultApplication(url);
}
