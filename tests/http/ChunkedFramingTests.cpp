// Chunked framing read the same strict way by both directions: the gateway's server (a request
// body) and the client's reply parser (a reply body). Lines end with CR LF only, chunk
// extensions and trailer fields hold no control bytes, trailer lines are fields, and the trailer
// budget gives the same answer whether the bytes come whole or in pieces.
#include "http/HttpChunkedBody.h"
#include "http/ZMHttpReplyParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

enum class Verdict { Complete, Refused };

struct FramingCase {
    const char* name;
    std::string body;  // the chunked body, from the first size line on
    Verdict verdict;
};

const FramingCase kCases[] = {
    {"plain", "3\r\nabc\r\n0\r\n\r\n", Verdict::Complete},
    {"extension and trailer", "3;a=b;c\r\nabc\r\n0\r\nX-T: 1\r\nY: \r\n\r\n", Verdict::Complete},
    {"blank before an extension", "3 ;a\r\nabc\r\n0\r\n\r\n", Verdict::Complete},
    {"bare LF after the size", "3\nabc\r\n0\r\n\r\n", Verdict::Refused},
    {"bare LF after the data", "3\r\nabc\n0\r\n\r\n", Verdict::Refused},
    {"bare LF after the last chunk", "3\r\nabc\r\n0\n\r\n", Verdict::Refused},
    {"bare LF ending the trailer", "3\r\nabc\r\n0\r\n\n", Verdict::Refused},
    {"bare LF after a trailer field", "3\r\nabc\r\n0\r\nX: 1\n\r\n", Verdict::Refused},
    {"blanks after the size, no extension", "3\t \r\nabc\r\n0\r\n\r\n", Verdict::Refused},
    {"blank after the last chunk's size", "3\r\nabc\r\n0 \r\n\r\n", Verdict::Refused},
    {"bare CR in an extension", "3;a\rb\r\nabc\r\n0\r\n\r\n", Verdict::Refused},
    {"NUL in an extension", "3;a\0b\r\nabc\r\n0\r\n\r\n"s, Verdict::Refused},
    {"CR before the data's CR LF", "3\r\nabc\r\r\n0\r\n\r\n", Verdict::Refused},
    {"trailer line without a colon", "3\r\nabc\r\n0\r\nX-T\r\n\r\n", Verdict::Refused},
    {"trailer line with a bare CR", "3\r\nabc\r\n0\r\n\rX\r\n\r\n", Verdict::Refused},
    {"trailer name with a blank", "3\r\nabc\r\n0\r\nX T: 1\r\n\r\n", Verdict::Refused},
    {"folded trailer line", "3\r\nabc\r\n0\r\nX: 1\r\n 2\r\n\r\n", Verdict::Refused},
    {"control byte in a trailer value", "3\r\nabc\r\n0\r\nX: a\x01\r\n\r\n", Verdict::Refused},
};

HttpChunkedBody::Result decodeRequestBody(const std::string& body, size_t piece) {
    HttpChunkedBody decoder(1 << 20);
    HttpChunkedBody::Result result = HttpChunkedBody::Result::NeedMore;
    for (size_t at = 0; at < body.size() && result == HttpChunkedBody::Result::NeedMore;
         at += piece) {
        size_t used = 0;
        result = decoder.feed(std::string_view(body).substr(at, piece), &used);
    }
    return result;
}

ZMHttpReplyParser parseReply(const std::string& body, size_t piece) {
    const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
    ZMHttpReplyParser parser(false, 1 << 20);
    const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
    for (size_t at = 0; at < reply.size() && !parser.done() && !parser.failed(); at += piece) {
        parser.feed(data + at, std::min(piece, reply.size() - at));
    }
    return parser;
}

}  // namespace

TEST(ChunkedFraming, RequestAndReplyBodiesAreReadAlikeAndStrictly) {
    for (const auto& c : kCases) {
        for (size_t piece : {c.body.size(), size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", byte by byte" : ", whole"));
            HttpChunkedBody::Result request = decodeRequestBody(c.body, piece);
            ZMHttpReplyParser reply = parseReply(c.body, piece);
            if (c.verdict == Verdict::Complete) {
                EXPECT_EQ(request, HttpChunkedBody::Result::Complete);
                EXPECT_TRUE(reply.done());
                EXPECT_EQ(std::string(reply.body().begin(), reply.body().end()), "abc");
            } else {
                EXPECT_EQ(request, HttpChunkedBody::Result::Invalid);
                EXPECT_TRUE(reply.failed());
                EXPECT_EQ(reply.failure(), ZMHttpReplyParser::Failure::Malformed);
            }
        }
    }
}

// A trailer line is counted once against the budget, however the connection cuts it: a long
// line under the budget is taken whole and in pieces, one over it refused both ways.
TEST(ChunkedFraming, TrailerBudgetIsTheSameWholeAndInPieces) {
    const size_t budget = ZMHttpReplyParser::kMaxHeadBytes;
    const struct {
        size_t lineBytes;
        bool taken;
    } cases[] = {{40000, true}, {budget - 2, true}, {budget - 1, false}, {70000, false}};
    for (const auto& c : cases) {
        // The line and its CR LF, then the blank line's CR LF.
        const std::string line = "X-Long: " + std::string(c.lineBytes - 10, 'x') + "\r\n";
        const std::string body = "0\r\n" + line + "\r\n";
        for (size_t piece : {body.size(), size_t{1000}, size_t{1}}) {
            SCOPED_TRACE(std::to_string(c.lineBytes) + " bytes in pieces of " +
                         std::to_string(piece));
            ZMHttpReplyParser reply = parseReply(body, piece);
            if (c.taken) {
                EXPECT_TRUE(reply.done());
            } else {
                EXPECT_TRUE(reply.failed());
                EXPECT_EQ(reply.failure(), ZMHttpReplyParser::Failure::HeadTooLarge);
            }
        }
    }
}
