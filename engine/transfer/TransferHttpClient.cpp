/*
 * Offers three ways to talk to the device, and each reports failure through fields of its result.
 * JSON requests and streamed downloads go through one libsoup session, while file uploads write an
 * HTTP/1.1 request by hand on a fresh socket and have the reply read by ZMHttpReplyParser. Each of
 * them makes the client's own main context the thread default while it runs, which ties the client
 * to the thread that built it. A status such as 404 counts as a successful transport, so callers
 * must look at the status and the body as well.
 */
#include "engine/transfer/TransferHttpClient.h"

#include "http/ZMHttpReplyParser.h"

#include <libsoup/soup.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Also the most that get() hands to its sink in one call.
constexpr size_t kReadPiece = 1024 * 1024;
constexpr size_t kMaxReplyHeadBytes = 64 * 1024;
// Limits each blocking socket operation, not the whole transfer: a long upload goes on as long as
// its bytes keep moving.
constexpr guint kSocketTimeoutSeconds = 60;

// Text that may stand in a request line or a header field: no line ends or NUL.
bool safeFieldText(const std::string& text) {
    // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
    // view would end before it. Empty text is refused too, so an empty header value makes
    // sendFileRange fail with "bad header".
    return !text.empty() && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

void addHeaders(SoupMessage* msg, const TransferHttpClient::Headers& headers) {
    SoupMessageHeaders* request = soup_message_get_request_headers(msg);
    for (const auto& [name, value] : headers) {
        // Replacing means that the last of several pairs with the same name wins. sendFileRange
        // differs: it writes out each pair it is given.
        soup_message_headers_replace(request, name.c_str(), value.c_str());
    }
}

// Makes the client's context the thread default for a scope; declared before the messages and
// streams of the scope, so that they finish under it.
class ContextScope {
  public:
    // GLib keeps thread defaults as a stack, so the push and the pop must happen on the same
    // thread and nest. That is why the scope cannot be copied.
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

// Runs `context` until `stream` has something to read (bytes, its end, an error or a
// cancellation) or `seconds` have gone by; false on the time-out.
bool waitReadable(GPollableInputStream* pollable, GMainContext* context, double seconds,
                  GCancellable* cancellable) {
    bool ready = false;
    bool late = false;
    // The source also fires when `cancellable` is cancelled. That counts as ready, and the
    // caller's next read then reports the cancellation.
    GSourceRef readable(g_pollable_input_stream_create_source(pollable, cancellable));
    g_source_set_callback(readable.get(), G_SOURCE_FUNC(+[](GObject*, gpointer flag) -> gboolean {
                              *static_cast<bool*>(flag) = true;
                              return G_SOURCE_REMOVE;
                          }),
                          &ready, nullptr);
    g_source_attach(readable.get(), context);
    // GLib wants whole milliseconds: 0.25 seconds become 250.
    GSourceRef timer(g_timeout_source_new(static_cast<guint>(seconds * 1000)));
    g_source_set_callback(
        timer.get(),
        +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer.get(), context);
    while (!ready && !late) g_main_context_iteration(context, TRUE);
    // If both sources fire in the same round, the data wins and no time-out is reported.
    return ready;
}

}  // namespace

TransferHttpClient::TransferHttpClient() : context_(g_main_context_new()) {
    // libsoup binds a session to the thread default context it is created under, so the scope has
    // to come first.
    ContextScope scope(context_.get());
    session_ = adoptRef(soup_session_new_with_options("timeout", 60u, "idle-timeout", 30u,
                                                      "max-conns-per-host", 4, nullptr));
}

TransferHttpClient::~TransferHttpClient() {
    ContextScope scope(context_.get());
    if (session_) soup_session_abort(session_.get());
    session_.reset();
    // Runs what the abort and the release left pending, without blocking, while the context is
    // still the thread default.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
}

// Collects the body up to the limit, then parses it. A read error clears transportOk, although the
// status stays filled in; a reply over the limit keeps transportOk and the status but has a
// discarded body and an error text.
TransferHttpClient::Result TransferHttpClient::readJson(SoupMessage* msg, GInputStream* stream,
                                                        GCancellable* cancellable, Result result) {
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
        // Checked before appending, so `text` never grows past the limit. A reply of exactly the
        // limit passes: with a limit of 100 and 90 bytes held, 10 more are taken and 11 are
        // refused.
        if (text.size() + static_cast<size_t>(got) > maxJsonReplyBytes_) {
            result.error = "reply too large";
            result.body = json(json::value_t::discarded);
            return result;
        }
        text.append(buffer.data(), static_cast<size_t>(got));
    }
    // With exceptions off, an empty or malformed reply gives a discarded value and leaves `error`
    // empty, so callers must test the body itself.
    result.body = json::parse(text, nullptr, false);
    return result;
}

