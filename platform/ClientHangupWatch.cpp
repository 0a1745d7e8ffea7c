#include "platform/ClientHangupWatch.h"

#include <libsoup/soup.h>

#include <sys/socket.h>

#include <cerrno>
#include <utility>

ClientHangupWatch::ClientHangupWatch(SoupServerMessage* msg, std::function<void()> onHangup)
    : onHangup_(std::move(onHangup)) {
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket) return;
    source_.reset(g_socket_create_source(
        socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr));
    g_source_set_callback(source_.get(),
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(dispatch)), this,
                          nullptr);
    g_source_attach(source_.get(), g_main_context_get_thread_default());
}

ClientHangupWatch::~ClientHangupWatch() {
    cancel();
}

void ClientHangupWatch::cancel() {
    source_.reset();
}

int ClientHangupWatch::dispatch(void* socket, unsigned, void* data) {
    auto* self = static_cast<ClientHangupWatch*>(data);
    char byte;
    ssize_t peeked;
    do {
        peeked = recv(g_socket_get_fd(G_SOCKET(socket)), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (peeked < 0 && errno == EINTR);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // Data waiting (peeked > 0) belongs to the next request: stop watching. End of stream or an
    // error means the client is gone.
    std::function<void()> onHangup = peeked > 0 ? nullptr : std::move(self->onHangup_);
    self->cancel();  // may be the last use of `self`: the callback may destroy the watch
    if (onHangup) onHangup();
    return G_SOURCE_REMOVE;
}
