// The reply parser of the HTTP client's own transport. The first byte picks the request kind
// (HEAD or not), the largest body and how the rest is cut into pieces, as a connection would hand
// them over; the peer may close at the end.
#include "FuzzSupport.h"
#include "http/ZMHttpReplyParser.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const bool head = control & 1;
    const bool closeAtEnd = control & 2;
    const size_t maxBody = (control & 4) ? 64 : (1u << 20);
    const size_t piece = 1 + (control >> 3);  // 1 to 32 bytes a piece
    ++data;
    --size;

    ZMHttpReplyParser parser(head, maxBody, 512);
    size_t offset = 0;
    size_t used = 0;
    while (offset < size) {
        size_t length = std::min(piece, size - offset);
        size_t took = parser.feed(data + offset, length);
        fuzz_support::require(took <= length);
        used += took;
        if (took < length) break;
        offset += length;
    }
    if (closeAtEnd) parser.finishAtClose();

    // What the parser claims must hold: a finished reply stayed within its caps, a failed one
    // keeps no body, and it never takes bytes past the end of its reply.
    fuzz_support::require(used <= size);
    fuzz_support::require(parser.body().size() <= maxBody);
    if (parser.failed()) fuzz_support::require(parser.body().empty());
    if (parser.done()) {
        fuzz_support::require(parser.status() >= 200 && parser.status() <= 599);
        if (head) fuzz_support::require(parser.body().empty());
    }
    if (parser.state() != ZMHttpReplyParser::State::Done) {
        fuzz_support::require(!parser.reusable());
    }
    return 0;
}
