// The reply parser of the HTTP client's own transport: framing, informational heads, connection
// reuse, caps and broken replies. Each case is fed whole and one byte at a time, so the result
// never depends on where the network cut the bytes.
#include "http/ZMHttpReplyParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = ZMHttpReplyParser::State;
using Failure = ZMHttpReplyParser::Failure;

// The defaults describe a plain success: state Done, no failure, status 200, an empty body and a
// reusable connection. A row names only what departs from that.
struct ParseCase {
    // Arguments are positional, so a row that sets a late one spells out all those before it. The
    // row with a leftover of 8, for instance, also writes its body and "true" for reusable.
    ParseCase(const char* name, std::string bytes, bool head = false, bool closeAtEnd = false,
              State state = State::Done, Failure failure = Failure::None, unsigned status = 200,
              std::string body = "", bool reusable = true, size_t leftover = 0)
        : name(name),
          bytes(std::move(bytes)),
          head(head),
          closeAtEnd(closeAtEnd),
          state(state),
          failure(failure),
          status(status),
          body(std::move(body)),
          reusable(reusable),
          leftover(leftover) {}
    const char* name;
    std::string bytes;
    bool head;        // answers a HEAD request
    bool closeAtEnd;  // the peer closes after the bytes
    State state;
    Failure failure;
    unsigned status;
    std::string body;
    bool reusable;
    size_t leftover;  // bytes after the reply, not taken
};

// A copy of what the parser reported, taken because the parser itself is local to parse() and gone
// when it returns.
struct Parsed {
    State state;
    Failure failure;
    unsigned status;
    std::string body;
    bool reusable;
    size_t used;
};

// Runs one case through a fresh parser. The head cap is fixed at 256 bytes here, while the body
// cap comes from the caller, so the tables can choose whether that cap comes into play.
Parsed parse(const ParseCase& c, bool byteByByte, size_t maxBody) {
    ZMHttpReplyParser parser(c.head, maxBody, 256);
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    size_t used = 0;
    if (byteByByte) {
        // Each call offers a single byte. A count of zero means the parser will take no more, so
        // the loop stops there and the total equals what a whole feed should report.
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            size_t took = parser.feed(data + i, 1);
            used += took;
            if (took == 0) break;
        }
    } else {
        used = parser.feed(data, c.bytes.size());
    }
    // The close is reported only after all bytes are in. A reply with neither a length nor chunks
    // can finish only here, while one cut short inside its head, length body or chunk turns into
    // Truncated.
    if (c.closeAtEnd) parser.finishAtClose();
    const auto& body = parser.body();
    return {parser.state(),    parser.failure(),
            parser.status(),   std::string(body.begin(), body.end()),
            parser.reusable(), used};
}

// Holds the status line alone, without the empty line that ends a head. Each row therefore adds
// its own fields and that empty line, or just the empty line when it wants no fields.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

}  // namespace

