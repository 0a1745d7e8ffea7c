/*
 * Checks the text rules behind admitting and forwarding a request, without any socket: the host
 * comparison, path decoding, the choice of the upstream URL, query lookup and the selection of
 * header fields. A parsed path carries two forms, a decoded one and an escaped one for sending on.
 * The URL table passes the result of parsePath straight to forwardUrl, so its expected values
 * depend on both steps.
 */
#include "web_desktop/ZMLocalGatewayRoute.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(LocalGatewayRoute, AcceptsOnlyLoopbackNamesWithOurPort) {
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8123", true},
        {"localhost:8123", true},
        {"LocalHost:8123", true},
        {"127.0.0.1", false},       // port missing
        {"localhost:8124", false},  // another port
        {"127.0.0.1:80", false},
        {"evil.example:8123", false},  // a name rebound to this computer
        {"127.0.0.2:8123", false},
        {"[::1]:8123", false},
        {"127.0.0.1:8123.evil", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZMLocalGatewayRoute::isAllowedHost(c.host, 8123), c.allowed) << c.host;
    }
    // Port 0 is what a stopped gateway reports, so it must not match even when the host text
    // agrees with it.
    EXPECT_FALSE(ZMLocalGatewayRoute::isAllowedHost("127.0.0.1:0", 0));
}

