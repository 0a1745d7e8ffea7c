// The bundle as a browser caches it: validators, conditional requests, and a changed bundle seen.
#include "web_desktop/GatewayServerFixture.h"

#include "http/StaticFileCache.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace testing_support {
namespace {

// Serves a small bundle from the sandbox instead of the shared fixture root, because the tests
// rewrite and delete its files.
class LocalGatewayBundleCache : public GatewayServerFixture {
  protected:
    // Replaces the base setup, so only one gateway is started, and only after its files exist.
    void SetUp() override {
        root = sandboxRoot() + "/cached-root";
        std::filesystem::create_directories(root + "/rozo");
        writeFile(root + "/index.html", "<!DOCTYPE html><title>top</title>");
        writeFile(root + "/rozo/app.js", "console.log(1);");
        startGateway(root);
    }

    // A failed exchange is recorded as a test failure and gives an empty response, so the caller's
    // checks can go on without reading an empty optional.
    RawHttpResponse get(const std::string& target, const std::string& fields = "",
                        const std::string& method = "GET") {
        auto reply = exchange(request(method, target, fields), method == "HEAD");
        EXPECT_TRUE(reply) << target << " " << fields;
        return reply.value_or(RawHttpResponse{});
    }

    // Built with the fixture, before SetUp() runs, so the gateway works on the manual clock from
    // its start.
    ManualClockScope clock;
    std::string root;
};

TEST_F(LocalGatewayBundleCache, FilesCarryValidatorsAndNoCache) {
    RawHttpResponse page = get("/rozo/app.js");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "console.log(1);");
    EXPECT_EQ(page.header("cache-control"), "no-cache");
    // An opening quote means a strong tag; a weak one would begin with W/.
    EXPECT_EQ(page.header("etag").front(), '"');
    EXPECT_EQ(
        page.header("last-modified"),
        StaticFileCache::httpDate(StaticFileCache::lookUp(root + "/rozo/app.js").modifiedSeconds));
    // The fallback page and a HEAD carry the same validators as the file itself.
    RawHttpResponse fallback = get("/rozo/desktop");
    RawHttpResponse index = get("/index.html");
    EXPECT_EQ(fallback.header("etag"), index.header("etag"));
    EXPECT_EQ(get("/rozo/app.js", "", "HEAD").header("etag"), page.header("etag"));
}

// Each row sends one set of conditional headers for the same unchanged file. A tag matches in its
// weak form, within a list or as "*"; a date matches when it is not older than the file, and an
// unreadable date is ignored.
TEST_F(LocalGatewayBundleCache, ConditionalRequestsTable) {
    RawHttpResponse first = get("/rozo/app.js");
    const std::string tag = first.header("etag");
    const std::string date = first.header("last-modified");
    // Empty validators would make the rows below test malformed headers instead of matches.
    ASSERT_FALSE(tag.empty());
    ASSERT_FALSE(date.empty());
    struct Case {
        std::string fields;
        int status;
    } cases[] = {
        {"If-None-Match: " + tag + "\r\n", 304},
        {"If-None-Match: W/" + tag + "\r\n", 304},
        {"If-None-Match: \"other\", " + tag + "\r\n", 304},
        {"If-None-Match: *\r\n", 304},
        {"If-None-Match: \"other\"\r\n", 200},
        {"If-Modified-Since: " + date + "\r\n", 304},
        {"If-Modified-Since: Sun, 06 Nov 2093 08:49:37 GMT\r\n", 304},
        {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 200},
        {"If-Modified-Since: not a date\r\n", 200},
        // A tag that does not match wins over a date that would.
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + date + "\r\n", 200},
    };
    for (const auto& c : cases) {
        RawHttpResponse reply = get("/rozo/app.js", c.fields);
        EXPECT_EQ(reply.status, c.status) << c.fields;
        // The tag comes with both the full reply and the 304, so the browser can keep using it.
        EXPECT_EQ(reply.header("etag"), tag) << c.fields;
        EXPECT_EQ(reply.body, c.status == 304 ? "" : "console.log(1);") << c.fields;
        if (c.status == 304) {
            EXPECT_EQ(reply.header("cache-control"), "no-cache") << c.fields;
        }
    }
    EXPECT_EQ(get("/rozo/app.js", "If-None-Match: " + tag + "\r\n", "HEAD").status, 304);
    // Two requests on one kept-alive connection: a 304 has no body that could swallow the next.
    RawHttpConnection connection(port);
    connection.send(request("GET", "/rozo/app.js", "If-None-Match: " + tag + "\r\n") +
                    request("GET", "/rozo/app.js"));
    auto notModified = connection.readResponse();
    auto full = connection.readResponse();
    ASSERT_TRUE(notModified && full);
    EXPECT_EQ(notModified->status, 304);
    EXPECT_EQ(full->body, "console.log(1);");
    // Bundle files are answered by the gateway itself; nothing was forwarded upstream.
    EXPECT_EQ(fake.sentCount(), 0u);
}

TEST_F(LocalGatewayBundleCache, AChangedBundleIsSeenWithinASecond) {
    RawHttpResponse before = get("/rozo/app.js");
    // The new text is also longer, 23 bytes against 15, so the two versions differ in size even if
    // both were written within one second.
    writeFile(root + "/rozo/app.js", "console.log('changed');");
    writeFile(root + "/rozo/new.js", "new");

    // Within the second the gateway answers from memory without looking at the disk.
    EXPECT_EQ(get("/rozo/app.js").body, "console.log(1);");

    // Moves the manual clock just past the one second for which an answer may come from memory,
    // without any real waiting.
    clock.advance(1.1);
    RawHttpResponse after = get("/rozo/app.js");
    EXPECT_EQ(after.body, "console.log('changed');");
    EXPECT_NE(after.header("etag"), before.header("etag"));
    // The old tag no longer matches, so the browser gets the new file instead of a 304.
    EXPECT_EQ(get("/rozo/app.js", "If-None-Match: " + before.header("etag") + "\r\n").status, 200);
    EXPECT_EQ(get("/rozo/new.js").body, "new");

    // A deleted file, too, is noticed only once the second has passed, hence the next step of the
    // clock.
    std::filesystem::remove(root + "/rozo/app.js");
    clock.advance(1.1);
    // A page route that names nothing falls back to the top-level page.
    EXPECT_EQ(get("/rozo/app.js").body, "<!DOCTYPE html><title>top</title>");
}

}  // namespace
}  // namespace testing_support