// Checks outcome, body, reuse and bytes taken against the caps parse() is given: 256 for the head
// and 64 for the body. A declared size is refused before its data arrives: "Content-Length: 65"
// fails with no body sent, and so does chunk size 41, which is hex for 65.
TEST(HttpReplyParser, FramingStatusAndReuseTable) {
    // Longer than the 256-byte head cap by itself, so one field made from it is enough. The
    // trailer row uses it too, since trailer fields must also end in HeadTooLarge.
    const std::string big(300, 'h');
    // Chunk sizes are hex: "A" announces the ten digits and "1A" the 26 letters. In the first
    // chunked row, 5 and then 10 bytes join into a body of 15, with the extension and the trailer
    // left out. The waiting row shows that a partial body can be read while the state is Body,
    // whereas the rows that fail expect it to be empty.
    const ParseCase cases[] = {
        {"content length", kOk + "Content-Length: 5\r\n\r\nhello", false, false, State::Done,
         Failure::None, 200, "hello"},
        {"content length with a reply after it", kOk + "Content-Length: 2\r\n\r\nhiHTTP/1.1", false,
         false, State::Done, Failure::None, 200, "hi", true, 8},
        {"empty body", kOk + "Content-Length: 0\r\n\r\n", false, false, State::Done, Failure::None,
         200, ""},
        {"bare line feeds", "HTTP/1.1 201 Created\nContent-Length: 2\n\nok", false, false,
         State::Done, Failure::None, 201, "ok"},
        {"chunked with extension and trailer",
         kOk + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\nA\r\n0123456789\r\n0\r\n"
               "Trailer-Field: t\r\n\r\n",
         false, false, State::Done, Failure::None, 200, "hello0123456789"},
        {"chunked in upper-case hex",
         kOk + "Transfer-Encoding: Chunked\r\n\r\n1A\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n",
         false, false, State::Done, Failure::None, 200, std::string(26, 'z')},
        {"chunked and a length: chunked wins, never reused",
         kOk + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         false, false, State::Done, Failure::None, 200, "ab", false},
        {"informational heads first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n" + kOk +
             "Content-Length: 1\r\n\r\nx",
         false, false, State::Done, Failure::None, 200, "x"},
        {"head request ignores the length", kOk + "Content-Length: 900\r\n\r\n", true, false,
         State::Done, Failure::None, 200, ""},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, false, State::Done,
         Failure::None, 204, ""},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", false, false,
         State::Done, Failure::None, 304, ""},
        {"connection close", kOk + "Connection: close\r\nContent-Length: 1\r\n\r\n1", false, false,
         State::Done, Failure::None, 200, "1", false},
        {"close among other options",
         kOk + "Connection: Upgrade, Close\r\nContent-Length: 0\r\n\r\n", false, false, State::Done,
         Failure::None, 200, "", false},
        {"HTTP/1.0 is not kept alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n1", false,
         false, State::Done, Failure::None, 200, "1", false},
        {"HTTP/1.0 asking to keep alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\n1", false, false,
         State::Done, Failure::None, 200, "1", true},
        {"body up to the close", kOk + "\r\nsome bytes", false, true, State::Done, Failure::None,
         200, "some bytes", false},
        {"other transfer coding runs to the close", kOk + "Transfer-Encoding: gzip\r\n\r\nzz",
         false, true, State::Done, Failure::None, 200, "zz", false},
        {"still waiting for the body", kOk + "Content-Length: 10\r\n\r\nabc", false, false,
         State::Body, Failure::None, 200, "abc", false},
        {"closed inside a length body", kOk + "Content-Length: 10\r\n\r\nabc", false, true,
         State::Failed, Failure::Truncated, 200, "", false},
        {"closed inside a chunk", kOk + "Transfer-Encoding: chunked\r\n\r\n9\r\nabc", false, true,
         State::Failed, Failure::Truncated, 200, "", false},
        {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-", false, true, State::Failed,
         Failure::Truncated, 0, "", false},
        {"head over the cap", kOk + "X-Long: " + big + "\r\n\r\n", false, false, State::Failed,
         Failure::HeadTooLarge, 0, "", false, 257},
        {"body length over the cap", kOk + "Content-Length: 65\r\n\r\n", false, false,
         State::Failed, Failure::BodyTooLarge, 200, "", false},
        {"chunk over the cap", kOk + "Transfer-Encoding: chunked\r\n\r\n41\r\n", false, false,
         State::Failed, Failure::BodyTooLarge, 200, "", false},
        {"close-delimited body over the cap", kOk + "\r\n" + std::string(65, 'b'), false, false,
         State::Failed, Failure::BodyTooLarge, 200, "", false},
        {"trailer over the cap",
         kOk + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: " + big + "\r\n\r\n", false, false,
         State::Failed, Failure::HeadTooLarge, 200, "", false},
    };
    for (const auto& c : cases) {
        for (bool byteByByte : {false, true}) {
            // Both feeds share the assertions below, so the trace names the row and the way it was
            // fed.
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", whole"));
            Parsed got = parse(c, byteByByte, 64);
            EXPECT_EQ(got.state, c.state);
            EXPECT_EQ(got.failure, c.failure);
            // With BodyTooLarge the head was already complete, so its status must be known. For
            // the other failures the status is not compared, because they can strike before the
            // status line has been accepted.
            if (c.state != State::Failed || c.failure == Failure::BodyTooLarge) {
                EXPECT_EQ(got.status, c.status);
            }
            EXPECT_EQ(got.body, c.body);
            // A connection may be reused only after a complete reply. Rows that failed or still
            // wait therefore expect false, as do finished ones whose end was the close.
            EXPECT_EQ(got.reusable, c.reusable);
            // Bytes taken are compared only for a finished reply. In the leftover row 48 bytes go
            // in and 8 belong to the next reply, so 40 must be taken; one more would eat into that
            // reply.
            if (c.state == State::Done) {
                EXPECT_EQ(got.used, c.bytes.size() - c.leftover);
            }
        }
    }
}

// Every row must end in Malformed and not in some other failure. The two overflow rows matter most
// here: a number that does not fit in 64 bits is a broken reply, not merely a body over the cap.
TEST(HttpReplyParser, MalformedRepliesTable) {
    // In the row with the control byte, the hex escape ends at "K", which is not a hex digit, so
    // the reason holds exactly one byte of value 1.
    const std::pair<const char*, std::string> cases[] = {
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n"},
        {"HTTP/2 status line", "HTTP/2 200 OK\r\n\r\n"},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n"},
        {"status with letters", "HTTP/1.1 2x0 OK\r\n\r\n"},
        {"status out of range", "HTTP/1.1 999 Odd\r\n\r\n"},
        {"no space after the status", "HTTP/1.1 200OK\r\n\r\n"},
        {"control byte in the reason", "HTTP/1.1 200 O\x01K\r\n\r\n"},
        {"field without a colon", kOk + "Content-Length 5\r\n\r\nhello"},
        {"field with an empty name", kOk + ": x\r\n\r\n"},
        {"space inside a field name", kOk + "Content Length: 5\r\n\r\nhello"},
        {"folded field line", kOk + "X-A: 1\r\n  continued\r\n\r\n"},
        {"negative length", kOk + "Content-Length: -1\r\n\r\n"},
        {"length with letters", kOk + "Content-Length: 12a\r\n\r\n"},
        {"length that overflows", kOk + "Content-Length: 99999999999999999999\r\n\r\n"},
        {"two different lengths", kOk + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n"},
        {"chunk size not hex", kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"chunk size that overflows",
         kOk + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n"},
        {"chunk without its line end", kOk + "Transfer-Encoding: chunked\r\n\r\n1\r\naXY"},
        {"empty chunk size line", kOk + "Transfer-Encoding: chunked\r\n\r\n\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(name) + (byteByByte ? ", byte by byte" : ", whole"));
            // Only the name and bytes are given. The expected values stay at their defaults and
            // are not read, and no close is signalled, so the bytes alone must bring the refusal.
            ParseCase c{name, bytes};
            // A cap of 1,048,576 bytes keeps the body limit out of the way, so it cannot be what
            // stops a row.
            Parsed got = parse(c, byteByByte, 1 << 20);
            EXPECT_EQ(got.state, State::Failed);
            EXPECT_EQ(got.failure, Failure::Malformed);
            // Data decoded before the fault must not remain. In "chunk without its line end" the
            // one-byte chunk "a" is complete before "X" turns up where the line end belongs, and
            // the body must still be empty.
            EXPECT_TRUE(got.body.empty());
        }
    }
}
