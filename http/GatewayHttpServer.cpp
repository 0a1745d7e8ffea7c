/*
 * Runs an HTTP server for loopback clients on one thread, where a GLib source polls a single epoll
 * descriptor that covers the listener and the connections. A pass accepts clients and hands events
 * to their connections, which read requests, call the handlers and write replies. A Reply finds
 * its connection through a weak pointer and a serial, so an answer may come after the handler has
 * returned. A closed connection moves from connections_ to closing_ and is freed later, because
 * events or running methods may still point at it. A one-second timer enforces deadlines and
 * retries a paused listener. post() has effect only between a successful start() and stop().
 */
#include "http/GatewayHttpServer.h"

#include "http/GatewayHttpConnection.h"
#include "platform/Dispatch.h"

#include <glib-unix.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

namespace {

// Connections the system accepts on the server's behalf before it takes them: a page opens its
// connections all at once, and a connection request beyond the backlog is retried only after a
// second.
constexpr int kListenBacklog = 511;
// Descriptors beyond this many are not lost: epoll is level-triggered here and reports them again
// on the next pass.
constexpr int kEventsPerPass = 256;
// Bounds one pass's accepts so that a burst of clients does not hold up the open connections; the
// listener stays readable for the rest.
constexpr int kAcceptsPerPass = 64;

}  // namespace

// ---------------------------------------------------------------------------
// Response

GatewayHttpServer::Response::Response(Response&& other) noexcept {
    *this = std::move(other);
}

// Without the self check, closeFile() would close the very descriptor that is to be kept. The
// source is left with fileFd -1, so exactly one Response owns the file and closes it.
GatewayHttpServer::Response& GatewayHttpServer::Response::operator=(Response&& other) noexcept {
    if (this == &other) return *this;
    closeFile();
    status = other.status;
    fields = std::move(other.fields);
    body = std::move(other.body);
    bytes = std::move(other.bytes);
    bytesOffset = other.bytesOffset;
    bytesLength = other.bytesLength;
    fileFd = std::exchange(other.fileFd, -1);
    fileOffset = other.fileOffset;
    fileLength = other.fileLength;
    headersOnly = other.headersOnly;
    close = other.close;
    return *this;
}

GatewayHttpServer::Response::~Response() {
    closeFile();
}

// Stores -1 before the close, so a repeated call or the destructor finds no descriptor left to
// close.
void GatewayHttpServer::Response::closeFile() {
    UniqueFd(std::exchange(fileFd, -1)).reset();
}

// Shared bytes take precedence over a file, and a file over the body string. startReply()
// announces this number as Content-Length, so it must match what flush() sends.
uint64_t GatewayHttpServer::Response::bodyLength() const {
    if (bytes) return bytesLength;
    if (fileFd >= 0) return fileLength;
    return body.size();
}

// ---------------------------------------------------------------------------
// Reply

void GatewayHttpServer::Reply::send(Response response) {
    // Does nothing if the connection is gone. reply() also drops a second answer, because the
    // stage has left Waiting or the serial has moved on.
    if (auto connection = connection_.lock()) connection->reply(serial_, std::move(response));
}

// The callback is kept only while this very request waits. It runs when the client leaves first; a
// reply or a close by the server discards it uncalled.
void GatewayHttpServer::Reply::onHangup(std::function<void()> onHangup) {
    if (auto connection = connection_.lock()) connection->setHangup(serial_, std::move(onHangup));
}

// The serial tells apart requests on one kept-alive connection: a Reply for serial 3 gets false
// once the connection is serving request 4, even though that one is waiting too.
bool GatewayHttpServer::Reply::isWaiting() const {
    auto connection = connection_.lock();
    return connection && !connection->isClosed() && connection->serial() == serial_ &&
           connection->stage() == Connection::Stage::Waiting;
}

// ---------------------------------------------------------------------------
// Server

UniqueFd GatewayHttpServer::listenLoopback(uint16_t port, uint16_t* bound, std::string* error) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        if (error) *error = std::strerror(errno);
        return fd;
    }
    int on = 1;
    // Lets a restarted server bind its port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // With port 0 the system picks the port, so getsockname() has to read the real one back into
    // address. The chain stops at the first failure, which leaves that call's errno for the
    // message.
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd.get(), kListenBacklog) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (error) *error = std::strerror(errno);
        return UniqueFd();
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

// A limit of 0 becomes 1; with 0, acceptAll() would find the server full before its first client
// and pause the listener.
GatewayHttpServer::GatewayHttpServer(std::string threadName, uint64_t maxBodyBytes,
                                     size_t maxConnections)
    : thread_(std::move(threadName)),
      maxBodyBytes_(maxBodyBytes),
      maxConnections_(maxConnections ? maxConnections : 1) {}

GatewayHttpServer::~GatewayHttpServer() {
    stop();
}