TransferHttpClient::Result TransferHttpClient::exchange(
    const std::string& method, const std::string& url, const Headers& headers,
    const std::function<void(SoupMessage*)>& setBody, GCancellable* cancellable) {
    Result result;
    // A default json is null, which is a valid reply; starting from discarded keeps an early
    // return from looking like one.
    result.body = json(json::value_t::discarded);
    ContextScope scope(context_.get());
    GObjectRef<SoupMessage> msg(soup_message_new(method.c_str(), url.c_str()));
    if (!msg) {
        result.error = "bad address";
        return result;
    }
    addHeaders(msg.get(), headers);
    setBody(msg.get());
    GErrorOut error;
    // Returns once the reply's headers are in; the body is still to be read from the stream. No
    // stream means that there was no usable reply, not that the status was bad.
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
    // Text that is not valid UTF-8, such as an odd file name, gets replacement characters here;
    // the default handler would throw.
    std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return exchange(
        method, url, headers,
        [&](SoupMessage* msg) {
            // g_bytes_new copies the text, so the message does not depend on this function's
            // string.
            GBytesRef bytes(g_bytes_new(text.data(), text.size()));
            soup_message_set_request_body_from_bytes(msg, "application/json", bytes.get());
        },
        cancellable);
}

// Validates everything that goes into the request head, connects, sends the head and then the file
// range, and reads the reply. The caller keeps ownership of `fd`.
TransferHttpClient::Result TransferHttpClient::sendFileRange(
    const std::string& method, const std::string& url, int fd, uint64_t offset, uint64_t length,
    const Headers& headers, const std::function<void(uint64_t)>& sent, GCancellable* cancellable) {
    Result result;
    result.body = json(json::value_t::discarded);
    // Also asks the cancellable itself, because a step can fail with another error, or with none,
    // while a cancellation is under way.
    auto fail = [&](GError* error, const char* fallback) {
        result.cancelled = isCancelled(error) || g_cancellable_is_cancelled(cancellable);
        result.error = error ? error->message : fallback;
        return result;
    };
    // The ENCODED flag leaves percent escapes in the path and query alone. Decoded, a "%20" would
    // become a space and split the request line.
    GUriRef uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    // Only plain "http" will do, as the bytes go straight to a socket without TLS. A space in the
    // method would shift the parts of the request line.
    if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "http") != 0 || !g_uri_get_host(uri.get()) ||
        !safeFieldText(method) || method.find(' ') != std::string::npos) {
        return fail(nullptr, "bad address");
    }
    for (const auto& [name, value] : headers) {
        if (!safeFieldText(name) || name.find(':') != std::string::npos || !safeFieldText(value)) {
            return fail(nullptr, "bad header");
        }
    }
    std::string host = g_uri_get_host(uri.get());
    // GLib gives -1 when the address names no port.
    int port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : 80;
    std::string target = g_uri_get_path(uri.get());
    if (target.empty()) target = "/";
    // A path "/a" with the query "b=1" gives "/a?b=1"; a fragment is not sent.
    if (g_uri_get_query(uri.get())) target += std::string("?") + g_uri_get_query(uri.get());

    ContextScope scope(context_.get());
    GObjectRef<GSocketClient> client(g_socket_client_new());
    // The device is on the local network or behind the loopback tunnel: never through a proxy.
    g_socket_client_set_enable_proxy(client.get(), FALSE);
    g_socket_client_set_timeout(client.get(), kSocketTimeoutSeconds);
    GObjectRef<GSocketConnectable> address(
        g_network_address_new(host.c_str(), static_cast<guint16>(port)));
    GErrorOut error;
    GObjectRef<GSocketConnection> connection(
        g_socket_client_connect(client.get(), address.get(), cancellable, error.out()));
    if (!connection) return fail(error.get(), "cannot connect");
    // Without this, a short last piece could wait for the peer's acknowledgement of earlier data.
    // A failure is ignored, since it costs only speed.
    g_socket_set_option(g_socket_connection_get_socket(connection.get()), IPPROTO_TCP, TCP_NODELAY,
                        1, nullptr);
    // Both streams belong to the connection and are valid only while it is held.
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));

    // GUri returns an IPv6 host without its brackets, but the Host field needs them to tell the
    // address from the port: "::1" with port 8080 becomes "[::1]:8080".
    bool hostIsIpv6 = host.find(':') != std::string::npos;
    // Content-Length promises the whole range before any of the file is read, so the loop below
    // must deliver exactly that many bytes or give up the connection.
    std::string head =
        method + " " + target + " HTTP/1.1\r\nHost: " + (hostIsIpv6 ? "[" + host + "]" : host) +
        ":" + std::to_string(port) +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
        "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    bool written =
        g_output_stream_write_all(out, head.data(), head.size(), nullptr, cancellable, error.out());
    uint64_t done = 0;
    if (written) {
        // A small range gets a small buffer, and a length of 0 skips the loop. With full reads,
        // 2.5 MiB go out as 1, 1 and 0.5 MiB.
        std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(length, kSendPieceBytes)));
        while (done < length) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
            // pread takes its own position and leaves that of `fd` untouched. A short read is
            // fine: `done` grows by what was read and the next round continues there.
            ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            // End of file before `length` means the file is shorter than the range asked for. The
            // announced length can no longer be met, so the request is abandoned without reading a
            // reply.
            if (got <= 0) {
                result.localReadFailed = true;
                return fail(nullptr, got == 0 ? "the file ended early" : "cannot read the file");
            }
            if (!g_output_stream_write_all(out, buffer.data(), static_cast<size_t>(got), nullptr,
                                           cancellable, error.out())) {
                // Leaves the loop without returning, because the device may have sent its refusal
                // before it stopped reading.
                written = false;
                break;
            }
            done += static_cast<uint64_t>(got);
            // Counts from the start of this range, not of the file, and means written to the
            // socket, not confirmed by the device.
            if (sent) sent(done);
        }
    }
    if (!written && (isCancelled(error.get()) || g_cancellable_is_cancelled(cancellable))) {
        return fail(error.get(), "cancelled");
    }
    // A server may answer before it has taken the whole body (a refusal): read what it said.
    Result reply = readRawReply(in, cancellable);
    // With neither a reply nor a full body, the write error is reported, as it came first. A reply
    // that did arrive is returned even if the body was cut short.
    if (!reply.transportOk && !written) return fail(error.get(), "the connection broke off");
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return reply;
}

