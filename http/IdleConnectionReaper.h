// Closes and frees the kept-alive connections of a libsoup server whose client has hung up
// between two requests. libsoup 3.2 never notices such a connection closing: it keeps the
// connection, its socket and its buffers for as long as the server runs, so a program that
// serves pages for days would run out of descriptors and memory.
//
// The reaper keeps a registry of the server's live connections, keyed by socket, each with a
// reference to its latest request. While a request is in progress it leaves the connection
// alone; when the request has ended it watches the socket, ahead of the server's own reads, and
// once the peer is gone it takes the connection back from the server through that request
// (soup_server_message_steal_connection): the server then forgets and frees the connection, and
// the reaper closes the stream it was handed. With libsoup versions whose listener leaks a
// reference to every socket it accepts, the registry also takes that reference over, so that
// the socket is freed with its connection. Everything runs on the server's thread.
#pragma once

#include "platform/GObjectRef.h"

#include <cstddef>
#include <memory>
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
    enum class Watch {
        None,     // a request is in progress
        Idle,     // between requests: the next event on the socket is a request or a hang-up
        Arriving  // bytes arrived that the server has not yet turned into a request
    };

    struct Connection {
        IdleConnectionReaper* owner = nullptr;
        GObjectRef<GSocket> socket;
        // The request in progress, or the last one: the handle through which the connection is
        // taken back from the server. Its bodies are dropped once it has ended.
        GObjectRef<SoupServerMessage> message;
        unsigned long disconnectedHandler = 0;
        Watch watch = Watch::None;
        GSourceRef source;
    };

    static void onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void onRequestEnded(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void onDisconnected(SoupServerMessage* msg, gpointer connection);
    static int onSocketEvent(GSocket* socket, unsigned condition, gpointer connection);

    void requestStarted(SoupServerMessage* msg);
    void requestEnded(SoupServerMessage* msg);
    void watch(Connection* connection, Watch how);
    void socketEvent(Connection* connection);
    // Takes the connection back from the server and closes it: the server frees it.
    void reap(Connection* connection);
    // Forgets the connection: stops watching it and lets go of its request.
    void forget(Connection* connection);

    SoupServer* server_;  // not owned: the reaper lives inside the server's lifetime
    // Whether the registry owns the reference to each socket that the server's listener leaks.
    const bool takesOverSockets_;
    unsigned long handlers_[3] = {};
    std::unordered_map<GSocket*, std::unique_ptr<Connection>> connections_;
    size_t reaped_ = 0;
};
