/*
 * Follows each connection through the messages that run on it. A started request finds or creates
 * the registry entry, ends its idle watch and adds the message; a weak reference reports the
 * message's end, and when the last one has gone a socket source is attached to the thread's main
 * context. That source peeks at the socket to tell a waiting request from a departed peer. Entries
 * leave the registry through forget, which also undoes the callbacks that carry the entry's raw
 * pointer.
 */
#include "platform/IdleConnectionReaper.h"

#include <libsoup/soup.h>

#include <sys/socket.h>

#include <cerrno>

IdleConnectionReaper::IdleConnectionReaper(SoupServer* server) : server_(server) {
    requestStartedHandler_ =
        g_signal_connect(server, "request-started", G_CALLBACK(onRequestStarted), this);
}

IdleConnectionReaper::~IdleConnectionReaper() {
    // No new entry may arrive while the registry is being emptied, since entries point back to
    // this object.
    g_signal_handler_disconnect(server_, requestStartedHandler_);
    while (!connections_.empty()) forget(connections_.begin()->second.get(), false);
}

void IdleConnectionReaper::onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer self) {
    static_cast<IdleConnectionReaper*>(self)->requestStarted(msg);
}

void IdleConnectionReaper::requestStarted(SoupServerMessage* msg) {
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket) return;
    // An unknown socket gets an empty slot, filled below. The entry's reference on the socket
    // keeps its address, the key, from being reused while it is registered.
    auto& slot = connections_[socket];
    if (!slot) {
        slot = std::make_unique<Connection>();
        slot->owner = this;
        slot->socket = retainRef(socket);
    }
    Connection* connection = slot.get();
    connection->idleWatch.reset();  // busy again
    // A message already known has its weak reference and handler; adding them again would call
    // back twice.
    if (!connection->messages.insert(msg).second) return;
    g_object_weak_ref(G_OBJECT(msg), onMessageGone, connection);
    g_signal_connect(msg, "disconnected", G_CALLBACK(onDisconnected), connection);
}

void IdleConnectionReaper::onMessageGone(gpointer connection, GObject* msg) {
    auto* c = static_cast<Connection*>(connection);
    c->owner->messageGone(c, reinterpret_cast<SoupServerMessage*>(msg));
}

void IdleConnectionReaper::messageGone(Connection* connection, SoupServerMessage* msg) {
    // The message is going away, so its address serves only as a key here and must not be used as
    // an object.
    connection->messages.erase(msg);
    if (connection->messages.empty()) watchIdle(connection);
}

// The server closed the connection itself, or handed it to someone else: none of ours any more.
void IdleConnectionReaper::onDisconnected(SoupServerMessage*, gpointer connection) {
    auto* c = static_cast<Connection*>(connection);
    c->owner->forget(c, false);
}

void IdleConnectionReaper::watchIdle(Connection* connection) {
    if (g_socket_is_closed(connection->socket.get())) {
        forget(connection, false);
        return;
    }
    GSource* source =
        g_socket_create_source(connection->socket.get(),
                               static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    // Below the server's own reads: when the peer closes, the server sees the end of the stream
    // first and is done with the connection before we look.
    g_source_set_priority(source, G_PRIORITY_LOW);
    g_source_set_callback(source,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(onIdleSocket)),
                          connection, nullptr);
    g_source_attach(source, g_main_context_get_thread_default());
    connection->idleWatch.reset(source);
}

int IdleConnectionReaper::onIdleSocket(GSocket* socket, unsigned, gpointer connection) {
    auto* c = static_cast<Connection*>(connection);
    if (g_socket_is_closed(socket)) {
        c->owner->forget(c, false);
        return G_SOURCE_REMOVE;
    }
    char byte;
    ssize_t peeked;
    do {
        // MSG_PEEK leaves the byte for the server to read, and MSG_DONTWAIT keeps the loop from
        // blocking. A result of 0 is the peer's orderly end; an error such as ECONNRESET also
        // counts as gone.
        peeked = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (peeked < 0 && errno == EINTR);
    // A new request waiting: the server reads it (at a higher priority) and starts a request.
    if (peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        return G_SOURCE_CONTINUE;
    }
    ++c->owner->reaped_;
    c->owner->forget(c, true);  // destroys the source we run in: remove it either way
    return G_SOURCE_REMOVE;
}

void IdleConnectionReaper::forget(Connection* connection, bool close) {
    auto found = connections_.find(connection->socket.get());
    if (found == connections_.end()) return;
    // Moved out before the erase, so that the entry lives until the return and its address still
    // identifies the callbacks to remove.
    std::unique_ptr<Connection> held = std::move(found->second);
    connections_.erase(found);
    for (SoupServerMessage* msg : held->messages) {
        // A message may outlive the entry and would otherwise call back with a dangling pointer.
        g_object_weak_unref(G_OBJECT(msg), onMessageGone, held.get());
        g_signal_handlers_disconnect_by_data(msg, held.get());
    }
    held->messages.clear();
    if (close) g_socket_close(held->socket.get(), nullptr);
}
