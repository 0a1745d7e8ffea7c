// The in-memory reply of the gateway, and how a forwarded request's response record becomes one.
#pragma once

#include "services/ZMResponseInfo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ZMLocalGatewayDataReply {
  public:
    // The localised text of a local result code, or nothing.
    using ErrorText = std::function<std::optional<std::string>(int64_t code)>;

    // 404 with an empty body.
    static ZMLocalGatewayDataReply notFound();

    // The reply to a forwarded POST (`isPost`) or GET for the record the HTTP client gave:
    // 404 for a failed exchange (-10001, -10002, -10004) or a record without usable data; a
    // device identity ("fwVersion" and "func") unchanged; other objects and arrays wrapped with
    // "error_code", "message" and "error_msg" (a POST answered with its own "error_code" gets no
    // "data"); raw bytes passed on with their own content type.
    static ZMLocalGatewayDataReply fromResponse(bool isPost, const ZMResponseInfo& info,
                                                const ErrorText& errorText);

    // Sent as the "Content-Type" header field: "application/json" when not set.
    std::string headerContentType() const { return contentType.value_or("application/json"); }

    unsigned status = 200;
    std::vector<uint8_t> body;
    std::optional<std::string> contentType;
};
