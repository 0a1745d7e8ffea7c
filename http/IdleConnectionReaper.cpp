#include "http/IdleConnectionReaper.h"

#include <libsoup/soup.h>

#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace {

// Ahead of the server's reads (which run at the default priority): when the peer of an idle
// connection closes, the reaper must see it before the server reads the end of the stream,
// because from then on the server holds no request through which the connection could be taken
// back.
constexpr int kIdlePriority = G_PRIORITY_DEFAULT - 1;

// What the socket of a connection between two requests holds.
enum class Peek { Nothing, Data, Gone };

// libsoup 3.1.2 to 3.3 keep a reference to every socket their listener accepts and never give
// it back: the socket object (not its descriptor) outlives its connection for good. The registry
// takes that reference over and drops it with the connection.
bool listenerKeepsAcceptedSockets() {
    unsigned minor = soup_get_minor_version();
    return soup_get_major_version() == 3 &&
           ((minor == 1 && soup_get_micro_version() >= 2) || minor == 2 || minor == 3);
}

Peek peek(GSocket* socket) {
    char byte;
    ssize_t peeked;
    do {
        peeked = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (peeked < 0 && errno == EINTR);
    if (peeked > 0) return Peek::Data;
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Peek::Nothing;
    return Peek::Gone;  // end of stream, or reset
}

}  // namespace

IdleConnectionReaper::IdleConnectionReaper(SoupServer* server)
    : server_(server), takesOverSockets_(listenerKeepsAcceptedSockets()) {
    handlers_[0] = g_signal_connect(server, "request-started", G_CALLBACK(onRequestStarted), this);
    handlers_[1] = g_signal_connect(server, "request-finished", G_CALLBACK(onRequestEnded), this);
    handlers_[2] = g_signal_connect(server, "request-aborted", G_CALLBACK(onRequestEnded), this);
}

IdleConnectionReaper::~IdleConnectionReaper() {
    for (unsigned long handler : handlers_) g_signal_handler_disconnect(server_, handler);
    while (!connections_.empty()) forget(connections_.begin()->second.get());
}

void IdleConnectionReaper::onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer self) {
    static_cast<IdleConnectionReaper*>(self)->requestStarted(msg);
}

void IdleConnectionReaper::onRequestEnded(SoupServer*, SoupServerMessage* msg, gpointer self) {
    static_cast<IdleConnectionReaper*>(self)->requestEnded(msg);
}

// The server closed the connection itself, or handed it to someone else: none of ours any more.
void IdleConnectionReaper::onDisconnected(SoupServerMessage*, gpointer connection) {
    auto* c = static_cast<Connection*>(connection);
    c->owner->forget(c);
}

int IdleConnectionReaper::onSocketEvent(GSocket*, unsigned, gpointer connection) {
    auto* c = static_cast<Connection*>(connection);
    c->owner->socketEvent(c);  // may replace or destroy the source we run in
    return G_SOURCE_CONTINUE;
}

void IdleConnectionReaper::requestStarted(SoupServerMessage* msg) {
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket) return;
    auto& slot = connections_[socket];
    if (!slot) {
        slot = std::make_unique<Connection>();
        slot->owner = this;
        // The first request of a connection starts as the server accepts it.
        slot->socket = takesOverSockets_ ? adoptRef(socket) : retainRef(socket);
        // Taking a connection back reads its addresses, which the peer's address no longer
        // has once the peer has reset it (libsoup then warns on every reaped connection): ask
        // now, while it is connected, so that the connection keeps them.
        soup_server_message_get_local_address(msg);
        soup_server_message_get_remote_address(msg);
    }
    Connection* connection = slot.get();
    watch(connection, Watch::None);  // busy again
    if (connection->message.get() == msg) return;
    if (connection->message) {
        g_signal_handler_disconnect(connection->message.get(), connection->disconnectedHandler);
    }
    connection->message = retainRef(msg);
    connection->disconnectedHandler =
        g_signal_connect(msg, "disconnected", G_CALLBACK(onDisconnected), connection);
}

void IdleConnectionReaper::requestEnded(SoupServerMessage* msg) {
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket) return;
    auto found = connections_.find(socket);
    if (found == connections_.end() || found->second->message.get() != msg) return;
    // Nobody reads the bodies of an ended request: the registry keeps only the message itself,
    // for as long as its connection stays open.
    soup_message_body_truncate(soup_server_message_get_request_body(msg));
    soup_message_body_truncate(soup_server_message_get_response_body(msg));
    // When the server keeps the connection, it waits for the next request now; otherwise it
    // disconnects it right after this, and the registry forgets it.
    watch(found->second.get(), Watch::Idle);
}

void IdleConnectionReaper::watch(Connection* connection, Watch how) {
    connection->source.reset();
    connection->watch = how;
    if (how == Watch::None) return;
    GSourceRef source(
        g_socket_create_source(connection->socket.get(),
                               static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr));
    // Bytes of a new request are the server's to read: once they arrive the reaper steps behind
    // the server's reads.
    g_source_set_priority(source.get(), how == Watch::Idle ? kIdlePriority : G_PRIORITY_LOW);
    g_source_set_callback(source.get(),
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(onSocketEvent)),
                          connection, nullptr);
    g_source_attach(source.get(), g_main_context_get_thread_default());
    connection->source = std::move(source);
}

void IdleConnectionReaper::socketEvent(Connection* connection) {
    if (g_socket_is_closed(connection->socket.get())) {
        forget(connection);
        return;
    }
    Peek seen = peek(connection->socket.get());
    if (seen == Peek::Nothing) return;
    if (connection->watch == Watch::Idle) {
        if (seen == Peek::Data) {
            watch(connection, Watch::Arriving);  // the server reads it and starts a request
        } else {
            reap(connection);
        }
        return;
    }
    // Arriving: the bytes did not start a request (a TLS record without data, for one) and the
    // server has already read the end of the stream, so it holds no request to take the
    // connection back through. Its socket, at least, is closed.
    if (seen == Peek::Gone) {
        GObjectRef<GSocket> socket = retainRef(connection->socket.get());
        forget(connection);
        ++reaped_;
        g_socket_close(socket.get(), nullptr);
    }
}

void IdleConnectionReaper::reap(Connection* connection) {
    GObjectRef<SoupServerMessage> msg = retainRef(connection->message.get());
    GObjectRef<GSocket> socket = retainRef(connection->socket.get());
    forget(connection);  // before the server reports the disconnection to the message
    ++reaped_;
    // The server drops the connection from its list and frees it; the stream it hands over is
    // ours to close.
    GObjectRef<GIOStream> stream(adoptRef(soup_server_message_steal_connection(msg.get())));
    if (stream) {
        g_io_stream_close(stream.get(), nullptr, nullptr);
    } else {
        g_socket_close(socket.get(), nullptr);
    }
}

void IdleConnectionReaper::forget(Connection* connection) {
    auto found = connections_.find(connection->socket.get());
    if (found == connections_.end()) return;
    std::unique_ptr<Connection> held = std::move(found->second);
    connections_.erase(found);
    held->source.reset();
    if (held->message) {
        g_signal_handler_disconnect(held->message.get(), held->disconnectedHandler);
    }
}
