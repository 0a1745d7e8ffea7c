// Closes the kept-alive connections of a libsoup server whose client has hung up between two
// requests. libsoup 3.2 leaves such a connection open for good (its socket stays open until the
// server is stopped), so a program that serves pages for days would run out of descriptors.
//
// The reaper keeps a registry of the server's live connections, keyed by socket. While a request
// is in progress on a connection it leaves it alone; when the last request has ended it watches
// the socket, at a lower priority than the server's own reads, and closes it once the peer is
// gone. Everything runs on the server's thread.
#pragma once

#include "platform/GObjectRef.h"

#include <cstddef>
#include <memory>
#include <set>
#include <unordered_map>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GSocket GSocket;

class IdleConnectionReaper {
  public:
    // Watches the connections `server` accepts from now on. Make it on the server's thread,
    // before the server listens; destroy it there, before the server.
    explicit IdleConnectionReaper(SoupServer* server);
    ~IdleConnectionReaper();
    IdleConnectionReaper(const IdleConnectionReaper&) = delete;
    IdleConnectionReaper& operator=(const IdleConnectionReaper&) = delete;

    // Connections known to be open.
    size_t connectionCount() const { return connections_.size(); }
    // Connections closed because their client had gone.
    size_t reapedCount() const { return reaped_; }

  private:
    struct Connection {
        IdleConnectionReaper* owner = nullptr;
        GObjectRef<GSocket> socket;
        std::set<SoupServerMessage*> messages;  // requests in progress (weakly referenced)
        GSourceRef idleWatch;                   // while no request is in progress
    };

    static void onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void onMessageGone(gpointer connection, GObject* msg);
    static void onDisconnected(SoupServerMessage* msg, gpointer connection);
    static int onIdleSocket(GSocket* socket, unsigned condition, gpointer connection);

    void requestStarted(SoupServerMessage* msg);
    void messageGone(Connection* connection, SoupServerMessage* msg);
    void watchIdle(Connection* connection);
    // Forgets the connection (and stops watching its messages); closes its socket when `close`.
    void forget(Connection* connection, bool close);

    SoupServer* server_;  // not owned: the reaper lives inside the server's lifetime
    unsigned long requestStartedHandler_ = 0;
    std::unordered_map<GSocket*, std::unique_ptr<Connection>> connections_;
    size_t reaped_ = 0;
};
