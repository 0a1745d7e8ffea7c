/*
 * Carries TCP connections from loopback listeners to ports on one target host, using asynchronous
 * GIO operations on a single relay thread. The public calls that change anything enter that thread
 * through `sync`, while the live count is an atomic that is read directly. An accepted connection
 * becomes a link that first connects upstream, then runs two independent loops, one per direction,
 * each alternating a read with a write until end of file, an error or a close. Each operation is
 * counted and holds its link, and shutting down closes the listeners, cancels the links and waits
 * for that count to reach zero.
 */
#include "engine/tunnel/TcpRelay.h"

#include "platform/ContextThread.h"
#include "platform/GObjectRef.h"

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <atomic>
#include <set>
#include <utility>
#include <vector>

namespace {

// A link has one buffer of this size per direction, so each live connection holds 2 × 65536 =
// 131072 bytes.
constexpr size_t kBufferSize = 64 * 1024;

std::string errorText(GError* error) {
    return error && error->message ? error->message : "?";
}

// Gives null for an empty reference, so closeLink can handle a link whose upstream side never
// connected.
GSocket* socketOf(const GObjectRef<GSocketConnection>& connection) {
    return connection ? g_socket_connection_get_socket(connection.get()) : nullptr;
}

}  // namespace

struct TcpRelay::Impl {
    // One accepted connection and its upstream partner. Direction 0 carries the local side's bytes
    // upstream, direction 1 brings the answer back.
    struct Link {
        uint64_t id = 0;
        uint16_t targetPort = 0;
        // `down` is set as soon as the link is made, but `up` stays empty until onConnected fills
        // it. The stream helpers below may therefore be used only after the upstream connect
        // succeeded.
        GObjectRef<GSocketConnection> down;
        GObjectRef<GSocketConnection> up;
        GObjectRef<GCancellable> cancellable{g_cancellable_new()};
        std::array<std::vector<char>, 2> buffers{std::vector<char>(kBufferSize),
                                                 std::vector<char>(kBufferSize)};
        int openDirections = 2;
        // Set once, by closeLink. Callbacks that return later check it and start nothing new,
        // which is what lets the in-flight count fall to zero.
        bool closed = false;

        GInputStream* input(int direction) const {
            return g_io_stream_get_input_stream(
                G_IO_STREAM(direction == 0 ? down.get() : up.get()));
        }
        GOutputStream* output(int direction) const {
            return g_io_stream_get_output_stream(
                G_IO_STREAM(direction == 0 ? up.get() : down.get()));
        }
        GSocket* outputSocket(int direction) const { return socketOf(direction == 0 ? up : down); }
    };

    struct Forward {
        Impl* owner = nullptr;
        GObjectRef<GSocketService> service;
        gulong handler = 0;
        uint16_t localPort = 0;
        uint16_t targetPort = 0;
    };

    // What an asynchronous operation carries to its callback.
    struct Op {
        // A raw pointer is enough because closeEverything waits until no operation is in flight.
        // The shared `link` beside it keeps the buffers alive while GIO still uses them.
        Impl* owner;
        std::shared_ptr<Link> link;
        int direction;
    };

    Impl(std::string host, LogFn logFn) : targetHost(std::move(host)), log(std::move(logFn)) {
        thread.start();
    }

    std::string targetHost;
    LogFn log;
    ContextThread thread{"tunnel-relay"};
    // Atomic because liveConnectionCount reads it on the caller's thread, without going through
    // the relay thread.
    std::atomic<size_t> liveCount{0};

    // Touched on the relay thread only.
    std::vector<std::unique_ptr<Forward>> forwards;
    std::set<std::shared_ptr<Link>> links;
    // Raised before an asynchronous call and lowered first thing in its callback. A missed
    // decrement would leave closeEverything waiting forever, and a missed increment would let it
    // return too early.
    size_t operationsInFlight = 0;
    uint64_t nextLinkId = 1;

    void say(const std::string& line) {
        if (log) log(line);
    }

    // --- Listeners ---

