// The gateway as a page sees it: guards, files, and what reaches the upstream, over real sockets.
#include "web_desktop/GatewayServerFixture.h"

#include "support/TestSupport.h"
#include "web_desktop/ZMLocalGatewayConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace testing_support {
namespace {

using LocalGatewayServer = GatewayServerFixture;

// Every row is one request on its own connection, checked for its status, for whether it reached
// the upstream and, where marked, for the closing of the connection. A refusal made before the
// body was read has to end the connection, since body bytes still to come would otherwise be taken
// for the next request. The refused upgrades carry no body, and their rows do not ask for a close.
TEST_F(LocalGatewayServer, AdmissionTable) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        bool forwarded;
        bool closes;  // the connection is closed after the reply
    };
    // Only announced, never sent: the 413 has to come from the header alone.
    const std::string big = "Content-Length: 100000000\r\n";
    Case cases[] = {
        {"GET file", request("GET", "/rozo/index.html"), 200, false, false},
        {"POST json with charset", postJson("/api/x", "{}"), 200, true, false},
        {"POST text/plain", request("POST", "/api/x", "Content-Type: text/plain\r\n", "{}"), 405,
         false, true},
        {"POST without a content type", request("POST", "/api/x", "", "{}"), 405, false, true},
        {"PUT", request("PUT", "/api/x", "Content-Type: application/json\r\n", "{}"), 405, false,
         true},
        {"DELETE", request("DELETE", "/api/x"), 405, false, true},
        {"OPTIONS", request("OPTIONS", "/api/x"), 405, false, true},
        {"POST without a length", request("POST", "/api/x", "Content-Type: application/json\r\n"),
         400, false, true},
        {"POST with a bad length",
         request("POST", "/api/x", "Content-Type: application/json\r\nContent-Length: abc\r\n"),
         400, false, true},
        {"POST larger than allowed",
         request("POST", "/api/x", "Content-Type: application/json\r\n" + big), 413, false, true},
        {"GET with a body", request("GET", "/api/x", "Content-Length: 4\r\n", ""), 400, false,
         true},
        {"GET with a chunked body", request("GET", "/api/x", "Transfer-Encoding: chunked\r\n", ""),
         400, false, true},
        {"HTTP/2.0", "GET /rozo/index.html HTTP/2.0\r\nHost: " + host() + "\r\n\r\n", 505, false,
         true},
        {"WebSocket upgrade",
         request("GET", "/ws",
                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n"),
         404, false, false},
        {"WebSocket upgrade of a file",
         request("GET", "/rozo/index.html", "Upgrade: websocket\r\nConnection: Upgrade\r\n"), 404,
         false, false},
    };
    for (const auto& c : cases) {
        // The fake's count grows over the whole table, so each row compares it with the value from
        // just before its own request.
        size_t before = fake.sentCount();
        RawHttpConnection connection(port);
        ASSERT_TRUE(connection.send(c.text)) << c.name;
        auto reply = connection.readResponse();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(fake.sentCount() - before, c.forwarded ? 1u : 0u) << c.name;
        // An error reply carries no body; the status alone tells the page what happened.
        if (c.status != 200) {
            EXPECT_EQ(reply->body, "") << c.name;
        }
        if (c.closes) {
            EXPECT_TRUE(connection.waitClosed()) << c.name;
        }
    }
}

