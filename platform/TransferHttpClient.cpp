/*
 * Runs blocking HTTP requests over one libsoup session that lives on a main context of its own.
 * Requests with a JSON reply go through exchange, which sends the message and passes the reply
 * stream to readJson; get hands the body to a sink piece by piece instead. Both make the private
 * context the thread default before they create a message. A result keeps transport and HTTP
 * apart: an error status such as 404 still has transportOk set, and the caller must look at the
 * status itself.
 */
#include "platform/TransferHttpClient.h"

#include <libsoup/soup.h>

#include <vector>

namespace {

// The most a sink is given in one call.
constexpr size_t kReadPiece = 1024 * 1024;

void addHeaders(SoupMessage* msg, const TransferHttpClient::Headers& headers) {
    SoupMessageHeaders* request = soup_message_get_request_headers(msg);
    for (const auto& [name, value] : headers) {
        // Replacing rather than appending means that a name listed twice is sent once, with its
        // last value.
        soup_message_headers_replace(request, name.c_str(), value.c_str());
    }
}

// Makes the client's context the thread default for a scope; declared before the messages and
// streams of the scope, so that they finish under it.
class ContextScope {
  public:
    // Push and pop must happen on the same thread and nest strictly, which a scope object gives on
    // every return path.
    explicit ContextScope(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ContextScope() { g_main_context_pop_thread_default(context_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    GMainContext* context_;
};

bool isCancelled(const GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

TransferHttpClient::TransferHttpClient() : context_(g_main_context_new()) {
    // The session is created while the private context is the thread default, so its work is
    // attached there and not to the program's main loop.
    g_main_context_push_thread_default(context_);
    // These values pass through C varargs, so their types must match the properties: unsigned for
    // the two timeouts, plain int for the connection limit.
    session_ = adoptRef(soup_session_new_with_options("timeout", 60u, "idle-timeout", 30u,
                                                      "max-conns-per-host", 4, nullptr));
    g_main_context_pop_thread_default(context_);
}

TransferHttpClient::~TransferHttpClient() {
    // The order matters: abort the session, drop it, then run whatever is ready on the context so
    // that pending clean-up finishes before the context is released. FALSE keeps the loop from
    // blocking; it ends once nothing is ready.
    g_main_context_push_thread_default(context_);
    if (session_) soup_session_abort(session_.get());
    session_.reset();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

TransferHttpClient::Result TransferHttpClient::readJson(SoupMessage* msg, GInputStream* stream,
                                                        GCancellable* cancellable, Result result) {
    // The headers have arrived by now, so the transport counts as working until a read fails.
    result.transportOk = true;
    result.status = soup_message_get_status(msg);
    std::string text;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        GErrorOut error;
        gssize got =
            g_input_stream_read(stream, buffer.data(), buffer.size(), cancellable, error.out());
        if (got < 0) {
            result.transportOk = false;
            result.cancelled = isCancelled(error.get());
            result.error = error ? error.get()->message : "read failed";
            return result;
        }
        if (got == 0) break;
        // Tested before appending, so the text never grows past the limit: with a limit of 100, 90
        // bytes held and 20 more read, the reply is refused. transportOk stays true, and the error
        // text and discarded body tell of the refusal.
        if (text.size() + static_cast<size_t>(got) > maxJsonReplyBytes_) {
            result.error = "reply too large";
            result.body = json(json::value_t::discarded);
            return result;
        }
        text.append(buffer.data(), static_cast<size_t>(got));
    }
    // With exceptions off, an empty or malformed reply gives a discarded value instead of
    // throwing, and sets no error text; callers have to check the body.
    result.body = json::parse(text, nullptr, false);
    return result;
}

TransferHttpClient::Result TransferHttpClient::exchange(
    const std::string& method, const std::string& url, const Headers& headers,
    const std::function<void(SoupMessage*)>& setBody, GCancellable* cancellable) {
    Result result;
    // Early returns keep this discarded value, which differs from a reply that is the JSON value
    // null.
    result.body = json(json::value_t::discarded);
    ContextScope scope(context_);
    GObjectRef<SoupMessage> msg(soup_message_new(method.c_str(), url.c_str()));
    if (!msg) {
        result.error = "bad address";
        return result;
    }
    addHeaders(msg.get(), headers);
    setBody(msg.get());
    GErrorOut error;
    GObjectRef<GInputStream> stream(
        soup_session_send(session_.get(), msg.get(), cancellable, error.out()));
    if (!stream) {
        result.cancelled = isCancelled(error.get());
        result.error = error ? error.get()->message : "no reply";
        return result;
    }
    return readJson(msg.get(), stream.get(), cancellable, std::move(result));
}

TransferHttpClient::Result TransferHttpClient::requestJson(const std::string& method,
                                                           const std::string& url, const json& body,
                                                           const Headers& headers,
                                                           GCancellable* cancellable) {
    // Invalid UTF-8 in a string is replaced, where dump would otherwise throw.
    std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return exchange(
        method, url, headers,
        [&](SoupMessage* msg) {
            // g_bytes_new copies the text. Capturing by reference is fine because exchange calls
            // this before it returns.
            GBytesRef bytes(g_bytes_new(text.data(), text.size()));
            soup_message_set_request_body_from_bytes(msg, "application/json", bytes.get());
        },
        cancellable);
}

TransferHttpClient::Result TransferHttpClient::sendStream(const std::string& method,
                                                          const std::string& url,
                                                          GInputStream* input, uint64_t length,
                                                          const Headers& headers,
                                                          GCancellable* cancellable) {
    return exchange(
        method, url, headers,
        [&](SoupMessage* msg) {
            // The input is read while the request is being sent, so a large upload need not fit in
            // memory; `length` announces its size.
            soup_message_set_request_body(msg, "application/octet-stream", input,
                                          static_cast<gssize>(length));
        },
        cancellable);
}

TransferHttpClient::Streamed TransferHttpClient::get(
    const std::string& url, const Headers& headers,
    const std::function<bool(SoupMessage*)>& onHeaders,
    const std::function<bool(const char*, size_t)>& sink, GCancellable* cancellable) {
    Streamed result;
    ContextScope scope(context_);
    GObjectRef<SoupMessage> msg(soup_message_new("GET", url.c_str()));
    if (!msg) {
        result.error = "bad address";
        return result;
    }
    addHeaders(msg.get(), headers);
    GErrorOut error;
    GObjectRef<GInputStream> stream(
        soup_session_send(session_.get(), msg.get(), cancellable, error.out()));
    if (!stream) {
        result.cancelled = isCancelled(error.get());
        result.error = error ? error.get()->message : "no reply";
        return result;
    }
    result.transportOk = true;
    result.status = soup_message_get_status(msg.get());
    // Called whatever the status, so refusing the body of an error page is up to the callback. A
    // refusal leaves transportOk true and the body unread.
    if (!onHeaders(msg.get())) {
        result.stoppedBySink = true;
        g_input_stream_close(stream.get(), nullptr, nullptr);
        return result;
    }
    std::vector<char> buffer(kReadPiece);
    for (;;) {
        GErrorOut readError;
        gssize got = g_input_stream_read(stream.get(), buffer.data(), buffer.size(), cancellable,
                                         readError.out());
        if (got < 0) {
            result.transportOk = false;
            result.cancelled = isCancelled(readError.get());
            result.error = readError ? readError.get()->message : "read failed";
            break;
        }
        if (got == 0) {
            // Set at the end of the stream and nowhere else. After a sink's refusal transportOk is
            // still true, so this is the field that tells a whole body from a partial one.
            result.complete = true;
            break;
        }
        // Pieces come in whatever size the read gave, and those delivered before a later failure
        // are not taken back.
        if (!sink(buffer.data(), static_cast<size_t>(got))) {
            result.stoppedBySink = true;
            break;
        }
    }
    // Closed without the cancellable, so that a cancelled transfer can still close its stream.
    g_input_stream_close(stream.get(), nullptr, nullptr);
    return result;
}
