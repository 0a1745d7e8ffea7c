// The transfer workers' HTTP client: blocking requests made on the worker's own thread (with a
// main context of its own), cancellable from any thread through the job's GCancellable.
#pragma once

#include "platform/GObjectRef.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;
typedef struct _GCancellable GCancellable;
typedef struct _GInputStream GInputStream;

class TransferHttpClient {
  public:
    using json = nlohmann::ordered_json;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // The largest JSON reply read from the device.
    static constexpr size_t kMaxJsonReplyBytes = 1024 * 1024;

    struct Result {
        bool transportOk = false;  // a reply arrived (any status)
        bool cancelled = false;
        unsigned status = 0;
        bool localReadFailed = false;  // the body's file could not be read to its end
        std::string error;             // why there was no reply
        json body;                     // a parsed JSON reply; discarded when none
    };

    // Makes the session on the calling thread; use it only there.
    TransferHttpClient();
    ~TransferHttpClient();
    TransferHttpClient(const TransferHttpClient&) = delete;
    TransferHttpClient& operator=(const TransferHttpClient&) = delete;

    // Replies larger than this are dropped (kMaxJsonReplyBytes unless changed).
    void setMaxJsonReplyBytes(size_t bytes) { maxJsonReplyBytes_ = bytes; }

    // A JSON request (POST or PUT with `body`), answered with a bounded JSON reply.
    Result requestJson(const std::string& method, const std::string& url, const json& body,
                       const Headers& headers, GCancellable* cancellable);
    // A request to an "http://" address whose body is `length` bytes of the open file `fd` from
    // `offset` on, on a connection of its own that closes after the reply. The body goes to the
    // socket in kSendPieceBytes pieces: libsoup copies a body stream 8 KiB at a time, a system
    // call pair for every 8 KiB, which made uploads cost more than the bytes themselves.
    // `sent` (optional) hears the body bytes written so far after each piece. A body that
    // cannot be read locally fails with `localReadFailed`.
    static constexpr size_t kSendPieceBytes = 1024 * 1024;
    Result sendFileRange(const std::string& method, const std::string& url, int fd, uint64_t offset,
                         uint64_t length, const Headers& headers,
                         const std::function<void(uint64_t sent)>& sent, GCancellable* cancellable);

    // A GET whose reply body is handed to `sink` piece by piece; `onHeaders` sees the status
    // and the response headers first and may refuse the body (return false). The sink returns
    // false to stop (its reason is its own to keep). `quiet` (optional) is called whenever no
    // byte has come for kQuietSeconds, and again after each further such wait.
    static constexpr double kQuietSeconds = 0.25;
    struct Streamed {
        bool transportOk = false;
        bool cancelled = false;
        bool stoppedBySink = false;
        bool complete = false;  // the body ended where the server said it would
        unsigned status = 0;
        std::string error;
    };
    Streamed get(const std::string& url, const Headers& headers,
                 const std::function<bool(SoupMessage* msg)>& onHeaders,
                 const std::function<bool(const char* data, size_t size)>& sink,
                 GCancellable* cancellable, const std::function<void()>& quiet = {});

  private:
    // Sends a request (its body set by `setBody`) and reads the JSON reply.
    Result exchange(const std::string& method, const std::string& url, const Headers& headers,
                    const std::function<void(SoupMessage*)>& setBody, GCancellable* cancellable);
    Result readJson(SoupMessage* msg, GInputStream* stream, GCancellable* cancellable,
                    Result result);
    // Reads the reply of a request sent by sendFileRange.
    Result readRawReply(GInputStream* input, GCancellable* cancellable);
    GMainContextRef context_;
    size_t maxJsonReplyBytes_ = kMaxJsonReplyBytes;
    GObjectRef<SoupSession> session_;
};