// Only the media type itself counts, without its parameters, outer blanks or letter case. "
// application/json  ;x=1" passes, whereas "text/plain; x=application/json" fails because the JSON
// name is just a parameter there. The strictness matters because browsers let a foreign page post
// text/plain or form data without asking first, but send a preflight request for JSON.
TEST_F(LocalGatewayServer, PostIsAdmittedOnlyForTheJsonMediaType) {
    struct Case {
        const char* contentType;
        bool admitted;
    } cases[] = {
        {"application/json", true},
        {"application/json;charset=UTF-8", true},
        {"Application/JSON; charset=utf-8", true},
        {"APPLICATION/JSON", true},
        {"  application/json  ;x=1", true},
        {"text/plain; x=application/json", false},
        {"application/jsonp", false},
        {"application/json-patch+json", false},
        {"text/application/json", false},
        {"application/json, text/plain", false},
        {"multipart/form-data; boundary=application/json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        size_t before = fake.sentCount();
        // The last row sends the field with an empty value, which is a different case from leaving
        // the field out, as the admission table does.
        const std::string field = std::string("Content-Type: ") + c.contentType + "\r\n";
        RawHttpConnection connection(port);
        ASSERT_TRUE(connection.send(request("POST", "/api/x", field, "{}"))) << c.contentType;
        auto reply = connection.readResponse();
        ASSERT_TRUE(reply) << c.contentType;
        EXPECT_EQ(reply->status, c.admitted ? 200 : 405) << c.contentType;
        EXPECT_EQ(fake.sentCount() - before, c.admitted ? 1u : 0u) << c.contentType;
        if (!c.admitted) {
            EXPECT_TRUE(connection.waitClosed()) << c.contentType;
        }
    }
}

// A page in the user's browser must reach neither the bundle nor the device.
TEST_F(LocalGatewayServer, OtherOriginsAreRefusedBeforeAnythingIsServedOrForwarded) {
    const std::string own = std::to_string(port);
    // Any port but our own will do. The neighbour is taken, except at 65535, where adding one
    // would leave the valid range.
    const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
    // Neither field is required, since a request without them is admitted, but one that is present
    // has to pass. In the row with "@evil.example" our address is only the user part of the URL
    // and the real host comes after it, so comparing the beginning of the value would let it
    // through. An Origin of our own does not outweigh a cross-site mark.
    struct Case {
        std::string fields;
        bool admitted;
    } cases[] = {
        {"", true},
        {"Origin: http://127.0.0.1:" + own + "\r\n", true},
        {"Origin: http://localhost:" + own + "\r\n", true},
        {"Origin: HTTP://LOCALHOST:" + own + "\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\n", true},
        {"Sec-Fetch-Site: none\r\n", true},
        {"Origin: http://127.0.0.1:" + own + "\r\nSec-Fetch-Site: same-origin\r\n", true},
        {"Origin: http://evil.example\r\n", false},
        {"Origin: http://127.0.0.1:" + other + "\r\n", false},
        {"Origin: https://127.0.0.1:" + own + "\r\n", false},
        {"Origin: http://127.0.0.1\r\n", false},
        {"Origin: http://127.0.0.1:" + own + "@evil.example\r\n", false},
        {"Origin: null\r\n", false},
        {"Origin: \r\n", false},
        {"Sec-Fetch-Site: cross-site\r\n", false},
        {"Sec-Fetch-Site: Cross-Site\r\n", false},
        {"Origin: http://127.0.0.1:" + own + "\r\nSec-Fetch-Site: cross-site\r\n", false},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        // The three requests take the three ways through the gateway: a file, a forwarded GET and
        // a forwarded POST. A guard placed on just one of them would fail here.
        for (const std::string& text :
             {request("GET", "/rozo/index.html", c.fields), request("GET", "/api/x", c.fields),
              postJson("/api/x", "{}", c.fields)}) {
            size_t before = fake.sentCount();
            RawHttpConnection connection(port);
            ASSERT_TRUE(connection.send(text)) << text;
            auto reply = connection.readResponse();
            ASSERT_TRUE(reply) << text;
            EXPECT_EQ(reply->status, c.admitted ? 200 : 403) << text;
            // A refusal must show nothing and cause nothing: no body, no new forward, and no
            // connection left open for another try.
            if (!c.admitted) {
                EXPECT_EQ(reply->body, "") << text;
                EXPECT_EQ(fake.sentCount(), before) << text;
                EXPECT_TRUE(connection.waitClosed()) << text;
            }
        }
    }
    // The capture covers the whole table, so the messages are looked up once at the end.
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Refused request from origin http://evil.example"), std::string::npos);
    EXPECT_NE(console.find("Refused cross-site request"), std::string::npos);
}

TEST_F(LocalGatewayServer, RefusedMethodIsAnsweredBeforeTheBody) {
    testing::internal::CaptureStderr();
    // A huge body is announced and never sent: only a reply made before reading it can arrive.
    RawHttpConnection connection(port);
    connection.send(
        request("POST", "/api/x", "Content-Type: text/plain\r\nContent-Length: 100000000\r\n"));
    auto reply = connection.readResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 405);
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(connection.waitClosed());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("xx___text/plain__not support"),
              std::string::npos);

    // A client that sends its body anyway still reads the refusal instead of a reset.
    RawHttpConnection eager(port);
    // This time 300000 bytes really follow the header. Closing a socket while received data is
    // still unread makes TCP send a reset, which can discard a reply the client has not read yet,
    // so the gateway has to take care of the incoming body before it closes.
    eager.send(
        request("PUT", "/api/x", "Content-Type: application/json\r\n", std::string(300000, 'x')));
    auto eagerReply = eager.readResponse();
    ASSERT_TRUE(eagerReply);
    EXPECT_EQ(eagerReply->status, 405);
    // Covers both refusals above: neither the announced body nor the sent one led to a forward.
    EXPECT_EQ(fake.sentCount(), 0u);
}