bool GatewayHttpServer::start(uint16_t preferredPort, bool fallbackToAnyPort, Handlers handlers,
                              std::string* error) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_.load()) {
        if (error) *error = "already running";
        return false;
    }
    handlers_ = std::move(handlers);
    std::promise<std::string> promise;
    std::future<std::string> future = promise.get_future();
    // The outcome of the setup comes back through the promise, and start() blocks until it does.
    // An empty string means success, so a failure without a reason needs the substitute text.
    thread_.start(
        [&] {
            std::string reason;
            bool ok = setUp(preferredPort, fallbackToAnyPort, &reason);
            promise.set_value(ok ? std::string() : (reason.empty() ? "listen failed" : reason));
            return ok;
        },
        [this] { tearDown(); });
    std::string reason = future.get();
    if (!reason.empty()) {
        thread_.join();
        if (error) *error = reason;
        return false;
    }
    // running_ changes under postMutex_ here and in stop(), so post() cannot see one state and
    // queue under the other.
    std::lock_guard<std::mutex> posting(postMutex_);
    running_.store(true);
    return true;
}

bool GatewayHttpServer::setUp(uint16_t preferredPort, bool fallbackToAnyPort, std::string* error) {
    // A client that hangs up while a file goes out raises SIGPIPE in sendfile (it takes no
    // MSG_NOSIGNAL): on this thread the signal stays blocked and the call fails with EPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    uint16_t bound = 0;
    if (preferredPort != 0) listenFd_ = listenLoopback(preferredPort, &bound, error);
    // A taken preferred port fails the start unless fallback is allowed; then port 0 is tried up
    // to three times. A reason left by the first failure does no harm, since start() ignores it on
    // success.
    if (!listenFd_ && (preferredPort == 0 || fallbackToAnyPort)) {
        for (int attempt = 0; attempt < 3 && !listenFd_; ++attempt) {
            listenFd_ = listenLoopback(0, &bound, error);
        }
    }
    if (!listenFd_) return false;
    epollFd_.reset(epoll_create1(EPOLL_CLOEXEC));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the listener
    if (!epollFd_ || epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, listenFd_.get(), &event) != 0) {
        if (error) *error = std::strerror(errno);
        tearDown();
        return false;
    }
    listening_ = true;
    port_.store(bound);
    GMainContext* context = g_main_context_get_thread_default();
    // An epoll descriptor is itself readable when something it watches is ready, so this one
    // source stands for the listener and every connection.
    source_.reset(g_unix_fd_source_new(epollFd_.get(), G_IO_IN));
    // GLib takes a source's descriptors out of the poll set while it dispatches and puts them
    // back afterwards, waking the context through its eventfd each time: two extra system calls
    // per pass. The dispatch never iterates the context itself, so it need not be guarded.
    g_source_set_can_recurse(source_.get(), TRUE);
    g_source_set_callback(source_.get(),
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(onReady)), this,
                          nullptr);
    g_source_attach(source_.get(), context);
    return true;
}

// The source goes before the epoll descriptor it polls, so the context is not left polling a
// closed number. Connections are not touched: stop() has closed them by then.
void GatewayHttpServer::tearDown() {
    source_.reset();
    sweeper_.reset();
    listenFd_.reset();
    listening_ = false;
    epollFd_.reset();
}

void GatewayHttpServer::stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_.load()) return;
    {
        std::lock_guard<std::mutex> posting(postMutex_);
        // From here on post() drops its functions, and a closing connection no longer puts the
        // listener back.
        running_.store(false);
    }
    thread_.sync([this] {
        if (listenFd_) {
            epoll_ctl(epollFd_.get(), EPOLL_CTL_DEL, listenFd_.get(), nullptr);
            listenFd_.reset();
            listening_ = false;
        }
        // Iterates over a copy because close() erases the connection from connections_; the copy
        // also keeps the objects alive through the loop.
        auto open = connections_;
        for (auto& [fd, connection] : open) connection->close();
        closing_.clear();
        if (handlers_.teardown) handlers_.teardown();
    });
    thread_.stop();
    // Cleared only after the thread has stopped, since requests call the handlers there.
    handlers_ = Handlers{};
    port_.store(0);
}

void GatewayHttpServer::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> guard(postMutex_);
    // A function posted while the server is not running is dropped without notice.
    if (running_.load()) thread_.post(std::move(fn));
}

int GatewayHttpServer::onReady(int, unsigned, void* self) {
    static_cast<GatewayHttpServer*>(self)->dispatchEvents();
    return G_SOURCE_CONTINUE;
}

