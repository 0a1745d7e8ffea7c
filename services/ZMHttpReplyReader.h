// Turns what came back from an exchange into the one response record that callers see: the two
// reply-key conventions of the servers, the local codes of failed exchanges, and the masked
// diagnostic text that callers append to the HTTP log when the code is not 0. A diagnostic text
// carries at most kDiagnosticBodyBytes of any body, cut before it is masked.
#pragma once

#include "services/ZMHttpSession.h"
#include "services/ZMResponseInfo.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// What the diagnostic texts tell about the request.
struct ZMHttpExchangeContext {
    std::string url;
    // The JSON body read back as a dictionary; absent for GETs, uploads and array bodies.
    std::optional<nlohmann::ordered_json> requestBody;
    std::optional<std::string> xService;
    std::optional<std::string> xRoute;
};

class ZMHttpReplyReader {
  public:
    ZMHttpReplyReader() = delete;

    // Reply of the plain request: a JSON object in the body decides, whatever the HTTP status,
    // except that a status of 400 or more without a code member in the body is a failure.
    static ZMResponseInfo plainReply(const ZMHttpExchangeContext& context,
                                     const ZMHttpOutcome& outcome);
    // Reply of the signed request: only an HTTP 200 counts as a reply.
    static ZMResponseInfo signedReply(const ZMHttpExchangeContext& context,
                                      const ZMHttpOutcome& outcome);

    // Local codes of exchanges that brought no usable reply.
    static constexpr int64_t kTimedOut = -10001;
    static constexpr int64_t kNoNetwork = -10002;
    static constexpr int64_t kUnknownError = -10004;
    // The reply was longer than the exchange takes (ZMHttpRequestOptions::maxReplyBytes).
    static constexpr int64_t kReplyTooLarge = -10005;

    // The most of a request or reply body that a diagnostic text shows.
    static constexpr size_t kDiagnosticBodyBytes = 4096;
};