// Climbing is judged after one round of decoding, with both slash and backslash as separators:
// "/a/..%5c..%5cetc" becomes "/a/..\..\etc" and is refused. So is "/a/x%2f..%2fy", although it
// would stay below "/a". A NUL byte, a cut-off escape and a non-hex escape are refused as well,
// and so is a path without a leading slash.
TEST(LocalGatewayRoute, DecodesPathsAndRefusesClimbingSegments) {
    struct Case {
        const char* encoded;
        const char* decoded;  // nullptr: refused
        const char* forward;
    } cases[] = {
        {"/rozo/index.html", "/rozo/index.html", "/rozo/index.html"},
        {"/", "/", "/"},
        {"/rozo/", "/rozo/", "/rozo/"},
        {"/a%20b/c%25d", "/a b/c%d", "/a%20b/c%25d"},
        {"/api/v1/%E4%B8%AD", "/api/v1/\xE4\xB8\xAD", "/api/v1/%E4%B8%AD"},
        {"/a:b@c!$&'()*+,;=", "/a:b@c!$&'()*+,;=", "/a:b@c!$&'()*+,;="},
        {"/a b", "/a b", "/a%20b"},    // a raw space is re-encoded
        {"/x%2Fy", "/x/y", "/x%2Fy"},  // an encoded slash stays one segment when sent on
        {"/%252e%252e/x", "/%2e%2e/x", "/%252e%252e/x"},  // double-encoded: a plain name
        {"/.../x", "/.../x", "/.../x"},
        {"/%2e%2e/etc", nullptr, nullptr},
        {"/%2E%2E/etc", nullptr, nullptr},
        {"/a/%2e%2e", nullptr, nullptr},
        {"/a/..", nullptr, nullptr},
        {"/a/..%2f..%2fetc", nullptr, nullptr},
        {"/a/..%5c..%5cetc", nullptr, nullptr},
        {"/a/x%2f..%2fy", nullptr, nullptr},
        {"/a%00b", nullptr, nullptr},
        {"/a%zz", nullptr, nullptr},
        {"/a%2", nullptr, nullptr},
        {"relative", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto path = ZMLocalGatewayRoute::parsePath(c.encoded);
        if (!c.decoded) {
            EXPECT_FALSE(path) << c.encoded;
            continue;
        }
        // Stops the test on failure, because the next lines dereference the optional.
        ASSERT_TRUE(path) << c.encoded;
        EXPECT_EQ(path->decoded, c.decoded) << c.encoded;
        EXPECT_EQ(path->forward, c.forward) << c.encoded;
    }
}

// The static prefix is compared as text and with letter case: "/tarnOS/staticky" goes to the image
// host, "/tarnos/static/a.jpg" to the device. Escapes in the path survive, as "/a%20b/c" shows.
TEST(LocalGatewayRoute, ForwardTargetTable) {
    const std::string device = "http://127.0.0.1:9001";
    const std::string image = "http://127.0.0.1:9002/public";
    struct Case {
        bool isPost;
        const char* path;
        // No query and an empty query differ: nullopt adds nothing to the URL, while an empty
        // string keeps the bare "?", as in "/list?".
        std::optional<std::string> query;
        bool globalMode;
        const char* url;
    } cases[] = {
        // Static paths: the image host without "supportGlobalMode"; a POST drops its query.
        {false, "/tarnOS/static/a.jpg", "w=1&h=2", false,
         "http://127.0.0.1:9002/public/tarnOS/static/a.jpg?w=1&h=2"},
        {false, "/tarnOS/static/a.jpg", "w=1", true,
         "http://127.0.0.1:9001/tarnOS/static/a.jpg?w=1"},
        {true, "/tarnOS/static/a.jpg", "w=1", false,
         "http://127.0.0.1:9002/public/tarnOS/static/a.jpg"},
        {true, "/tarnOS/static/a.jpg", "w=1", true, "http://127.0.0.1:9001/tarnOS/static/a.jpg"},
        {false, "/tarnOS/staticky", std::nullopt, false,
         "http://127.0.0.1:9002/public/tarnOS/staticky"},
        // Everything else: the device base, query kept as received, for either method.
        {true, "/gateway/api/v2/proxy", "accessToken=a%20b&deviceId=7", false,
         "http://127.0.0.1:9001/gateway/api/v2/proxy?accessToken=a%20b&deviceId=7"},
        {false, "/gateway/api/v2/proxy", std::nullopt, true,
         "http://127.0.0.1:9001/gateway/api/v2/proxy"},
        {false, "/list", std::string(), false, "http://127.0.0.1:9001/list?"},
        {false, "/tarnos/static/a.jpg", std::nullopt, false,
         "http://127.0.0.1:9001/tarnos/static/a.jpg"},
        {true, "/a%20b/c", std::nullopt, false, "http://127.0.0.1:9001/a%20b/c"},
    };
    for (const auto& c : cases) {
        auto path = ZMLocalGatewayRoute::parsePath(c.path);
        ASSERT_TRUE(path) << c.path;
        EXPECT_EQ(
            ZMLocalGatewayRoute::forwardUrl(c.isPost, *path, c.query, c.globalMode, device, image),
            c.url)
            << (c.isPost ? "POST " : "GET ") << c.path << " global=" << c.globalMode;
    }
}

// Names and values are decoded only after the split at "&" and "=", so an escaped "=" in a
// signature cannot cut it short. Names are matched with letter case, and the first match wins.
TEST(LocalGatewayRoute, SignatureIsTakenFromTheQuery) {
    using R = ZMLocalGatewayRoute;
    EXPECT_EQ(R::queryValue("a=1&X-API-SIGN=ab%2Bc%3D%3D&b=2", "X-API-SIGN"), "ab+c==");
    EXPECT_EQ(R::queryValue("X-API-SIGN=first&X-API-SIGN=second", "X-API-SIGN"), "first");
    EXPECT_EQ(R::queryValue("X%2DAPI%2DSIGN=v", "X-API-SIGN"), "v");
    EXPECT_EQ(R::queryValue("X-API-SIGN=a=b", "X-API-SIGN"), "a=b");  // split at the first "="
    // A name without "=" is present with an empty value, whereas a name that does not occur gives
    // no value at all.
    EXPECT_EQ(R::queryValue("X-API-SIGN", "X-API-SIGN"), "");
    EXPECT_FALSE(R::queryValue("x-api-sign=v", "X-API-SIGN"));
    EXPECT_FALSE(R::queryValue(std::nullopt, "X-API-SIGN"));
    EXPECT_FALSE(R::queryValue("", "X-API-SIGN"));
}

// The copied fields get the gateway's own spelling: "X-Route" goes out as "x-route" and
// "x-api-sign" as "X-API-SIGN". Cookie and Authorization stay behind.
TEST(LocalGatewayRoute, CopiesTheRoutingAndSignatureFieldsOnce) {
    // Stands in for a request's header lookup. HTTP field names ignore letter case but the map's
    // keys do not, hence the loop instead of find(). The inner lambda holds its own copy of the
    // fields, as it outlives this call.
    auto lookup = [](std::map<std::string, std::string> fields) {
        return [fields](const std::string& name) -> std::optional<std::string> {
            for (const auto& [key, value] : fields) {
                if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
            }
            return std::nullopt;
        };
    };
    using H = ZMLocalGatewayRoute::Headers;
    EXPECT_EQ(ZMLocalGatewayRoute::forwardedHeaders(lookup({{"X-Route", "/v1/x"},
                                                            {"x-service", "olm-cloud"},
                                                            {"x-api-sign", "sig"},
                                                            {"Cookie", "c=1"},
                                                            {"Authorization", "a"}})),
              (H{{"x-service", "olm-cloud"}, {"x-route", "/v1/x"}, {"X-API-SIGN", "sig"}}));
    // A field that is present but empty is still copied; only an absent one is left out.
    EXPECT_EQ(ZMLocalGatewayRoute::forwardedHeaders(lookup({{"x-route", ""}})),
              (H{{"x-route", ""}}));
    EXPECT_TRUE(ZMLocalGatewayRoute::forwardedHeaders(lookup({})).empty());
}

}  // namespace
