/*
 * Runs two loopback servers for page loads that go wrong, both served by GLib's main context.
 * BrokenOffServer reads a request head in pieces, sends part of a page, and keeps the stream in
 * its shared State until hangUp() resets it. SilentServer just holds on to what it accepts. Each
 * listens from its constructor, and a port() of 0 means that listening failed.
 */
#include "support/ui/LoopbackFailures.h"

#include <sys/socket.h>

#include <string>

namespace testing_support {

namespace {

GObjectRef<GSocketAddress> anyLoopbackPort() {
    GObjectRef<GInetAddress> loopback = adoptRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    return adoptRef(g_inet_socket_address_new(loopback.get(), 0));
}

// One connection: its request head as read so far. The browser may also open connections it
// sends nothing on, so nothing here waits for a read.
struct Connection {
    // Weak, because a read can still be pending when the server is destroyed; its callback then
    // finds no state and drops the connection.
    std::weak_ptr<BrokenOffServer::State> state;
    GObjectRef<GSocketConnection> stream;
    std::string head;
    // Lives in the heap object because the asynchronous read fills it after readMore() has
    // returned.
    char buffer[1024];
};

void answerPartly(std::unique_ptr<Connection> connection,
                  const std::shared_ptr<BrokenOffServer::State>& state) {
    // Enough of a body that the browser stops sniffing its type and shows it.
    const std::string partial =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n"
        "Connection: close\r\n\r\n<!doctype html><html><body><p>The start of a page</p>" +
        std::string(8192, ' ');
    // The 100000 bytes promised are far more than the 8 KB or so sent, so the browser goes on
    // waiting for the rest. The write blocks the main context's thread, which is another reason to
    // keep the part small.
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection->stream.get()));
    g_output_stream_write_all(out, partial.data(), partial.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
    // Keeps the stream open after the Connection is gone; dropping the last reference would close
    // it early.
    state->answered.push_back(std::move(connection->stream));
}

// Takes ownership of the connection: the pointer travels through the pending read and the callback
// puts it back into a unique_ptr.
void readMore(Connection* connection) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection->stream.get()));
    g_input_stream_read_async(
        in, connection->buffer, sizeof connection->buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
            const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
            auto state = connection->state.lock();
            // Zero is the end of the stream and a negative count is an error; either way the
            // connection is let go without an answer.
            if (n <= 0 || !state) return;
            connection->head.append(connection->buffer, static_cast<size_t>(n));
            // The whole head is searched, so a blank line split between two reads is found. With
            // "GET / HTTP/1.1\r\n" first and "Host: a\r\n\r\n" next, the first read asks for more
            // and the second leads to the answer.
            if (connection->head.find("\r\n\r\n") == std::string::npos) {
                readMore(connection.release());
                return;
            }
            answerPartly(std::move(connection), state);
        },
        connection);
}

// Listens on a free loopback port; the port, or 0 when it could not.
uint16_t listenOnLoopback(GSocketService* service) {
    GObjectRef<GSocketAddress> any = anyLoopbackPort();
    GSocketAddress* bound = nullptr;
    uint16_t port = 0;
    // The address asks for port 0, so the port chosen is known only from the bound address, which
    // the caller owns.
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), any.get(), G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr)) {
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
    }
    return port;
}

void stopListening(GSocketService* service) {
    // Stopping only ends the accepting; the listening socket stays open until the listener is
    // closed.
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
}

}  // namespace

SilentServer::SilentServer() : service_(adoptRef(g_socket_service_new())) {
    port_ = listenOnLoopback(service_.get());
    g_signal_connect(service_.get(), "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                                    gpointer self) -> gboolean {
                         // The service drops its own reference after the signal, which would close
                         // the connection, so one is kept here.
                         static_cast<SilentServer*>(self)->held_.push_back(retainRef(connection));
                         return TRUE;
                     }),
                     this);
    g_socket_service_start(service_.get());
}

SilentServer::~SilentServer() {
    // The handler holds a raw pointer to this object, so it is disconnected before the members go.
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    stopListening(service_.get());
}

BrokenOffServer::BrokenOffServer() : service_(adoptRef(g_socket_service_new())) {
    port_ = listenOnLoopback(service_.get());
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(&BrokenOffServer::onIncoming), this);
    g_socket_service_start(service_.get());
}

BrokenOffServer::~BrokenOffServer() {
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    stopListening(service_.get());
    // Comes after listening has ended, so no new connection is accepted while the answered ones
    // are reset.
    hangUp();
}

void BrokenOffServer::hangUp() {
    for (auto& connection : state_->answered) {
        GSocket* socket = g_socket_connection_get_socket(connection.get());
        // Lingering for zero seconds makes the close send a reset instead of an orderly end, so it
        // must be set before the stream is closed.
        const struct linger reset = {1, 0};
        setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }
    // A later call then resets just the connections answered since this one.
    state_->answered.clear();
}

gboolean BrokenOffServer::onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer data) {
    auto* self = static_cast<BrokenOffServer*>(data);
    readMore(new Connection{self->state_, retainRef(connection), {}, {}});
    return TRUE;
}

}  // namespace testing_support
