// The HTTP client of every API call: builds the request (JSON, multipart upload or GET), adds the
// routing and signature headers, and turns whatever comes back into one ZMResponseInfo, handed to
// the completion on the main context (or on a context the caller names). Callable from any thread.
#pragma once

#include "http/HttpTypes.h"
#include "services/ZMResponseInfo.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

typedef struct _GMainContext GMainContext;
class ZMHttpSession;

// How an exchange runs, beyond what the request itself says. The defaults suit API calls that
// answer on the main context.
struct ZMHttpRequestOptions {
    // Largest reply bodies: an API reply (JSON or a short text), and a reply that carries a file
    // (pictures and static files that the pages load through the gateway).
    static constexpr size_t kMaxApiReplyBytes = http::kMaxApiReplyBytes;
    static constexpr size_t kMaxFileReplyBytes = http::kMaxFileReplyBytes;

    // Where the completion runs: null for the program's main context, or a context that the
    // caller's own thread iterates (a server that answers from its thread). The client holds a
    // reference to the context until the completion is posted to it.
    GMainContext* completionContext = nullptr;
    // The largest reply body taken; a longer reply ends the exchange and fails it with
    // result_code::kReplyTooLarge, without reading further.
    size_t maxReplyBytes = kMaxApiReplyBytes;
    // Marks a POST as safe to send again when a reused keep-alive connection breaks before any
    // reply arrived. Only then does a POST travel on an idle connection instead of a new one.
    bool idempotent = false;
    // The time-out bounds the whole exchange too, not only its idle stretches: a peer that
    // trickles a byte (or an informational head) now and then cannot hold it open longer.
    bool wholeExchangeDeadline = false;
    // The session that sends it: null for the process's shared one. A server thread that keeps a
    // session of its own on its context names it here (with that context as completionContext).
    ZMHttpSession* session = nullptr;
    // Plain requests only: reads the reply body in place of the generic JSON parse, on the
    // session's thread, and returns the reply object that the record's code, message and payload
    // come from, or nothing to have the body parsed the usual way. A caller that wants a large
    // reply in a form of its own builds it here from the bytes instead of from a parsed tree.
    std::function<std::optional<nlohmann::ordered_json>(const std::vector<uint8_t>& body)>
        replyParser;
};

// The started exchange; cancel() ends it (the completion then still runs once).
class ZMHttpTask {
  public:
    virtual ~ZMHttpTask() = default;
    virtual void cancel() = 0;
    // Bytes of the request body handed to the connection so far, and the body's whole length
    // (0 for a request without a body). Safe from any thread.
    virtual uint64_t countOfBytesSent() const { return 0; }
    virtual uint64_t countOfBytesExpectedToSend() const { return 0; }
};

class ZMHttpRequest {
  public:
    using json = nlohmann::ordered_json;
    using Bytes = http::Bytes;
    // POST parameters: a dictionary or array (JSON or multipart), or raw bytes. A dictionary whose
    // "brelloUploadData" member holds bytes (json::binary) is sent as a multipart upload.
    using Params = std::variant<std::monostate, json, Bytes>;
    using Headers = http::Headers;
    using ResponseBlock = std::function<void(const ZMResponseInfo&)>;

    // The dictionary member that holds the bytes of a multipart upload.
    static constexpr const char* kUploadDataKey = "brelloUploadData";
    static constexpr const char* kMultipartBoundary = "AaB03x";

    ZMHttpRequest() = delete;

    // Method code 0 is POST; any other value is GET.
    static std::shared_ptr<ZMHttpTask> requestURL(const std::string& url, uint64_t method,
                                                  const Params& params, const Headers& headers,
                                                  const std::optional<std::string>& xService,
                                                  const std::optional<std::string>& xRoute,
                                                  ResponseBlock responseBlock,
                                                  const ZMHttpRequestOptions& options = {});

    // The signed request: `codeSign` goes out as "X-API-SIGN" when not empty.
    static std::shared_ptr<ZMHttpTask> nimRequestURL(
        const std::string& url, uint64_t method, const Params& params, const std::string& codeSign,
        const Headers& headers, const std::optional<std::string>& xService,
        const std::optional<std::string>& xRoute, ResponseBlock responseBlock,
        const ZMHttpRequestOptions& options = {});

    static std::string contentTypeFromExtension(const std::string& extension);

    // Seconds an exchange may stay idle (nothing sent or received) before it fails as timed out.
    static double timeoutInterval(bool signedRequest, uint64_t method, const std::string& url,
                                  const Params& params);
    // Tests shrink every time-out by this factor (1 restores the real durations).
    static void setTimeoutScaleForTesting(double scale);
};
