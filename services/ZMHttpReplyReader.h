// Turns what came back from an exchange into the one response record that callers see: the two
// reply-key conventions of the servers, the local codes of failed exchanges, and the masked
// diagnostic text that callers append to the HTTP log when the code is not 0. A diagnostic text
// carries at most kDiagnosticBodyBytes of any body, cut before it is masked.
#pragma once

#include "services/ZMHttpSession.h"
#include "services/ZMResponseInfo.h"

#include <nlohmann/json.hpp>

#include <functional>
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
    // `parser`, when set, reads the body in place of the generic parse (ZMHttpRequestOptions).
    static ZMResponseInfo plainReply(
        const ZMHttpExchangeContext& context, const ZMHttpOutcome& outcome,
        const std::function<std::optional<nlohmann::ordered_json>(const ZMHttpRequest::Bytes&)>&
            parser = nullptr);
    // Reply of the signed request: only an HTTP 200 counts as a reply.
    static ZMResponseInfo signedReply(const ZMHttpExchangeContext& context,
                                      const ZMHttpOutcome& outcome);

    // The most of a request or reply body that a diagnostic text shows.
    static constexpr size_t kDiagnosticBodyBytes = 4096;
};
