/*
 * Answers requests of a libsoup server, either through the server's own response or by taking the
 * connection away from it. The second path is a chain of asynchronous steps: the header text is
 * written, refusalWritten shuts the sending side, then drainNext and drained alternate until the
 * client stops, a read fails or the byte limit is reached. One heap-allocated Refusal travels
 * along as the callback data. Each callback takes it back into a unique_ptr, so an early return
 * ends the refusal and closes its connection. A set per thread lets cancelRefusals reach those
 * still under way.
 */
#include "platform/HttpServerReplies.h"

#include "platform/GObjectRef.h"

#include <libsoup/soup.h>

#include <memory>
#include <set>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Refusal before the body: write the status line on the taken connection, shut our side, drain
// what the client still sends (bounded in bytes and by the socket's time-out), then close.

constexpr gsize kDrainLimit = 1 << 20;
constexpr guint kDrainTimeoutSeconds = 2;
constexpr gsize kDrainBlock = 16 * 1024;

struct Refusal;

// The refusals still writing or draining on this thread (a server thread), so that stopping the
// server can end them instead of leaving their connections open on a loop that no longer runs.
std::set<Refusal*>& liveRefusals() {
    thread_local std::set<Refusal*> live;
    return live;
}

struct Refusal {
    GObjectRef<GIOStream> stream;
    GObjectRef<GSocket> socket;
    GObjectRef<GCancellable> cancellable = adoptRef(g_cancellable_new());
    // Must stay alive and unchanged until the write has ended, because the asynchronous write
    // reads straight from this buffer.
    std::string text;
    gsize drained = 0;

    Refusal() { liveRefusals().insert(this); }
    ~Refusal() {
        liveRefusals().erase(this);
        if (stream) g_io_stream_close(stream.get(), nullptr, nullptr);
    }
};

void drainNext(Refusal* refusal);

void drained(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Refusal> refusal(static_cast<Refusal*>(data));
    GBytesRef bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr));
    // A failed or cancelled read gives no bytes and so counts as size 0, like the end of the
    // stream.
    gsize size = bytes ? g_bytes_get_size(bytes.get()) : 0;
    refusal->drained += size;
    // With full blocks of 16 KiB the 1 MiB limit is reached after 64 reads.
    if (size == 0 || refusal->drained >= kDrainLimit) return;
    drainNext(refusal.release());
}

void drainNext(Refusal* refusal) {
    g_input_stream_read_bytes_async(g_io_stream_get_input_stream(refusal->stream.get()),
                                    kDrainBlock, G_PRIORITY_DEFAULT, refusal->cancellable.get(),
                                    drained, refusal);
}

void refusalWritten(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Refusal> refusal(static_cast<Refusal*>(data));
    gboolean ok =
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    if (!ok || !refusal->socket) return;
    g_socket_shutdown(refusal->socket.get(), FALSE, TRUE, nullptr);
    // The time-out applies to each read, not to the whole drain: a silent client makes the pending
    // read fail, and drained then closes the connection.
    g_socket_set_timeout(refusal->socket.get(), kDrainTimeoutSeconds);
    drainNext(refusal.release());
}

}  // namespace

void HttpServerReplies::rejectBeforeBody(SoupServerMessage* msg, unsigned status,
                                         const Headers& extraHeaders) {
    auto refusal = std::make_unique<Refusal>();
    // Holds its own reference, as the socket is still needed after the message has given up its
    // connection.
    refusal->socket = retainRef(soup_server_message_get_socket(msg));
    const char* version =
        soup_server_message_get_http_version(msg) == SOUP_HTTP_1_0 ? "HTTP/1.0" : "HTTP/1.1";
    refusal->text = std::string(version) + " " + std::to_string(status) + " " +
                    soup_status_get_phrase(status) + "\r\n";
    for (const auto& [name, value] : extraHeaders) refusal->text += name + ": " + value + "\r\n";
    refusal->text += "Content-Length: 0\r\nConnection: close\r\n\r\n";

    refusal->stream = adoptRef(soup_server_message_steal_connection(msg));
    if (!refusal->stream) return;
    // From here the callback data owns the refusal, until refusalWritten takes it back.
    Refusal* raw = refusal.release();
    g_output_stream_write_all_async(g_io_stream_get_output_stream(raw->stream.get()),
                                    raw->text.data(), raw->text.size(), G_PRIORITY_DEFAULT,
                                    raw->cancellable.get(), refusalWritten, raw);
}

void HttpServerReplies::cancelRefusals() {
    // Walks a copy, so that a refusal removing itself from the live set cannot invalidate the
    // iterator.
    for (Refusal* refusal : std::set<Refusal*>(liveRefusals())) {
        g_cancellable_cancel(refusal->cancellable.get());
    }
}

void HttpServerReplies::replyWithData(SoupServerMessage* msg, unsigned status,
                                      const std::string& contentType, std::vector<uint8_t> body) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(response, "Content-Type", contentType.c_str());
    // The vector moves to the heap so that the GBytes can point into it; the free function deletes
    // it with the last reference to the bytes.
    auto* held = new std::vector<uint8_t>(std::move(body));
    GBytesRef bytes(g_bytes_new_with_free_func(
        held->data(), held->size(),
        [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, held));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes.get());
}

void HttpServerReplies::replyWithStatus(SoupServerMessage* msg, unsigned status) {
    soup_server_message_set_status(msg, status, nullptr);
}