    uint16_t listen(uint16_t targetPort) {
        auto forward = std::make_unique<Forward>();
        forward->owner = this;
        forward->targetPort = targetPort;
        forward->service = adoptRef(g_socket_service_new());
        auto loopback = adoptRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        // Port 0 asks the system for any free port; the one it picked comes back through
        // `effective`.
        auto address = adoptRef(g_inet_socket_address_new(loopback.get(), 0));
        GSocketAddress* effective = nullptr;
        GErrorOut error;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(forward->service.get()), address.get(),
                                           G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                           &effective, error.out())) {
            say("listen for device port " + std::to_string(targetPort) +
                " failed: " + errorText(error.get()));
            return 0;
        }
        auto bound = adoptRef(effective);
        forward->localPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
        // The handler keeps a raw pointer to the Forward. It stays valid when `forwards` grows,
        // because the vector moves only the unique_ptr and not the object.
        forward->handler = g_signal_connect(forward->service.get(), "incoming",
                                            G_CALLBACK(&Impl::onIncoming), forward.get());
        g_socket_service_start(forward->service.get());
        uint16_t port = forward->localPort;
        forwards.push_back(std::move(forward));
        return port;
    }

    static void closeListener(Forward& forward) {
        if (!forward.service) return;
        // The handler is disconnected first, so no late connection can reach onIncoming with a
        // Forward that is about to be destroyed.
        g_signal_handler_disconnect(forward.service.get(), forward.handler);
        g_socket_service_stop(forward.service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(forward.service.get()));
        forward.service.reset();
    }

    static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                               gpointer data) {
        auto* forward = static_cast<Forward*>(data);
        forward->owner->accept(*forward, connection);
        return TRUE;
    }

    // --- Connections ---

    void accept(const Forward& forward, GSocketConnection* connection) {
        auto link = std::make_shared<Link>();
        link->id = nextLinkId++;
        link->targetPort = forward.targetPort;
        // The signal only lends the connection, so the link takes its own reference to keep it
        // after the handler returns.
        link->down = retainRef(connection);
        // Registered before the connect begins, so closeEverything can also cancel a link that is
        // still waiting for the target host.
        links.insert(link);
        ++liveCount;

        auto client = adoptRef(g_socket_client_new());
        // The relay goes straight to the device; a proxy set in the environment must not intercept
        // it.
        g_socket_client_set_enable_proxy(client.get(), FALSE);
        auto target = adoptRef(g_network_address_new(targetHost.c_str(), forward.targetPort));
        ++operationsInFlight;
        g_socket_client_connect_async(client.get(), G_SOCKET_CONNECTABLE(target.get()),
                                      link->cancellable.get(), &Impl::onConnected,
                                      new Op{this, link, 0});
    }

    static void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Op> op(static_cast<Op*>(data));
        Impl& self = *op->owner;
        --self.operationsInFlight;
        GErrorOut error;
        auto up =
            adoptRef(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, error.out()));
        Link& link = *op->link;
        if (!up) {
            // On a link that is already closed the failure is normally just the cancellation
            // coming back, so it is not logged.
            if (!link.closed) {
                self.say("connect to " + self.targetHost + ":" + std::to_string(link.targetPort) +
                         " failed: " + errorText(error.get()));
            }
            self.closeLink(op->link);
            return;
        }
        // The connect can succeed just before the link is closed. The new socket was never stored
        // in the link, so closeLink could not close it and it is closed here.
        if (link.closed) {
            g_socket_close(g_socket_connection_get_socket(up.get()), nullptr);
            return;
        }
        link.up = std::move(up);
        for (GSocket* socket : {socketOf(link.down), socketOf(link.up)}) {
            // Without this, small relayed chunks could be held back until earlier data is
            // acknowledged.
            g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        }
        self.read(op->link, 0);
        self.read(op->link, 1);
    }

    // Starts the next read of one direction. It is called only after the connect or after the
    // previous chunk was fully written, so the buffer is never overwritten while in use and a slow
    // receiver slows the sender down.
    void read(const std::shared_ptr<Link>& link, int direction) {
        ++operationsInFlight;
        auto& buffer = link->buffers[static_cast<size_t>(direction)];
        g_input_stream_read_async(link->input(direction), buffer.data(), buffer.size(),
                                  G_PRIORITY_DEFAULT, link->cancellable.get(), &Impl::onRead,
                                  new Op{this, link, direction});
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Op> op(static_cast<Op*>(data));
        Impl& self = *op->owner;
        --self.operationsInFlight;
        gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        Link& link = *op->link;
        if (link.closed) return;
        if (count < 0) {
            self.closeLink(op->link);
            return;
        }
        if (count == 0) {
            // End of file one way: pass the half-close on and keep carrying the other way.
            g_socket_shutdown(link.outputSocket(op->direction), FALSE, TRUE, nullptr);
            // Both directions must end before the link closes. A client that sends its request and
            // then shuts down its sending side takes the count from 2 to 1 and can still receive
            // the answer.
            if (--link.openDirections == 0) self.closeLink(op->link);
            return;
        }
        ++self.operationsInFlight;
        // These are read out before the call because `op.release()` is one of its arguments, and
        // C++ does not fix the order in which arguments are evaluated.
        GOutputStream* output = link.output(op->direction);
        auto& buffer = link.buffers[static_cast<size_t>(op->direction)];
        GCancellable* cancellable = link.cancellable.get();
        g_output_stream_write_all_async(output, buffer.data(), static_cast<gsize>(count),
                                        G_PRIORITY_DEFAULT, cancellable, &Impl::onWritten,
                                        op.release());
    }

    static void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Op> op(static_cast<Op*>(data));
        Impl& self = *op->owner;
        --self.operationsInFlight;
        gboolean ok =
            g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
        if (op->link->closed) return;
        if (!ok) {
            self.closeLink(op->link);
            return;
        }
        self.read(op->link, op->direction);
    }

    // Cancels the link's operations and closes both sockets at once, so the local side reads
    // end-of-file even while an operation is still on its way back.
    void closeLink(const std::shared_ptr<Link>& link) {
        // Both directions can fail one after the other. Without this check the second call would
        // lower `liveCount` again and could wrap the unsigned count.
        if (link->closed) return;
        link->closed = true;
        g_cancellable_cancel(link->cancellable.get());
        for (GSocket* socket : {socketOf(link->down), socketOf(link->up)}) {
            if (socket) g_socket_close(socket, nullptr);
        }
        // The set may hold one of the last references, so callers pass a pointer they own
        // elsewhere (an operation's or a copy), never the set's own element.
        links.erase(link);
        --liveCount;
    }

    void closeEverything() {
        for (auto& forward : forwards) closeListener(*forward);
        forwards.clear();
        size_t closing = links.size();
        // Walks a copy because closeLink erases from `links`, which would invalidate the iterator.
        for (auto link : std::set<std::shared_ptr<Link>>(links)) closeLink(link);
        if (closing > 0) say("closed " + std::to_string(closing) + " live connection(s)");
        // Cancelled operations report back promptly; wait for them so none outlives the relay.
        while (operationsInFlight > 0) g_main_context_iteration(thread.context(), TRUE);
    }
};

TcpRelay::TcpRelay(std::string targetHost, LogFn log)
    : impl_(std::make_unique<Impl>(std::move(targetHost), std::move(log))) {}

// Callbacks hold raw pointers to the Impl, so everything must be closed and drained before its
// members are destroyed.
TcpRelay::~TcpRelay() {
    closeAll();
}

uint16_t TcpRelay::addForward(uint16_t targetPort) {
    if (targetPort == 0) return 0;
    uint16_t port = 0;
    // The lambda may capture locals by reference because `sync` returns only after it has run.
    impl_->thread.sync([&] { port = impl_->listen(targetPort); });
    return port;
}

// The relay thread keeps running, so forwards can be added again afterwards; a repeated call finds
// nothing left to close.
void TcpRelay::closeAll() {
    impl_->thread.sync([&] { impl_->closeEverything(); });
}

size_t TcpRelay::liveConnectionCount() const {
    return impl_->liveCount.load();
}

const std::string& TcpRelay::targetHost() const {
    return impl_->targetHost;
}
