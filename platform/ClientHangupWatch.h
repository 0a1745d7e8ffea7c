// Notices a client that hangs up while its request waits (paused) for a reply. The server itself
// reads nothing from a paused connection, so without this a closed connection would only be
// found when the late reply is written.
#pragma once

#include "platform/GObjectRef.h"

#include <functional>

typedef struct _SoupServerMessage SoupServerMessage;

class ClientHangupWatch {
  public:
    // Watches the connection of `msg` on the calling thread's default context (the server
    // thread). `onHangup` runs there once, when the client has closed or reset the connection.
    // When the client sends more data instead (a pipelined request), watching stops.
    ClientHangupWatch(SoupServerMessage* msg, std::function<void()> onHangup);
    ~ClientHangupWatch();
    ClientHangupWatch(const ClientHangupWatch&) = delete;
    ClientHangupWatch& operator=(const ClientHangupWatch&) = delete;

    void cancel();

  private:
    static int dispatch(void* socket, unsigned condition, void* data);
    GSourceRef source_;
    std::function<void()> onHangup_;
};