void GatewayHttpServer::dispatchEvents() {
    epoll_event events[kEventsPerPass];
    int count;
    do {
        // The timeout is 0 because GLib has already done the waiting; blocking here would hold up
        // everything else on this context.
        count = epoll_wait(epollFd_.get(), events, kEventsPerPass, 0);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return;
    double now = dispatch::clock().now();
    // One budget is shared by all connections of the pass. Those that find it used up are reported
    // again, as their input is still unread.
    readBudget_ = kReadPassBytes;
    for (int i = 0; i < count; ++i) {
        // An earlier event in this array may have closed this connection. closing_ keeps the
        // object until the loop ends, so the pointer is still valid and isClosed() can be asked.
        auto* connection = static_cast<Connection*>(events[i].data.ptr);
        if (!connection) {
            acceptAll();
        } else if (!connection->isClosed()) {
            connection->onEvents(events[i].events, now);
        }
    }
    closing_.clear();
    updateSweeper();
}

void GatewayHttpServer::updateSweeper() {
    // Deadlines and the retry of a paused listener are looked at once a second, and only while
    // there is something to look at: an idle server sleeps until a client comes.
    const bool needed = listenFd_ && (!connections_.empty() || !listening_);
    // A running timer is left alone: making it anew on each pass would push its second back, and a
    // busy server might not sweep at all.
    if (needed == static_cast<bool>(sweeper_)) return;
    if (!needed) {
        sweeper_.reset();
        return;
    }
    sweeper_.reset(g_timeout_source_new_seconds(1));
    g_source_set_callback(
        sweeper_.get(),
        [](gpointer self) -> gboolean {
            static_cast<GatewayHttpServer*>(self)->sweep();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(sweeper_.get(), thread_.context());
}

void GatewayHttpServer::acceptAll() {
    double now = dispatch::clock().now();
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        if (connections_.size() >= maxConnections_ && !closeOldestIdle()) {
            // Full of busy connections: new ones wait in the backlog until one closes.
            setListening(false);
            return;
        }
        int fd = accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the oldest idle connection makes room; without one, stop
                // taking connections until one closes instead of being woken over and over.
                if (closeOldestIdle()) continue;
                setListening(false);
            }
            return;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_shared<Connection>(this, fd, now);
        epoll_event event{};
        // Must equal the initial value of the connection's watched_, because updateWatch() skips
        // the epoll call when its mask looks unchanged.
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = connection.get();
        if (epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) continue;  // closed with it
        connections_.emplace(fd, std::move(connection));
    }
}

void GatewayHttpServer::setListening(bool on) {
    if (on == listening_ || !listenFd_) return;
    if (!on) {
        epoll_ctl(epollFd_.get(), EPOLL_CTL_DEL, listenFd_.get(), nullptr);
        listening_ = false;
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    // If the listener cannot be added, listening_ stays false, which keeps the sweeper running to
    // try again a second later.
    listening_ = epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, listenFd_.get(), &event) == 0;
}

bool GatewayHttpServer::closeOldestIdle() {
    Connection* oldest = nullptr;
    for (const auto& [fd, connection] : connections_) {
        if (connection->isIdle() && (!oldest || connection->lastActive() < oldest->lastActive())) {
            oldest = connection.get();
        }
    }
    if (!oldest) return false;
    // Closed after the loop, because close() erases the entry from the map being walked.
    oldest->close();
    return true;
}

void GatewayHttpServer::watch(Connection* connection, uint32_t events) {
    epoll_event event{};
    event.events = events;
    // EPOLL_CTL_MOD replaces the pointer along with the mask; left null, the connection's events
    // would be taken for the listener's.
    event.data.ptr = connection;
    epoll_ctl(epollFd_.get(), EPOLL_CTL_MOD, connection->fd(), &event);
}

void GatewayHttpServer::closeConnection(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    // Called from the connection's own close(), often with more of its methods on the stack, so
    // the object is parked rather than destroyed. Its descriptor is already closed, and fd serves
    // only as the key.
    closing_.push_back(std::move(found->second));
    connections_.erase(found);
    // A descriptor and a place are free again.
    if (!listening_ && running_.load()) setListening(true);
    updateSweeper();
}

size_t GatewayHttpServer::bufferedBytes() const {
    size_t total = 0;
    // Adds up buffer capacities, not the bytes waiting in them. The map is read without a lock, so
    // this belongs on the server thread.
    for (const auto& [fd, connection] : connections_) total += connection->bufferedBytes();
    return total;
}

void GatewayHttpServer::sweep() {
    closing_.clear();
    setListening(true);
    double now = dispatch::clock().now();
    // Collected first and acted on afterwards, since both close() and timeOutHead() can remove
    // entries from connections_.
    std::vector<std::shared_ptr<Connection>> expired;
    std::vector<std::shared_ptr<Connection>> slowHeads;
    for (const auto& [fd, connection] : connections_) {
        bool drainOver = connection->stage() == Connection::Stage::Draining &&
                         now >= connection->drainDeadline();
        // A waiting connection is exempt, as its handler may take longer than kIdleSeconds to
        // answer. A client that stops taking its reply is not.
        bool idle = connection->stage() != Connection::Stage::Waiting &&
                    now - connection->lastActive() >= kIdleSeconds;
        if (drainOver || idle) {
            expired.push_back(connection);
        } else if (connection->headOverdue(now)) {
            slowHeads.push_back(connection);
        }
    }
    for (const auto& connection : expired) connection->close();
    for (const auto& connection : slowHeads) connection->timeOutHead();
    closing_.clear();
    updateSweeper();
}