// Feeds the parser until it has a whole reply, fails or the connection closes. transportOk stays
// false on each early return, so the caller can tell a missing reply from a refusal.
TransferHttpClient::Result TransferHttpClient::readRawReply(GInputStream* input,
                                                            GCancellable* cancellable) {
    Result result;
    result.body = json(json::value_t::discarded);
    ZMHttpReplyParser reply(false, maxJsonReplyBytes_, kMaxReplyHeadBytes);
    std::vector<uint8_t> buffer(64 * 1024);
    while (!reply.done() && !reply.failed()) {
        GErrorOut error;
        gssize got =
            g_input_stream_read(input, buffer.data(), buffer.size(), cancellable, error.out());
        if (got < 0) {
            result.cancelled = isCancelled(error.get());
            result.error = error ? error.get()->message : "read failed";
            return result;
        }
        if (got == 0) {
            if (!reply.started()) {
                result.error = "no reply";
                return result;
            }
            // The parser decides whether the close ends the reply or cuts it off; a failure is
            // handled below.
            reply.finishAtClose();
            break;
        }
        // The connection closes after this reply: what may follow it is not read.
        reply.feed(buffer.data(), static_cast<size_t>(got));
    }
    if (reply.failed()) {
        switch (reply.failure()) {
            // The status is known by then, so this counts as a reply, just as in readJson; the
            // other failures leave transportOk false.
            case ZMHttpReplyParser::Failure::BodyTooLarge:
                result.transportOk = true;
                result.status = reply.status();
                result.error = "reply too large";
                break;
            case ZMHttpReplyParser::Failure::HeadTooLarge:
                result.error = "reply header too large";
                break;
            case ZMHttpReplyParser::Failure::Truncated:
                result.error = "the reply broke off";
                break;
            default:
                result.error = "unreadable reply";
                break;
        }
        return result;
    }
    result.transportOk = true;
    result.status = reply.status();
    const auto& body = reply.body();
    result.body = json::parse(body.begin(), body.end(), nullptr, false);
    return result;
}

