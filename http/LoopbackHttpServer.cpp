#include "http/LoopbackHttpServer.h"

#include "platform/GObjectRef.h"

#include <libsoup/soup.h>

#include <future>
#include <utility>

namespace {

struct Listened {
    bool ok = false;
    uint16_t port = 0;
    std::string error;
};

uint16_t boundPort(SoupServer* server) {
    GUriListRef uris(soup_server_get_uris(server));
    uint16_t port = 0;
    if (uris) {
        int value = g_uri_get_port(static_cast<GUri*>(uris->data));
        if (value > 0 && value <= 65535) port = static_cast<uint16_t>(value);
    }
    return port;
}

// Connections the system accepts on the server's behalf before it takes them. GLib's default of
// 10 is too short for a page that opens its connections all at once (and for a burst from a load
// tool): beyond it the system drops the connection request, and the client tries again only
// after a second.
constexpr int kListenBacklog = 511;

Listened listen(SoupServer* server, uint16_t preferredPort, bool fallbackToAnyPort) {
    Listened result;
    if (preferredPort != 0) {
        result.port =
            LoopbackHttpServer::listenLoopback(server, preferredPort, false, &result.error);
    }
    if (result.port == 0 && (preferredPort == 0 || fallbackToAnyPort)) {
        // The system picks a free port; a failure here is rare (no ports, no descriptors), so a
        // couple of retries are enough.
        for (int attempt = 0; attempt < 3 && result.port == 0; ++attempt) {
            result.port = LoopbackHttpServer::listenLoopback(server, 0, false, &result.error);
        }
    }
    result.ok = result.port != 0;
    return result;
}

}  // namespace

uint16_t LoopbackHttpServer::listenLoopback(SoupServer* server, uint16_t port, bool https,
                                            std::string* error) {
    GErrorOut gerror;
    GObjectRef<GSocket> socket(adoptRef(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                                     G_SOCKET_PROTOCOL_TCP, gerror.out())));
    if (socket) {
        g_socket_set_listen_backlog(socket.get(), kListenBacklog);
        GObjectRef<GInetAddress> loopback(
            adoptRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4)));
        GObjectRef<GSocketAddress> address(
            adoptRef(g_inet_socket_address_new(loopback.get(), port)));
        auto options = static_cast<SoupServerListenOptions>(https ? SOUP_SERVER_LISTEN_HTTPS : 0);
        if (g_socket_bind(socket.get(), address.get(), TRUE, gerror.out()) &&
            g_socket_listen(socket.get(), gerror.out()) &&
            soup_server_listen_socket(server, socket.get(), options, gerror.out())) {
            uint16_t bound = boundPort(server);
            if (bound != 0) return bound;
            soup_server_disconnect(server);
            if (error) *error = "the bound port could not be read back";
            return 0;
        }
        g_socket_close(socket.get(), nullptr);
    }
    if (error) *error = gerror ? gerror.get()->message : "listen failed";
    return 0;
}

LoopbackHttpServer::LoopbackHttpServer(std::string threadName) : thread_(std::move(threadName)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

bool LoopbackHttpServer::start(uint16_t preferredPort, bool fallbackToAnyPort, Setup setup,
                               Teardown teardown, std::string* error) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_.load()) {
        if (error) *error = "already running";
        return false;
    }
    teardown_ = std::move(teardown);
    std::promise<Listened> promise;
    std::future<Listened> future = promise.get_future();
    thread_.start(
        [&] {
            // Handlers see request paths as received (percent-encoded), so that an encoded "/"
            // stays distinguishable from a real one.
            server_ =
                adoptRef(static_cast<SoupServer*>(soup_server_new("raw-paths", TRUE, nullptr)));
            reaper_ = std::make_unique<IdleConnectionReaper>(server_.get());
            if (setup) setup(server_.get());
            Listened listened = listen(server_.get(), preferredPort, fallbackToAnyPort);
            bool ok = listened.ok;
            promise.set_value(std::move(listened));
            return ok;
        },
        [this] {
            reaper_.reset();
            server_.reset();
        });
    Listened listened = future.get();
    if (!listened.ok) {
        thread_.join();
        if (error) *error = listened.error;
        return false;
    }
    port_.store(listened.port);
    std::lock_guard<std::mutex> posting(postMutex_);
    running_.store(true);
    return true;
}

void LoopbackHttpServer::stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_.load()) return;
    {
        std::lock_guard<std::mutex> posting(postMutex_);
        running_.store(false);
    }
    // Close listeners and connections while the loop still runs, so that what they leave to
    // finish (closing streams, cancelled reads) completes before the thread ends.
    thread_.sync([this] {
        soup_server_disconnect(server_.get());
        if (teardown_) teardown_(server_.get());
    });
    thread_.stop();
    port_.store(0);
}

void LoopbackHttpServer::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> guard(postMutex_);
    if (running_.load()) thread_.post(std::move(fn));
}
