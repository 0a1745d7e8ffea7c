// The gateway server's reading of request bytes: head measurement, head parsing, path
// normalisation, chunked bodies and ranges. Every view stays inside the input; a normalised
// path never climbs above "/"; a decoded body never passes its limit; a range lies in the body.
#include "FuzzSupport.h"
#include "http/HttpChunkedBody.h"
#include "http/HttpRequestParser.h"
#include "http/StaticFileReply.h"

#include <string_view>

namespace {

bool within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz_support::text(data, size);
    std::string_view all(input);

    // The head found at once and the head found byte by byte agree.
    size_t whole = HttpRequestParser::headSize(all);
    size_t scanned = 0;
    size_t stepwise = 0;
    for (size_t end = 0; end <= all.size() && stepwise == 0; end += 7) {
        stepwise = HttpRequestParser::headSize(all.substr(0, end), &scanned);
    }
    if (stepwise == 0) stepwise = HttpRequestParser::headSize(all, &scanned);
    fuzz_support::require(whole == stepwise);
    fuzz_support::require(whole <= all.size());

    std::string_view headText = whole ? all.substr(0, whole) : all;
    HttpRequestHead head;
    if (HttpRequestParser::parse(headText, head) == 0) {
        fuzz_support::require(within(head.method, headText) && within(head.target, headText));
        fuzz_support::require(head.fields.size() <= HttpRequestParser::kMaxHeaderFields);
        for (const auto& field : head.fields) {
            fuzz_support::require(within(field.name, headText) && within(field.value, headText));
        }
        if (auto path =
                HttpRequestParser::normalizedPath(head.target.substr(0, head.target.find('?')))) {
            fuzz_support::require(!path->empty() && path->front() == '/');
            fuzz_support::require(path->find("/../") == std::string::npos);
            fuzz_support::require(path->size() <= head.target.size() + 1);
        }
        if (auto range = head.field("Range")) {
            for (uint64_t length : {uint64_t{0}, uint64_t{1}, uint64_t{100}}) {
                if (auto bytes = StaticFileReply::singleRange(*range, length)) {
                    fuzz_support::require(bytes->first <= bytes->second && bytes->second < length);
                }
            }
        }
    }

    // The rest of the input as a chunked body.
    HttpChunkedBody body(4096);
    size_t used = 0;
    HttpChunkedBody::Result result = body.feed(all.substr(whole), &used);
    fuzz_support::require(used <= all.size() - whole);
    fuzz_support::require(body.body().size() <= 4096);
    if (result == HttpChunkedBody::Result::NeedMore) {
        fuzz_support::require(used == all.size() - whole);
    }
    return 0;
}