// A foreign name can be made to resolve to the loopback address, and then the browser treats this
// server as that name's origin. The Host field still carries the foreign name, which is why it is
// checked for files and forwards alike and answered with 421.
TEST_F(LocalGatewayServer, ForeignHostIsRefusedBeforeAnythingIsServed) {
    testing::internal::CaptureStderr();
    const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
    // Besides foreign names, the rows cover a wrong port, a missing port and HTTP/1.0 without any
    // Host. In the row with a full URL as its target, the Host field is right but the URL names
    // another host, and that is enough for a refusal.
    const std::string cases[] = {
        "GET /rozo/index.html HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n",
        "GET /api/x HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n",
        "GET /rozo/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + other + "\r\n\r\n",
        "GET /rozo/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /rozo/index.html HTTP/1.0\r\n\r\n",
        "GET http://evil.example:" + std::to_string(port) + "/api/x HTTP/1.1\r\nHost: " + host() +
            "\r\n\r\n",
        "POST /api/x HTTP/1.1\r\nHost: evil.example\r\nContent-Type: "
        "application/json\r\nContent-Length: 2\r\n\r\n{}",
    };
    for (const auto& text : cases) {
        auto reply = exchange(text);
        ASSERT_TRUE(reply) << text;
        EXPECT_EQ(reply->status, 421) << text;
        EXPECT_EQ(reply->body, "") << text;
    }
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Refused request for host evil.example"), std::string::npos) << console;
    EXPECT_EQ(fake.sentCount(), 0u);

    // The counterpart: with the right port, both loopback names are served, whatever their letter
    // case.
    for (const char* name : {"localhost", "LOCALHOST", "127.0.0.1"}) {
        auto reply = exchange("GET /rozo/index.html HTTP/1.1\r\nHost: " + std::string(name) + ":" +
                              std::to_string(port) + "\r\n\r\n");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << name;
    }
}

// Runs the path mapping and the type table together over a socket. The type follows the file that
// was found, not the requested path: "/rozo" is HTML through its index, while "/docs/" finds
// "index.htm", whose extension is not listed, and goes out as text/plain.
TEST_F(LocalGatewayServer, ServesFilesWithTheirTypes) {
    struct Case {
        const char* target;
        const char* body;  // beginning of the body
        const char* type;
    } cases[] = {
        {"/rozo/index.html", "<!DOCTYPE html><title>rozo index", "text/html"},
        {"/rozo/", "<!DOCTYPE html><title>rozo index", "text/html"},
        {"/rozo", "<!DOCTYPE html><title>rozo index", "text/html"},
        {"/rozo/app.js?v=1", "console.log", "text/javascript"},
        {"/rozo/app.css", "body{", "text/css"},
        {"/", "<!DOCTYPE html><title>top index", "text/html"},
        {"/docs/", "<!DOCTYPE html><title>docs htm index", "text/plain"},
        {"/rozo/desktop/missing", "<!DOCTYPE html><title>top index", "text/html"},
        {"/ospcweb/other", "<!DOCTYPE html><title>top index", "text/html"},
        {"/ospcweb/baidu-disk", "<!DOCTYPE html><title>ospcweb index", "text/html"},
        {"/ospcweb/baidu-disk?from=1", "<!DOCTYPE html><title>top index", "text/html"},
        {"/types/a.eot", "a.eot", "application/vnd.ms-fontobject"},
        {"/types/a.jpeg", "a.jpeg", "text/plain"},
        {"/types/a.jpg", "a.jpg", "image/jpg"},
        {"/types/A.PNG", "A.PNG", "image/png"},
        {"/types/a.svg", "a.svg", "image/svg+xml"},
        {"/types/a.woff2", "a.woff2", "text/plain"},
        {"/types/noext", "noext", "text/plain"},
    };
    for (const auto& c : cases) {
        auto reply = exchange(request("GET", c.target));
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, 200) << c.target;
        // rfind() with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(reply->body.rfind(c.body, 0), 0u) << c.target << ": " << reply->body;
        EXPECT_EQ(reply->header("content-type"), c.type) << c.target;
    }
    // Missing names below "/rozo" and "/ospcweb" were answered with an index file too, so none of
    // these requests may have gone to the device.
    EXPECT_EQ(fake.sentCount(), 0u);
}

