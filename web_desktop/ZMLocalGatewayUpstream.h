// What the gateway needs from the rest of the program to forward a request: the base addresses,
// the device's "supportGlobalMode" flag, the HTTP client and the local error texts. standard()
// gives the program's own; tests replace parts of it.
#pragma once

#include "services/ZMHttpRequest.h"
#include "web_desktop/ZMLocalGatewayDataReply.h"

#include <functional>
#include <memory>
#include <string>

// One forwarded request.
struct ZMLocalGatewayForward {
    bool isPost = false;
    std::string url;
    ZMHttpRequest::json params = ZMHttpRequest::json::object();  // POST body ({} when none)
    ZMHttpRequest::Headers headers;  // POST: the copied routing and signature fields
    std::string codeSign;            // GET: "X-API-SIGN" of the query, or ""
    // The gateway's own HTTP session on its server thread; null: the process's shared one.
    ZMHttpSession* session = nullptr;
};

class ZMLocalGatewayUpstream {
  public:
    // Sends a forward; the completion runs once, later, on `replyContext` (the gateway's own
    // server thread, which keeps it alive while forwards are outstanding).
    using Send = std::function<std::shared_ptr<ZMHttpTask>(
        const ZMLocalGatewayForward&, GMainContext* replyContext, ZMHttpRequest::ResponseBlock)>;

    // ZMHttpURL's bases, the device manager's flag, ZMHttpRequest (a POST as a plain JSON
    // request, a GET as a signed request) and the program's error texts.
    static ZMLocalGatewayUpstream standard();

    std::function<bool()> supportGlobalMode;
    std::function<std::string()> deviceRequestDomain;
    std::function<std::string()> cloudImageDomain;
    Send send;
    ZMLocalGatewayDataReply::ErrorText errorText;
};
