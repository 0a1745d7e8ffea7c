/*
 * Pins down how a request URI turns into a path below a document root, which paths count as
 * servable files, and which content type a path gets. The tables call static functions directly,
 * so no gateway or socket runs. Mapping and existence are separate questions: a mapped path may
 * name an absent file, which only the servable check tells apart.
 */
#include "web_desktop/ZMLocalGatewayFileReply.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The mapped paths are compared with this root as plain text, so it has to be in normal form.
// lexically_normal() works on the text alone and does not look at the disk.
const std::string kRoot =
    std::filesystem::path(ORVALLE_TEST_DATA_DIR "/webroot").lexically_normal();

// Escapes are decoded once, and the result decides. "/rozo/%2e%2e/%2e%2e/outside-secret.txt"
// becomes "/rozo/../../outside-secret.txt", climbs above the root and maps to nothing. The "%252e"
// form becomes the literal name "%2e%2e", an absent file under "/rozo", and so gets the fallback
// index.
TEST(LocalGatewayFileReply, PathMappingTable) {
    struct Case {
        const char* uri;
        const char* file;  // relative to the root; nullptr: nothing
    } cases[] = {
        {"/rozo/index.html", "rozo/index.html"},
        {"/rozo/app.js?v=3", "rozo/app.js"},
        {"/rozo/app.js#frag", "rozo/app.js"},
        {"/rozo", "rozo/index.html"},  // a directory answers with its index
        {"/rozo/", "rozo/index.html"},
        {"/", "index.html"},
        {"/docs/", "docs/index.htm"},           // "index.htm" when there is no "index.html"
        {"/rozo/sub/", nullptr},                // a directory without an index
        {"/rozo/desktop/route", "index.html"},  // fallback: the root's own index
        {"/rozox/missing", "index.html"},       // the fallback tests the text prefix
        {"/ospcweb/missing", "index.html"},
        {"/ospcweb/baidu-disk", "ospcweb/index.html"},
        {"/ospcweb/baidu-disk?x=1", "index.html"},  // not rewritten with a query: plain fallback
        {"/ospcweb/baidu-disk/", "index.html"},
        {"/other/missing", "other/missing"},  // no fallback: the (absent) path itself
        {"/rozo/%61pp.js", "rozo/app.js"},    // percent-escapes decoded
        {"/rozo/a%2Fb", "index.html"},
        {"/rozo/%252e%252e/outside-secret.txt", "index.html"},
        {"/rozo/%2e%2e/%2e%2e/outside-secret.txt", nullptr},
        {"/rozo/..%2F..%2Foutside-secret.txt", nullptr},
        {"/rozo/..%5C..%5Coutside-secret.txt", nullptr},
    };
    for (const auto& c : cases) {
        auto mapped = ZMLocalGatewayFileReply::filePathForURI(kRoot, c.uri);
        if (!c.file) {
            EXPECT_FALSE(mapped) << c.uri << " -> " << mapped.value_or("");
            continue;
        }
        ASSERT_TRUE(mapped) << c.uri;
        EXPECT_EQ(*mapped, kRoot + "/" + c.file) << c.uri;
        // The slash belongs to the prefix: without it a sibling directory whose name merely begins
        // like the root would count as inside.
        EXPECT_EQ(mapped->rfind(kRoot + "/", 0), 0u) << c.uri;
    }
}

// An empty root and a relative one both yield no path, and each leaves its own message on stderr.
TEST(LocalGatewayFileReply, NothingWithoutAUsableRoot) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ZMLocalGatewayFileReply::filePathForURI("", "/rozo/index.html", nullptr));
    EXPECT_FALSE(ZMLocalGatewayFileReply::filePathForURI("relative/root", "/rozo", nullptr));
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("No configured document root"), std::string::npos);
    EXPECT_NE(console.find("Document root is invalid file path"), std::string::npos);
}

TEST(LocalGatewayFileReply, ServesOnlyRegularFiles) {
    EXPECT_TRUE(ZMLocalGatewayFileReply::isServableFile(kRoot + "/rozo/index.html"));
    EXPECT_FALSE(ZMLocalGatewayFileReply::isServableFile(kRoot + "/rozo"));
    EXPECT_FALSE(ZMLocalGatewayFileReply::isServableFile(kRoot + "/missing"));
}

// The last extension of the last path component decides, in either letter case: "/x/a.tar.json" is
// JSON, while the dot in "/dir.js/file" belongs to a directory and gives the default. Near
// relatives of listed extensions, such as "jpeg" or "woff2", get the default too.
TEST(LocalGatewayFileReply, ContentTypeTable) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"a.html", "text/html"},
        {"a.css", "text/css"},
        {"a.js", "text/javascript"},
        {"a.json", "application/json"},
        {"a.xml", "text/xml"},
        {"a.png", "image/png"},
        {"A.PNG", "image/png"},
        {"a.jpg", "image/jpg"},
        {"a.gif", "image/gif"},
        {"a.svg", "image/svg+xml"},
        {"a.wav", "audio/wav"},
        {"a.mp4", "video/mp4"},
        {"a.woff", "application/font-woff"},
        {"a.ttf", "application/font-ttf"},
        {"a.eot", "application/vnd.ms-fontobject"},
        {"a.otf", "application/font-otf"},
        {"a.wasm", "application/wasm"},
        {"a.htm", "text/plain"},
        {"a.jpeg", "text/plain"},
        {"a.woff2", "text/plain"},
        {"a.ico", "text/plain"},
        {"a.txt", "text/plain"},
        {"noext", "text/plain"},
        {"/dir.js/file", "text/plain"},
        {"/x/a.tar.json", "application/json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZMLocalGatewayFileReply::contentTypeForPath(c.path), c.type) << c.path;
    }
}

}  // namespace