TEST_F(LocalGatewayServer, HeadAndRangesOfFiles) {
    const std::string page = readFile(fixtureRoot() + "/rozo/index.html");
    // A HEAD reply announces the file's full length but brings no body, so the length is compared
    // with the file on disk.
    auto head = exchange(request("HEAD", "/rozo/index.html"), true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), std::to_string(page.size()));
    EXPECT_EQ(head->header("content-type"), "text/html");

    // Both ends of a byte range are included: 2-5 means bytes 2, 3, 4 and 5, hence substr(2, 4).
    // The number after the slash is the size of the whole file, not of the part.
    auto range = exchange(request("GET", "/rozo/index.html", "Range: bytes=2-5\r\n"));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 206);
    EXPECT_EQ(range->body, page.substr(2, 4));
    EXPECT_EQ(range->header("content-range"), "bytes 2-5/" + std::to_string(page.size()));

    // A HEAD that names no file is not forwarded.
    auto missing = exchange(request("HEAD", "/api/missing"), true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(fake.sentCount(), 0u);
}

TEST_F(LocalGatewayServer, StreamsLargeFilesWhole) {
    // The fixture's gateway already serves its own root; it is stopped before another one starts
    // on the sandbox directory.
    gateway->stop();
    const std::string root = sandboxRoot() + "/bigroot";
    std::filesystem::create_directories(root + "/rozo");
    std::string content;
    content.reserve(6 * 1024 * 1024 + 17);
    // Appends counting numbers until at least 6 MiB and 17 bytes are reached. Since the text does
    // not repeat a fixed block, a piece that is lost, doubled or out of place changes the content
    // and not just the length.
    for (size_t i = 0; content.size() < 6 * 1024 * 1024 + 17; ++i)
        content += std::to_string(i) + ",";
    writeFile(root + "/rozo/big.wasm", content);
    startGateway(root);

    auto reply = exchange(request("GET", "/rozo/big.wasm"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), "application/wasm");
    EXPECT_EQ(reply->body.size(), content.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of several megabytes
    // on failure. The size check before it gives the readable message.
    EXPECT_TRUE(reply->body == content);
}

// Escaped separators survive the URI parser and turn into separators only when the path is
// decoded, so "/rozo/..%2f..%2foutside-secret.txt" has to be caught then, with a 400. "%252e%252e"
// decodes to the literal name "%2e%2e", which climbs nowhere and is handled like any other name.
TEST_F(LocalGatewayServer, TraversalNeverLeavesTheRoot) {
    struct Case {
        const char* target;
        int status;  // 0: whatever, as long as nothing outside the root shows
    } cases[] = {
        // Dot segments, also percent-encoded ones, are resolved by the URI parser before any
        // guard sees the path: they cannot climb above "/".
        {"/rozo/../../outside-secret.txt", 0},
        {"/../outside-secret.txt", 0},
        {"/rozo/%2e%2e/%2e%2e/outside-secret.txt", 0},
        {"/%2E%2E/outside-secret.txt", 0},
        {"/rozo/..%2f..%2foutside-secret.txt", 400},
        {"/rozo/..%2F..%2Foutside-secret.txt", 400},
        {"/rozo/..%5c..%5coutside-secret.txt", 400},
        {"/rozo/..\\..\\outside-secret.txt", 400},
        {"/rozo/%252e%252e/%252e%252e/outside-secret.txt", 200},  // a plain (absent) name
        {"/api/..%2fadmin", 400},
        {"/api/%252e%252e/admin", 200},  // forwarded as the plain name it is
    };
    // Makes sure the file outside the root exists and has content. Without it no reply could leak
    // anything, and the search below would prove nothing.
    const std::string secret = readFile(ORVALLE_TEST_DATA_DIR "/outside-secret.txt");
    ASSERT_FALSE(secret.empty());
    for (const auto& c : cases) {
        auto reply = exchange(request("GET", c.target));
        ASSERT_TRUE(reply) << c.target;
        if (c.status) {
            EXPECT_EQ(reply->status, c.status) << c.target;
        }
        // Checked for every row, also where the status is fixed: a 200 could just as well carry
        // the wrong file.
        EXPECT_EQ(reply->body.find("TOP SECRET"), std::string::npos) << c.target;
    }
    // The device must not get a climbing path either, so the forwarded URLs are searched for dot
    // segments, both plain and escaped once. "%252e%252e" does not contain "%2e%2e" and passes.
    for (const auto& sent : fake.sent()) {
        EXPECT_EQ(sent.forward.url.find(".."), std::string::npos) << sent.forward.url;
        EXPECT_EQ(sent.forward.url.find("%2e%2e"), std::string::npos) << sent.forward.url;
    }
    std::vector<std::string> urls;
    for (const auto& sent : fake.sent()) urls.push_back(sent.forward.url);
    // The doubly escaped path arrives exactly as it was sent: decoding it once on the way would
    // hand the device a climbing segment, and escaping it again would change the name.
    EXPECT_NE(std::find(urls.begin(), urls.end(), "http://127.0.0.1:9001/api/%252e%252e/admin"),
              urls.end());
}

TEST_F(LocalGatewayServer, ServesTheBundledWebApplication) {
    gateway->stop();
    // Swaps the test files for the web application that comes with the program, so the checks
    // below depend on its real pages.
    startGateway(ZMLocalGateway::bundledDocumentRoot());
    // A page route's local form as a web view requests it (the fragment stays in the view).
    for (const char* target : {"/rozo/index.html/", "/rozo/", "/rozo/desktop", "/"}) {
        auto page = exchange(request("GET", target));
        ASSERT_TRUE(page) << target;
        EXPECT_EQ(page->status, 200) << target;
        EXPECT_EQ(page->header("content-type"), "text/html") << target;
        // Title and script reference identify the application's page under all four targets. The
        // script path has to be absolute: from "/" a relative "app.js" would be looked for at
        // "/app.js", and from "/rozo/index.html/" below that path.
        EXPECT_NE(page->body.find("<title>Orvalle</title>"), std::string::npos) << target;
        EXPECT_NE(page->body.find("src=\"/rozo/app.js\""), std::string::npos) << target;
    }
    // The files that the page refers to must exist themselves. The type check matters here, since
    // a missing name below "/rozo" would still get a 200, with the fallback HTML page.
    for (const auto& [target, type] :
         {std::pair{"/rozo/app.js", "text/javascript"}, std::pair{"/rozo/app.css", "text/css"}}) {
        auto asset = exchange(request("GET", target));
        ASSERT_TRUE(asset) << target;
        EXPECT_EQ(asset->status, 200) << target;
        EXPECT_EQ(asset->header("content-type"), type) << target;
    }
}

// Each round takes three different ways to the end of a request: a served file, a forward and a
// refusal. A connection object kept alive by any of them would hold the count above zero.
TEST_F(LocalGatewayServer, NothingOfARequestStaysBehind) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(exchange(request("GET", "/rozo/index.html")));
        ASSERT_TRUE(exchange(postJson("/api/x", "{\"a\":1}")));
        ASSERT_TRUE(exchange(request("PUT", "/api/x")));
    }
    // Polled, because the client can have its whole reply before the gateway has let go of the
    // connection.
    EXPECT_TRUE(waitFor([] { return ZMLocalGatewayConnection::liveCount() == 0; }));
}

}  // namespace
}  // namespace testing_support
