/*
 * Exercises the server's reading of a request, from raw bytes to an accepted head, a cleaned path
 * and a decoded chunked body. Finding the head and judging it are separate steps: headSize() tells
 * how many bytes the head takes, or zero while it is incomplete, and parse() is then given the
 * head and returns zero or the HTTP status to refuse it with. Whatever follows the head is body,
 * and the chunked decoder reports how much of its input belonged to that body. The decoder keeps
 * state between feeds, so each case builds a new one.
 */
#include "http/HttpChunkedBody.h"
#include "http/HttpRequestParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Even a malformed head must be measured in full, since its end is found by the empty line and not
// by its content. Framing is judged more strictly than in the reply parser: a length together with
// chunked gives 400 here, while a reply lets chunked win.
TEST(HttpRequestParser, StatusOfHeadsTable) {
    // The leading slash comes on top of the full allowance of letters, so the target is exactly
    // one byte too long.
    const std::string longTarget = "/" + std::string(HttpRequestParser::kMaxTargetBytes, 'a');
    std::string manyFields;
    // The "<=" is deliberate: it yields one field more than the maximum. Each has its own name, so
    // they cannot count as repeats of a single field.
    for (size_t i = 0; i <= HttpRequestParser::kMaxHeaderFields; ++i) {
        manyFields += "X-" + std::to_string(i) + ": v\r\n";
    }
    // The NUL row passes its length because a string built from a bare literal would end at the
    // NUL. The 28 bytes are 16 for the request line, 8 for the field and 4 for the two line ends.
    struct Case {
        const char* name;
        std::string head;
        // Zero when the head is accepted, otherwise the status to answer with.
        unsigned status;
    } cases[] = {
        {"plain", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
        {"bare line feeds", "GET / HTTP/1.0\nHost: a\n\n", 0},
        {"leading empty lines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0},
        {"no version", "GET /\r\n\r\n", 400},
        {"lower-case version", "GET / http/1.1\r\n\r\n", 400},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
        {"HTTP/0.9 style", "GET / HTTP/0.9\r\n\r\n", 505},
        {"version with letters", "GET / HTTP/1.x\r\n\r\n", 400},
        {"method with a slash", "G/T / HTTP/1.1\r\n\r\n", 400},
        {"control byte in target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), 400},
        {"non-ASCII target", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", 400},
        {"target too long", "GET " + longTarget + " HTTP/1.1\r\n\r\n", 414},
        {"too many fields", "GET / HTTP/1.1\r\n" + manyFields + "\r\n", 431},
        {"field without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 400},
        {"blank before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"folded field", "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", 400},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 28), 400},
        {"UTF-8 in a value", "GET / HTTP/1.1\r\nX-A: \xc3\xa9\r\n\r\n", 0},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
        {"two differing lengths",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"two equal lengths", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n",
         0},
        {"length and chunked",
         "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"chunked twice",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"other coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        std::string_view data(c.head);
        size_t size = HttpRequestParser::headSize(data);
        // Leading empty lines count towards the size too, so parse() receives them and has to skip
        // them itself.
        ASSERT_EQ(size, c.head.size()) << c.name;
        HttpRequestHead head;
        EXPECT_EQ(HttpRequestParser::parse(data.substr(0, size), head), c.status) << c.name;
    }
}

TEST(HttpRequestParser, FieldsFramingAndKeepAlive) {
    const std::string text =
        "POST /api/x?q=1 HTTP/1.1\r\nHost: 127.0.0.1:80\r\nX-Route:  \t/first \r\n"
        "Connection: Upgrade, Close\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
    size_t size = HttpRequestParser::headSize(text);
    // What is left after the head is the body, 7 bytes long as the Content-Length says.
    ASSERT_EQ(text.substr(size), "{\"a\":1}");
    HttpRequestHead head;
    ASSERT_EQ(HttpRequestParser::parse(std::string_view(text).substr(0, size), head), 0u);
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/api/x?q=1");
    EXPECT_EQ(head.minorVersion, 1);
    // Names match whatever their case, and blanks and tabs around the value are dropped.
    EXPECT_EQ(head.field("x-route"), "/first");
    // An absent field gives no value, which keeps it apart from one that is present but empty.
    EXPECT_EQ(head.field("absent"), std::nullopt);
    EXPECT_EQ(head.framing, HttpBodyFraming::Length);
    EXPECT_EQ(head.contentLength, 7u);
    // The field is a comma-separated list compared without regard to case. The same list holds
    // "Close", which is why keepAlive() is false below although the version is 1.1.
    EXPECT_TRUE(head.fieldHasToken("connection", "upgrade"));
    EXPECT_FALSE(head.keepAlive());

    // Version 1.1 stays open unless told to close, and 1.0 closes unless asked to stay. When both
    // options are present, close wins.
    struct Case {
        const char* head;
        bool keepAlive;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        HttpRequestHead parsed;
        ASSERT_EQ(HttpRequestParser::parse(c.head, parsed), 0u) << c.head;
        EXPECT_EQ(parsed.keepAlive(), c.keepAlive) << c.head;
    }
}

// A head that arrives a byte at a time is found as soon as its empty line is complete, and no
// earlier.
TEST(HttpRequestParser, HeadEndFoundIncrementally) {
    for (const std::string& text : {std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\nNEXT"),
                                    std::string("GET / HTTP/1.1\nHost: a\n\nNEXT"),
                                    std::string("\r\nGET / HTTP/1.1\r\n\r\nNEXT")}) {
        // Passed back in with each longer prefix of the same text, so it must start from zero for
        // every new text.
        size_t scanned = 0;
        // The four bytes of "NEXT" are not part of the head. The first text is 31 bytes long, so
        // prefixes of 1 to 26 bytes must give zero and the prefix of 27 must give 27.
        size_t expected = text.size() - 4;
        for (size_t end = 1; end <= text.size(); ++end) {
            size_t size =
                HttpRequestParser::headSize(std::string_view(text).substr(0, end), &scanned);
            EXPECT_EQ(size, end >= expected ? expected : 0u) << text << " at " << end;
            if (size) break;
        }
    }
}

// Dot segments are resolved even when their dots are percent-encoded, but decoding happens once
// only, so "%252e" stays as it is. Going up from the root stays at the root: in
// "/rozo/../../outside" the first ".." removes "rozo", the second finds nothing to remove, and
// "/outside" remains. A path that does not start with a slash is refused.
TEST(HttpRequestParser, NormalizedPathTable) {
    struct Case {
        const char* path;
        const char* normalized;  // nullptr: refused
    } cases[] = {
        {"/", "/"},
        {"/rozo/", "/rozo/"},
        {"/rozo/index.html", "/rozo/index.html"},
        {"/rozo/./a", "/rozo/a"},
        {"/rozo/../../outside", "/outside"},
        {"/../a", "/a"},
        {"/a/..", "/"},
        {"/a/b/..", "/a/"},
        {"/a/%2e%2E/b", "/b"},
        {"/a/%2E/b", "/a/b"},
        {"/a/.%2e/b", "/b"},
        {"/a/%252e%252e/b", "/a/%252e%252e/b"},
        {"/a/..%2fb", "/a/..%2fb"},  // one segment: the route's own check refuses it
        {"/a/...", "/a/..."},
        {"//a", "//a"},
        {"a/b", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string> got = HttpRequestParser::normalizedPath(c.path);
        if (!c.normalized) {
            EXPECT_FALSE(got) << c.path;
        } else {
            // The substitute text lets an unexpected refusal show up as an ordinary mismatch
            // instead of reading an empty optional.
            EXPECT_EQ(got.value_or("(refused)"), c.normalized) << c.path;
        }
    }
}

// The chunks hold 4 and 3 bytes, which join into the 7-byte body. The extension and trailer are
// consumed but must not appear in it.
TEST(HttpChunkedBody, DecodesAcrossEverySplitAndLeavesTheNextRequest) {
    const std::string body = "4;ext=1\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\nX-Trailer: t\r\n\r\n";
    const std::string next = "GET / HTTP/1.1\r\n\r\n";
    const std::string stream = body + next;
    // Both ends are included. Split 0 makes the first feed empty, and a split beyond the body must
    // complete in the first feed without touching the next request.
    for (size_t split = 0; split <= stream.size(); ++split) {
        HttpChunkedBody decoder(100);
        size_t used = 0;
        auto result = decoder.feed(std::string_view(stream).substr(0, split), &used);
        size_t total = used;
        if (result == HttpChunkedBody::Result::NeedMore) {
            // NeedMore promises that all input was consumed. The second feed starts exactly at the
            // split, so any byte left behind would be lost.
            ASSERT_EQ(used, split);
            result = decoder.feed(std::string_view(stream).substr(split), &used);
            // The count covers one call and not the decoder's whole life, hence the sum.
            total += used;
        }
        ASSERT_EQ(result, HttpChunkedBody::Result::Complete) << split;
        EXPECT_EQ(decoder.body(), "{\"a\":1}") << split;
        EXPECT_EQ(total, body.size()) << split;
    }
}

// The limit is 16 bytes and sizes are hex: "11" is 17 and is refused on its size line, 8 and 9 add
// up to 17, and "10" is 16 and just fits. Size lines and trailers that never end must be refused
// too, or a peer could keep the decoder waiting and growing.
TEST(HttpChunkedBody, RefusesMalformedAndOversizedBodies) {
    struct Case {
        const char* name;
        std::string data;
        HttpChunkedBody::Result result;
    } cases[] = {
        {"not hex", "zz\r\n", HttpChunkedBody::Result::Invalid},
        {"empty size", "\r\n", HttpChunkedBody::Result::Invalid},
        {"size overflow", "fffffffffffffffff\r\n", HttpChunkedBody::Result::Invalid},
        {"data longer than its size", "2\r\nabc\r\n", HttpChunkedBody::Result::Invalid},
        {"endless size line", std::string(HttpChunkedBody::kMaxSizeLineBytes + 10, '1'),
         HttpChunkedBody::Result::Invalid},
        {"endless trailer", "0\r\nX: " + std::string(HttpChunkedBody::kMaxTrailerBytes + 10, 'a'),
         HttpChunkedBody::Result::Invalid},
        {"one chunk over the limit", "11\r\n", HttpChunkedBody::Result::TooLarge},
        {"chunks adding up over the limit", "8\r\n12345678\r\n9\r\n",
         HttpChunkedBody::Result::TooLarge},
        {"exactly the limit", "10\r\n0123456789abcdef\r\n0\r\n\r\n",
         HttpChunkedBody::Result::Complete},
    };
    for (const auto& c : cases) {
        HttpChunkedBody decoder(16);
        size_t used = 0;
        EXPECT_EQ(decoder.feed(c.data, &used), c.result) << c.name;
    }
}

}  // namespace
