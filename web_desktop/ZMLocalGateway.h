// The local gateway: the embedded HTTP server on 127.0.0.1 that serves the web bundle and
// forwards the pages' own API calls to the device (or, for some static paths, to the cloud image
// host), turning the HTTP client's response record into the reply.
//
// Every request passes the guards in this order, each refusal logged with its reason: Host
// (127.0.0.1:<port> or localhost:<port>, else 421), origin (an "Origin" naming another origin
// or "Sec-Fetch-Site: cross-site" gives 403), method (GET, HEAD, and POST whose media type is
// application/json, else 405), body framing and size (400, 413), path (a segment that decodes to
// something climbing, such as "..%2f", or to NUL gives 400; plain ".." segments, also written as
// "%2E", were already resolved by the server and never climb above "/"); all of them before any
// body byte is read. Then a file of the bundle answers, or the request is forwarded.
#pragma once

#include "http/GatewayHttpServer.h"
#include "web_desktop/ZMLocalGatewayUpstream.h"

#include <cstdint>
#include <memory>
#include <string>

class ZMLocalGateway {
  public:
    // The largest POST body the gateway takes (pages send small JSON bodies).
    static constexpr int64_t kMaxPostBodyBytes = 32 * 1024 * 1024;

    // The web bundle the program serves: "webProduct" in the resources folder.
    static std::string bundledDocumentRoot();

    ZMLocalGateway(std::string documentRoot, ZMLocalGatewayUpstream upstream);
    // Stops the server when it still runs.
    ~ZMLocalGateway();
    ZMLocalGateway(const ZMLocalGateway&) = delete;
    ZMLocalGateway& operator=(const ZMLocalGateway&) = delete;

    // Listens on 127.0.0.1: `preferredPort` when not 0 and free, else a port the system picks.
    // False, with the reason in `error`, when the server could not start: then no page may be
    // loaded from it.
    [[nodiscard]] bool start(uint16_t preferredPort = 0, std::string* error = nullptr);
    void stop();

    bool isRunning() const;
    // The bound port, fixed while running; 0 otherwise.
    uint16_t port() const;
    const std::string& documentRoot() const;

    // Forwarded requests waiting for their upstream reply.
    size_t pendingForwardCount() const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
    GatewayHttpServer server_;
};