// `onHeaders` runs for any status, so it is the place to keep an error page from reaching the
// sink. Only `complete` tells that the whole body was handed over.
TransferHttpClient::Streamed TransferHttpClient::get(
    const std::string& url, const Headers& headers,
    const std::function<bool(SoupMessage*)>& onHeaders,
    const std::function<bool(const char*, size_t)>& sink, GCancellable* cancellable,
    const std::function<void()>& quiet) {
    Streamed result;
    ContextScope scope(context_.get());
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
    if (!onHeaders(msg.get())) {
        result.stoppedBySink = true;
        g_input_stream_close(stream.get(), nullptr, nullptr);
        return result;
    }
    std::vector<char> buffer(kReadPiece);
    // Polling is used only if the caller wants `quiet` and the stream supports it. Otherwise the
    // reads block and `quiet` is never called.
    GPollableInputStream* pollable =
        quiet && G_IS_POLLABLE_INPUT_STREAM(stream.get()) &&
                g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream.get()))
            ? G_POLLABLE_INPUT_STREAM(stream.get())
            : nullptr;
    for (;;) {
        GErrorOut readError;
        gssize got = 0;
        if (pollable) {
            got = g_pollable_input_stream_read_nonblocking(pollable, buffer.data(), buffer.size(),
                                                           cancellable, readError.out());
            // Would-block is no failure, only an empty stream. Each wait that runs out calls
            // `quiet` once before trying again, so a second of silence gives about four calls.
            if (got < 0 && g_error_matches(readError.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
                if (!waitReadable(pollable, context_.get(), kQuietSeconds, cancellable)) quiet();
                continue;
            }
        } else {
            got = g_input_stream_read(stream.get(), buffer.data(), buffer.size(), cancellable,
                                      readError.out());
        }
        if (got < 0) {
            // Takes back the transportOk set when the headers came. Pieces already given to the
            // sink stay with it.
            result.transportOk = false;
            result.cancelled = isCancelled(readError.get());
            result.error = readError ? readError.get()->message : "read failed";
            break;
        }
        if (got == 0) {
            result.complete = true;
            break;
        }
        // A sink that stops on the very last piece still leaves `complete` false, since the end
        // was not read.
        if (!sink(buffer.data(), static_cast<size_t>(got))) {
            result.stoppedBySink = true;
            break;
        }
    }
    g_input_stream_close(stream.get(), nullptr, nullptr);
    return result;
}
