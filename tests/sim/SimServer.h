// The core of the device-and-cloud simulator: an HTTP server on 127.0.0.1 (a free port) that runs
// on a thread of its own with its own main context, answers each request from a script (method +
// path -> reply, or a handler), checks request signatures, and logs every request for tests.
//
// Tests may block or spin their own main context freely: nothing here runs on it.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _SoupServer SoupServer;

namespace sim {

using json = nlohmann::ordered_json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct SimRequest {
    std::string method;
    std::string path;    // without the query
    std::string query;   // raw query text without "?"; empty when none
    HeaderList headers;  // in the order received
    std::string body;
    // Whether "X-API-SIGN" matched; absent when the request carried no such header.
    std::optional<bool> signatureValid;
    // When the server had read the whole request (its replies without a delay go out at once).
    std::chrono::steady_clock::time_point receivedAt;

    // The first field of that name (any letter case).
    std::optional<std::string> header(std::string_view name) const;
    size_t headerCount(std::string_view name) const;
    // A decoded query item.
    std::optional<std::string> queryItem(std::string_view name) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    json jsonBody() const;
};

// The two ways the servers name their reply members.
enum class KeyConvention {
    ErrorCode,  // "error_code", "error_msg"
    Code,       // "code", "msg"
};

// How to answer.
struct SimReply {
    unsigned status = 200;
    std::string body;
    std::string contentType = "application/json";  // empty: no Content-Type field
    HeaderList headers;
    double delay = 0;  // seconds to wait before answering
    // Never answer until the test releases the request (or the client hangs up).
    bool stall = false;
    // More than 1: the body goes out chunked in this many pieces, `pieceInterval` seconds apart.
    int pieces = 1;
    double pieceInterval = 0;

    SimReply& after(double seconds) {
        delay = seconds;
        return *this;
    }
    SimReply& stalled() {
        stall = true;
        return *this;
    }
    SimReply& trickled(int count, double interval) {
        pieces = count;
        pieceInterval = interval;
        return *this;
    }
};

SimReply jsonReply(const json& body, unsigned status = 200);
SimReply textReply(std::string body, std::string contentType = "text/plain", unsigned status = 200);
SimReply emptyReply(unsigned status = 200);
// {"error_code"|"code": code, "error_msg"|"msg": message, "data": data} (no "data" when it is
// a discarded value).
SimReply resultReply(KeyConvention keys, int64_t code, const std::string& message,
                     const json& data = json(json::value_t::discarded), unsigned status = 200);

using SimHandler = std::function<SimReply(const SimRequest&)>;

// What the server does with a request whose "X-API-SIGN" does not match.
enum class SignaturePolicy {
    Record,        // answer as scripted; the log tells whether it matched
    RejectWrong,   // a request carrying a wrong signature gets the rejection reply
    RequireValid,  // every request without a matching signature gets the rejection reply
};

class SimGatewayRoutes;

class SimServer {
  public:
    explicit SimServer(std::string name);
    virtual ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Listens on 127.0.0.1 at `port`, or at a free port when it is 0. False when it cannot.
    [[nodiscard]] bool start(uint16_t port = 0);
    // Serves HTTPS with this certificate and key (PEM files) from the next start() on.
    void useTls(std::string certificatePemPath, std::string keyPemPath);
    // Hangs up on everything still open and stops the thread. Also done by the destructor.
    void stop();

    const std::string& name() const { return name_; }
    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" ("https://..." with TLS)
    std::string baseUrl() const;

    // --- Scripting. `method` is "GET", "POST"... or "*" for any; `path` has no query. A later
    // script for the same method and path replaces the earlier one.
    void script(const std::string& method, const std::string& path, SimReply reply);
    void route(const std::string& method, const std::string& path, SimHandler handler);
    // Answers every request whose path starts with `prefix` and that no script for its exact
    // path answers (the longest matching prefix wins).
    void routePrefix(const std::string& method, const std::string& prefix, SimHandler handler);
    void unscript(const std::string& method, const std::string& path);
    void clearScripts();
    // The reply to requests no script matches (404 {"code":404,"msg":"no such endpoint"} unless
    // replaced).
    void setFallback(SimHandler handler);

    // The services behind the gateway path "/gateway/api/v2/proxy", told apart by "x-route"
    // (installed on first use; every service of the simulator adds its routes here).
    SimGatewayRoutes& gatewayRoutes();

    // --- Connections: how many distinct client connections have carried a request so far.
    size_t connectionCount() const { return connections_.load(); }

    // --- Stalled requests.
    size_t stalledCount() const { return stalled_.load(); }
    // Answers every stalled request with its scripted reply.
    void releaseStalled();

    // --- Log of every request, in arrival order. Safe from any thread.
    std::vector<SimRequest> requests() const;
    std::vector<SimRequest> requestsTo(const std::string& path) const;
    size_t requestCount(const std::string& path = {}) const;
    std::optional<SimRequest> lastRequest(const std::string& path = {}) const;
    void clearLog();

    // --- Signatures, checked with the program's own build settings.
    void setSignaturePolicy(SignaturePolicy policy, SimReply rejection = badSignatureReply());
    static SimReply badSignatureReply();  // 401 {"code":401,"msg":"bad sign"}

    // --- Endpoints beyond scripted replies (WebSockets). Both do nothing unless the server runs.
    // Runs `fn` on the server's thread with its libsoup server and waits for it.
    void syncOnServer(const std::function<void(SoupServer*)>& fn);
    // Queues `fn` to run later on the server's thread.
    void postOnServer(std::function<void(SoupServer*)> fn);

    struct Impl;  // the server thread's state

  private:
    SimReply replyFor(SimRequest& request);

    std::string name_;
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    std::string tlsCertificatePath_;
    std::string tlsKeyPath_;
    std::atomic<size_t> stalled_{0};
    std::atomic<size_t> connections_{0};
    std::shared_ptr<SimGatewayRoutes> gatewayRoutes_;  // guarded by mutex_

    mutable std::mutex mutex_;
    std::map<std::string, SimHandler> scripts_;   // "METHOD path"
    std::map<std::string, SimHandler> prefixes_;  // "METHOD prefix"
    SimHandler fallback_;
    std::vector<SimRequest> log_;
    SignaturePolicy policy_ = SignaturePolicy::Record;
    SimReply rejection_;
};

}  // namespace sim
