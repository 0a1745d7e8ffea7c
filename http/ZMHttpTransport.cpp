/*
 * Runs plain HTTP/1.1 exchanges over a pool of non-blocking sockets on one GLib context thread.
 * start() wraps a request in a Job, begin() checks it and writes its head, and assign() finds it
 * an idle connection, a new one or a place in its Host's queue. As dispatch() reports socket
 * events, send() and receive() move the bytes, until complete() or broke() parts job and
 * connection and finish() runs the done callback. Host counters, idle lists and the connection map
 * are shared without locks, so all of it must stay on that thread.
 */
#include "http/ZMHttpTransport.h"

#include "http/HttpText.h"
#include "http/ZMHttpReplyParser.h"
#include "platform/ContextThread.h"
#include "platform/Dispatch.h"
#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"
#include "platform/UniqueFd.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

// Per request on a reused connection this costs one sendmsg, one epoll_wait and one recv besides
// the context's own poll: the connections stay registered with the epoll descriptor (for input)
// for as long as they are open, so nothing is added to or removed from the context per request.

namespace {

using Bytes = ZMHttpTransport::Bytes;

// One buffer for every read of the transport: reads happen one at a time on its thread, and the
// parser copies what it keeps.
constexpr size_t kReadBufferBytes = 64 * 1024;
// Connections ready beyond this number are not lost: the epoll watch is level-triggered, so a
// later wait reports them.
constexpr int kEventsPerWait = 64;

// Fields the transport writes itself or that describe the connection rather than the request.
bool transportField(const std::string& name) {
    // Dropping a caller's own Content-Length or Transfer-Encoding leaves one statement of the
    // body's length on the wire, the one begin() computes from the body.
    static const char* const kNames[] = {"Host",       "Content-Length",  "Transfer-Encoding",
                                         "Connection", "Keep-Alive",      "TE",
                                         "Upgrade",    "Proxy-Connection"};
    for (const char* known : kNames) {
        if (strcasecmp(name.c_str(), known) == 0) return true;
    }
    return false;
}

// Why a request cannot be written as it stands, or nothing when it can.
std::optional<std::string> unsafeRequest(const ZMHttpTransport::Request& r) {
    if (!http_text::isToken(r.method)) return "the method is not a token";
    // A blank would split the request line: "GET /a b HTTP/1.1" has four parts instead of three.
    // An empty target is refused as well, since the line would then lack its middle part.
    if (r.target.empty() || !http_text::isLineSafe(r.target) ||
        r.target.find_first_of(" \t") != std::string::npos) {
        return "the target holds a blank, a line end or NUL";
    }
    if (!http_text::isLineSafe(r.host)) return "the host holds a line end or NUL";
    for (const auto& [name, value] : r.headers) {
        if (!http_text::isToken(name)) return "a header field name is not a token";
        if (!http_text::isLineSafe(value))
            return "the value of " + name + " holds a line end or NUL";
    }
    return std::nullopt;
}

// For these methods begin() writes "Content-Length: 0" even without a body, so the peer need not
// wonder whether one follows.
bool methodWithBody(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// Builds the same "Error Domain=... Code=..." shape as localError(), with the errno value mapped
// to GIO's error code first.
std::string errnoText(int error) {
    return "Error Domain=g-io-error-quark Code=" + std::to_string(g_io_error_from_errno(error)) +
           " \"" + g_strerror(error) + "\"";
}

std::string cancelledText() {
    return "Error Domain=g-io-error-quark Code=" + std::to_string(G_IO_ERROR_CANCELLED) +
           " \"Operation was cancelled\"";
}

struct Host;

// One exchange from start() to finish(). It is shared by the caller's handle and by the connection
// or queue that holds it, and it may move to a second connection when broke() retries it.
struct Job final : ZMHttpTransport::Exchange {
    // The parameters share their names with the members and have been moved from, so bodySize
    // reads this->request. That relies on request being declared before bodySize.
    Job(ZMHttpTransport::Impl* owner, ZMHttpTransport::Request request,
        ZMHttpTransport::Events events)
        : impl(owner),
          request(std::move(request)),
          events(std::move(events)),
          bodySize(this->request.body ? this->request.body->size() : 0) {}
    void abort() override;

    ZMHttpTransport::Impl* impl;  // valid until finished
    ZMHttpTransport::Request request;
    ZMHttpTransport::Events events;
    const size_t bodySize;
    Host* host = nullptr;
    std::string head;
    // Counts across head and body as one stream: with a head of 200 bytes, 500 written means 300
    // bytes of the body are out. assign() sets it back to 0 for a retry.
    size_t written = 0;  // of head and body
    // Made anew by assign() for each attempt, so nothing of a failed connection leaks into the
    // next reply.
    std::optional<ZMHttpReplyParser> parser;
    uint64_t connection = 0;  // the connection it is on (or being connected for); 0 when none
    // Set once by broke(). It both prevents a second retry and makes assign() pass over the idle
    // connections.
    bool retried = false;
    bool finished = false;

    size_t total() const { return head.size() + bodySize; }
};

// Pool state of one name and port. Entries of the hosts map are never erased while the transport
// lives, so Job and Connection can keep plain pointers to them.
struct Host {
    std::string name;
    uint16_t port = 0;
    // Raised in open() before the connect completes and lowered only in close(), so connects in
    // progress count against maxPerHost too.
    unsigned open = 0;                         // connections open or being opened
    std::vector<uint64_t> idle;                // most recently used last
    std::deque<std::shared_ptr<Job>> waiting;  // for a connection, in order
};

// One socket, or the attempt to make one. With a job it is connecting or busy; without a job it is
// idle and listed in its host's idle list.
struct Connection {
    uint64_t id = 0;
    Host* host = nullptr;
    GObjectRef<GCancellable> connecting;  // while the connection is being made
    GObjectRef<GSocketConnection> stream;
    // Borrowed from the GSocket inside stream; -1 until connected() has run, which is how other
    // methods recognise a connect in progress.
    int fd = -1;
    uint32_t watched = 0;  // the epoll events asked for
    std::shared_ptr<Job> job;
    bool reused = false;  // a reply came on it before: a later request may find it closed
    gint64 idleSince = 0;
};

}  // namespace

struct ZMHttpTransport::Impl : std::enable_shared_from_this<ZMHttpTransport::Impl> {
    Impl(GMainContext* ctx, std::string agent, unsigned perHost)
        : context(ctx), userAgent(std::move(agent)), maxPerHost(perHost ? perHost : 1) {}

    GMainContext* const context;
    const std::string userAgent;
    const unsigned maxPerHost;
    UniqueFd epoll;
    GSourceRef watch;
    GSourceRef sweep;
    GObjectRef<GSocketClient> client;
    std::map<std::pair<std::string, uint16_t>, std::unique_ptr<Host>> hosts;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
    // Ids start at 1 so that 0 can mean "no connection" in Job, and they are not reused, so a late
    // event or connect result cannot hit a newer connection.
    uint64_t nextId = 1;
    std::unique_ptr<uint8_t[]> readBuffer{new uint8_t[kReadBufferBytes]};
    // Set afresh by dispatch() and drawn down by receive() for all connections together.
    size_t passBudget = 0;  // reply bytes this pass may still read
    // Set once by shutdown(). From then on begin() fails new jobs, serveWaiting() hands out
    // nothing and broke() does not retry.
    bool closing = false;

    void setUp();
    void shutdown();
    void begin(const std::shared_ptr<Job>& job);
    void assign(const std::shared_ptr<Job>& job);
    void serveWaiting(Host& host);
    void attach(Connection& conn, const std::shared_ptr<Job>& job);
    void open(Host& host, const std::shared_ptr<Job>& job);
    static void onConnected(GObject* source, GAsyncResult* result, gpointer data);
    void connected(Connection& conn, GSocketConnection* stream);
    void send(Connection& conn);
    void receive(Connection& conn);
    void dispatch();
    void onEvents(uint64_t id, uint32_t events);
    void watchFor(Connection& conn, uint32_t events);
    void broke(Connection& conn, const std::string& text);
    void complete(Connection& conn, bool leftover);
    void makeIdle(Connection& conn);
    void close(Connection& conn);
    void closeIdleOf(Host& host);
    void armSweep();
    void sweepIdle();
    void abortJob(Job& job);
    static void finish(Job& job, Result result);
    Connection* find(uint64_t id) {
        auto found = connections.find(id);
        return found == connections.end() ? nullptr : found->second.get();
    }
    std::shared_ptr<Job> jobOf(Job& job);
};

namespace {

// What an asynchronous connect carries: the transport may be gone when it completes.
struct ConnectCall {
    std::weak_ptr<ZMHttpTransport::Impl> impl;
    uint64_t id;
};

void Job::abort() {
    if (!finished) impl->abortJob(*this);
}

ZMHttpTransport::Result failure(std::string text) {
    ZMHttpTransport::Result result;
    result.failed = true;
    result.errorText = std::move(text);
    return result;
}

}  // namespace

std::string ZMHttpTransport::localError(int code, const std::string& text) {
    return "Error Domain=orvalle-http Code=" + std::to_string(code) + " \"" + text + "\"";
}

// If the epoll descriptor cannot be made, the source is left out and begin() fails the requests it
// is given.
void ZMHttpTransport::Impl::setUp() {
    epoll.reset(epoll_create1(EPOLL_CLOEXEC));
    if (epoll) {
        // The epoll descriptor itself turns readable when a registered socket has an event, so
        // this one source stands for all connections. Its callback gets a plain pointer, which is
        // why shutdown() drops the source before Impl can go.
        watch.reset(g_unix_fd_source_new(epoll.get(), G_IO_IN));
        GUnixFDSourceFunc onReady = [](gint, GIOCondition, gpointer data) -> gboolean {
            static_cast<Impl*>(data)->dispatch();
            return G_SOURCE_CONTINUE;
        };
        // GLib's documented way to set a callback of another signature on a source.
        g_source_set_callback(watch.get(),
                              reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(onReady)), this,
                              nullptr);
        // GLib blocks a source with descriptors while it dispatches, which takes its descriptor
        // out of the context's poll set and puts it back, waking the context twice each time; the
        // dispatch below is safe to re-enter, so it is not blocked.
        g_source_set_can_recurse(watch.get(), TRUE);
        g_source_attach(watch.get(), context);
    }
    // No proxy: the devices reached this way sit on the local network or behind a local tunnel
    // port, which a proxy could not reach.
    client = adoptRef(g_socket_client_new());
    g_socket_client_set_enable_proxy(client.get(), FALSE);
}

void ZMHttpTransport::Impl::shutdown() {
    // Must come first: close() below calls serveWaiting(), which would otherwise open new
    // connections for queued jobs.
    closing = true;
    std::vector<std::shared_ptr<Job>> jobs;
    for (auto& [key, host] : hosts) {
        for (auto& job : host->waiting) jobs.push_back(job);
        host->waiting.clear();
    }
    // Ids are gathered first because close() erases from the map being walked.
    std::vector<uint64_t> ids;
    for (auto& [id, conn] : connections) {
        if (conn->job) jobs.push_back(conn->job);
        ids.push_back(id);
    }
    for (uint64_t id : ids) {
        if (Connection* conn = find(id)) {
            conn->job.reset();
            close(*conn);
        }
    }
    // Callbacks run only after the queues and connections are emptied, so none of them sees a
    // half-closed pool. The vector's references keep the jobs alive until then.
    for (auto& job : jobs) finish(*job, failure(localError(2, "session closed")));
    watch.reset();
    sweep.reset();
    epoll.reset();
}

// Turns a plain reference into an owning one by searching the queues and then the job's
// connection. A job held by neither, such as a refused one still to be reported, gives null.
std::shared_ptr<Job> ZMHttpTransport::Impl::jobOf(Job& job) {
    for (auto& [key, host] : hosts) {
        for (auto& waiting : host->waiting) {
            if (waiting.get() == &job) return waiting;
        }
    }
    if (Connection* conn = find(job.connection)) return conn->job;
    return nullptr;
}

void ZMHttpTransport::Impl::begin(const std::shared_ptr<Job>& job) {
    if (closing || !epoll) {
        finish(*job, failure(localError(2, "session closed")));
        return;
    }
    if (std::optional<std::string> why = unsafeRequest(job->request)) {
        // Reported later, never inside start().
        Result refused = failure(localError(4, "request refused: " + *why));
        refused.refused = true;
        // The lambda holds the job until it runs. If the job is aborted before that, finish() has
        // already marked it and the later call does nothing.
        dispatch::onContext(context, [job, refused = std::move(refused)]() mutable {
            finish(*job, std::move(refused));
        });
        return;
    }
    auto& slot = hosts[{job->request.host, job->request.port}];
    if (!slot) {
        slot = std::make_unique<Host>();
        slot->name = job->request.host;
        slot->port = job->request.port;
    }
    job->host = slot.get();

    const Request& r = job->request;
    std::string& head = job->head;
    // A colon in the host can only be an IPv6 address here, and it needs brackets so that the port
    // stays separable: "::1" with port 8080 becomes "[::1]:8080". Port 80 is left out, being the
    // default of http.
    bool ipv6 = r.host.find(':') != std::string::npos;
    std::string hostField = ipv6 ? "[" + r.host + "]" : r.host;
    if (r.port != 80) hostField += ":" + std::to_string(r.port);
    head.reserve(256);
    head.append(r.method).append(" ").append(r.target).append(" HTTP/1.1\r\nHost: ");
    head.append(hostField).append("\r\n");
    // A User-Agent among the caller's fields replaces the transport's own instead of being sent
    // beside it.
    bool agentGiven = false;
    for (const auto& [name, value] : r.headers) {
        if (strcasecmp(name.c_str(), "User-Agent") == 0) agentGiven = true;
    }
    if (!agentGiven) head.append("User-Agent: ").append(userAgent).append("\r\n");
    for (const auto& [name, value] : r.headers) {
        if (transportField(name)) continue;
        head.append(name).append(": ").append(value).append("\r\n");
    }
    // A body that is present but empty still gets a length of 0, whatever the method.
    if (r.body || methodWithBody(r.method)) {
        head.append("Content-Length: ").append(std::to_string(job->bodySize)).append("\r\n");
    }
    head.append("\r\n");
    // The head is built once; a retry sends the same bytes again from the start.
    assign(job);
}

// An idle connection for a request that may be sent again, else a new one while the host has
// room, else a place in the host's queue.
void ZMHttpTransport::Impl::assign(const std::shared_ptr<Job>& job) {
    Host& host = *job->host;
    job->parser.emplace(job->request.method == "HEAD", job->request.maxReplyBytes);
    job->written = 0;
    // A retried job skips idle connections, since another of them might have been closed by the
    // peer just as the first was.
    if (job->request.resendable && !job->retried) {
        while (!host.idle.empty()) {
            // Taken from the back, the most recently used, which the peer is least likely to have
            // timed out. The id leaves the list before use so that no other job can pick it.
            uint64_t id = host.idle.back();
            host.idle.pop_back();
            if (Connection* conn = find(id)) {
                attach(*conn, job);
                send(*conn);
                return;
            }
        }
    }
    // At the limit an idle connection is given up for a fresh one. With maxPerHost 2, one busy and
    // one idle, open drops from 2 to 1 and there is room. close() also serves the queue, which may
    // take that room, so the limit is tested again below.
    if (host.open >= maxPerHost) closeIdleOf(host);
    if (host.open < maxPerHost) {
        open(host, job);
        return;
    }
    host.waiting.push_back(job);
}

// Makes room for a fresh connection by closing the host's least recently used idle one.
void ZMHttpTransport::Impl::closeIdleOf(Host& host) {
    while (!host.idle.empty()) {
        uint64_t id = host.idle.front();
        host.idle.erase(host.idle.begin());
        if (Connection* conn = find(id)) {
            close(*conn);
            return;
        }
    }
}

// Hands queued jobs to assign() while the front one can get somewhere: an idle connection it may
// reuse, room for a new one, or an idle one that can be closed to make room. Only when the host is
// full and nothing is idle does it stop, leaving the job at the front.
void ZMHttpTransport::Impl::serveWaiting(Host& host) {
    while (!host.waiting.empty() && !closing) {
        bool idleUsable = host.waiting.front()->request.resendable && !host.idle.empty();
        if (!idleUsable && host.open >= maxPerHost && host.idle.empty()) return;
        auto job = std::move(host.waiting.front());
        // Popped before assign(), which can come back into this method through close() and must
        // not find the same job again.
        host.waiting.pop_front();
        assign(job);
    }
}

void ZMHttpTransport::Impl::attach(Connection& conn, const std::shared_ptr<Job>& job) {
    conn.job = job;
    job->connection = conn.id;
}

void ZMHttpTransport::Impl::open(Host& host, const std::shared_ptr<Job>& job) {
    auto conn = std::make_unique<Connection>();
    conn->id = nextId++;
    conn->host = &host;
    conn->connecting = adoptRef(g_cancellable_new());
    // The map holds the connection by unique_ptr, so this reference stays valid when the map
    // grows.
    Connection& ref = *conn;
    connections.emplace(conn->id, std::move(conn));
    ++host.open;
    attach(ref, job);
    GObjectRef<GSocketConnectable> address(g_network_address_new(host.name.c_str(), host.port));
    g_socket_client_connect_async(client.get(), address.get(), ref.connecting.get(), onConnected,
                                  new ConnectCall{weak_from_this(), ref.id});
}

void ZMHttpTransport::Impl::onConnected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ConnectCall> call(static_cast<ConnectCall*>(data));
    GErrorOut error;
    // The result is collected even if nobody waits for it any more, so that a stream made after an
    // abort is owned here and released on return.
    GObjectRef<GSocketConnection> stream(
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, error.out()));
    // The locked pointer keeps Impl alive to the end of this function, even if a callback run from
    // here destroys the transport.
    auto impl = call->impl.lock();
    Connection* conn = impl ? impl->find(call->id) : nullptr;
    if (!conn) return;  // aborted meanwhile; the stream closes as it goes
    // Cleared before broke(), so that close() does not cancel a connect that is already over.
    conn->connecting.reset();
    if (!stream) {
        impl->broke(*conn, gerrorText(error.get()));
        return;
    }
    impl->connected(*conn, stream.release());
}

// Takes over the caller's reference to the stream, then makes the socket ready for the epoll loop:
// non-blocking, registered for input under the connection's id, and with the request started at
// once.
void ZMHttpTransport::Impl::connected(Connection& conn, GSocketConnection* stream) {
    conn.stream = adoptRef(stream);
    GSocket* socket = g_socket_connection_get_socket(stream);
    g_socket_set_blocking(socket, FALSE);
    conn.fd = g_socket_get_fd(socket);
    int one = 1;
    // Without this, Nagle's algorithm could hold back the short tail of a request until the peer
    // acknowledges the earlier part.
    setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = conn.id;
    if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, conn.fd, &event) != 0) {
        broke(conn, errnoText(errno));
        return;
    }
    conn.watched = EPOLLIN;
    if (conn.job && conn.job->events.progress) conn.job->events.progress();
    send(conn);
}

void ZMHttpTransport::Impl::watchFor(Connection& conn, uint32_t events) {
    // Equal masks cost no system call, which is the usual case when a whole request fits into the
    // socket's buffer.
    if (conn.watched == events || conn.fd < 0) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = conn.id;
    epoll_ctl(epoll.get(), EPOLL_CTL_MOD, conn.fd, &event);
    conn.watched = events;
}

// Writes what is left of the head and body in one call per turn; waits for room when the socket
// takes no more.
void ZMHttpTransport::Impl::send(Connection& conn) {
    Job& job = *conn.job;
    while (job.written < job.total()) {
        iovec parts[2];
        int count = 0;
        if (job.written < job.head.size()) {
            parts[count++] = {job.head.data() + job.written, job.head.size() - job.written};
        }
        if (job.bodySize > 0) {
            // With a head of 200 and a body of 1000 bytes, a first call that sends 500 leaves
            // written at 500: the next turn skips the head and sends from body offset 300, 700
            // bytes. Had only 150 gone out, the next call would carry the last 50 of the head and
            // the whole body.
            size_t from = job.written > job.head.size() ? job.written - job.head.size() : 0;
            parts[count++] = {job.request.body->data() + from, job.bodySize - from};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error for broke(), where
        // SIGPIPE would by default end the process.
        ssize_t sent = ::sendmsg(conn.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Input stays watched during the wait, so a reply that comes before the request is
                // fully sent is still read.
                watchFor(conn, EPOLLIN | EPOLLOUT);
                return;
            }
            broke(conn, errnoText(errno));
            return;
        }
        job.written += static_cast<size_t>(sent);
        if (job.events.progress) job.events.progress();
        // Reported only once the head is past, so the count is of body bytes alone.
        if (job.bodySize > 0 && job.events.bodySent && job.written > job.head.size()) {
            job.events.bodySent(job.written - job.head.size());
        }
    }
    // Output must not stay watched: a socket with room is always writable and would wake the
    // context again and again.
    watchFor(conn, EPOLLIN);
}

void ZMHttpTransport::Impl::dispatch() {
    // Keeps Impl alive through the loop. If a callback destroys the transport, the connections are
    // gone from the map and the remaining events find nothing.
    auto self = shared_from_this();
    epoll_event events[kEventsPerWait];
    int count = epoll_wait(epoll.get(), events, kEventsPerWait, 0);
    passBudget = ZMHttpTransport::kReadPassBytes;
    for (int i = 0; i < count; ++i) onEvents(events[i].data.u64, events[i].events);
}

void ZMHttpTransport::Impl::onEvents(uint64_t id, uint32_t events) {
    // An earlier event of the same batch may have closed this connection, so its id can be unknown
    // by now.
    Connection* conn = find(id);
    if (!conn) return;
    if (!conn->job) {
        // An idle connection has nothing to say: the peer closed it, or broke the protocol.
        close(*conn);
        return;
    }
    if ((events & EPOLLOUT) && conn->job->written < conn->job->total()) {
        send(*conn);
        // send() may have ended in broke(), which destroys the connection, so the old pointer must
        // not be used.
        conn = find(id);
        if (!conn || !conn->job) return;
    }
    // Past this pass's budget the connection waits for the next pass: it is still ready then.
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && passBudget > 0) receive(*conn);
}

void ZMHttpTransport::Impl::receive(Connection& conn) {
    Job& job = *conn.job;
    ZMHttpReplyParser& parser = *job.parser;
    size_t turn = 0;
    for (;;) {
        // Tested before each read, so a turn is four full reads of 64 KiB, and the pass budget of
        // 1 MiB covers four such turns. What is left in the socket is reported again in the next
        // pass.
        if (turn >= ZMHttpTransport::kReadTurnBytes || passBudget == 0) return;  // the rest later
        ssize_t got = ::recv(conn.fd, readBuffer.get(), kReadBufferBytes, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            broke(conn, errnoText(errno));
            return;
        }
        if (got == 0) {
            // Nothing of a reply has come, so broke() may still retry the request. Once any byte
            // has arrived, even of a 1xx head, it will not.
            if (!parser.started()) {
                broke(conn, localError(6, "connection closed before any reply"));
                return;
            }
            // The close is a valid end only for a body that runs to it; the parser decides, and
            // done() tells the two cases apart.
            parser.finishAtClose();
            if (parser.done()) {
                complete(conn, false);
                return;
            }
            broke(conn, localError(5, "connection closed inside the reply"));
            return;
        }
        turn += static_cast<size_t>(got);
        // The subtraction is capped because a read may exceed what is left: 10000 remaining and
        // 65536 read give 0, where plain unsigned arithmetic would wrap to a huge budget.
        passBudget -= std::min(passBudget, static_cast<size_t>(got));
        size_t used = parser.feed(readBuffer.get(), static_cast<size_t>(got));
        if (job.events.progress) job.events.progress();
        if (parser.failed()) {
            Result result;
            if (parser.failure() == ZMHttpReplyParser::Failure::BodyTooLarge) {
                result.tooLarge = true;
                result.failed = true;
                result.status = parser.status();
                // Owning the job here keeps it alive after the connection is destroyed. The result
                // carries tooLarge and the status but no error text, and the connection is closed
                // because the rest of the body is still on its way.
                auto owned = std::move(conn.job);
                job.connection = 0;
                close(conn);
                finish(*owned, std::move(result));
                return;
            }
            broke(conn, localError(5, parser.failure() == ZMHttpReplyParser::Failure::HeadTooLarge
                                          ? "reply head too large"
                                          : "malformed reply"));
            return;
        }
        if (parser.done()) {
            // Bytes beyond the reply answer no request of ours, so they mark the connection as
            // unfit for another one.
            complete(conn, used < static_cast<size_t>(got));
            return;
        }
        // A short read means the socket was most likely drained; returning saves a recv() that
        // would only say EAGAIN. If more has come meanwhile, epoll reports it.
        if (static_cast<size_t>(got) < kReadBufferBytes) return;  // wait for more
    }
}

// The connection failed for its request: a reused connection that broke before any reply byte
// gives a request that may be sent again one more try on a fresh connection.
void ZMHttpTransport::Impl::broke(Connection& conn, const std::string& text) {
    std::shared_ptr<Job> job = std::move(conn.job);
    bool retry = job && conn.reused && !job->parser->started() && job->request.resendable &&
                 !job->retried && !closing;
    // Read before assign() can replace the parser. It is 0 unless the final head had arrived, so a
    // failure inside the body still tells the status.
    unsigned status = job ? job->parser->status() : 0;
    if (job) job->connection = 0;
    // From here on conn is destroyed; only the job taken out above may be used.
    close(conn);
    if (!job) return;
    if (retry) {
        job->retried = true;
        // Tells the caller that the count of body bytes starts over.
        if (job->events.bodySent && job->bodySize > 0) job->events.bodySent(0);
        assign(job);
        return;
    }
    Result result = failure(text);
    result.status = status;
    finish(*job, std::move(result));
}

void ZMHttpTransport::Impl::complete(Connection& conn, bool leftover) {
    std::shared_ptr<Job> job = std::move(conn.job);
    job->connection = 0;
    ZMHttpReplyParser& parser = *job->parser;
    // A reply can arrive before the request is fully written. Such a connection is not kept, as
    // the peer would take the next request for the rest of the old body.
    bool keep = parser.reusable() && !leftover && job->written == job->total() && !closing;
    Result result;
    result.status = parser.status();
    result.contentType = parser.contentType();
    result.body = parser.takeBody();
    // The pool is settled before done runs, so a callback that starts another request can find
    // this connection idle, unless makeIdle() has already given it to a waiting job.
    if (keep) {
        makeIdle(conn);
    } else {
        close(conn);
    }
    finish(*job, std::move(result));
}

void ZMHttpTransport::Impl::makeIdle(Connection& conn) {
    conn.reused = true;
    conn.idleSince = g_get_monotonic_time();
    watchFor(conn, EPOLLIN);
    Host& host = *conn.host;
    // Pushed to the back to keep the list in order of last use, which assign() and closeIdleOf()
    // rely on. It must be listed before serveWaiting() looks for it.
    host.idle.push_back(conn.id);
    armSweep();
    serveWaiting(host);
}

// Releases the socket and the host's slot, destroys the connection and serves the queue with the
// freed room. Callers take the job out first; one left inside would go without its done callback.
void ZMHttpTransport::Impl::close(Connection& conn) {
    Host& host = *conn.host;
    uint64_t id = conn.id;
    // The cancelled connect still completes later; onConnected() then finds no such id and only
    // cleans up.
    if (conn.connecting) g_cancellable_cancel(conn.connecting.get());
    // Removed from epoll while the descriptor is still open, since its number may be reused once
    // it is closed.
    if (conn.fd >= 0) epoll_ctl(epoll.get(), EPOLL_CTL_DEL, conn.fd, nullptr);
    if (conn.stream) {
        g_socket_close(g_socket_connection_get_socket(conn.stream.get()), nullptr);
    }
    std::erase(host.idle, id);
    --host.open;
    connections.erase(id);  // conn is gone from here on
    serveWaiting(host);
}

// One timer serves all hosts; while it is armed, further calls do nothing.
void ZMHttpTransport::Impl::armSweep() {
    if (sweep) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    sweep.reset(ContextThread::laterOn(context, kIdleSeconds, [weak] {
        if (auto self = weak.lock()) self->sweepIdle();
    }));
}

void ZMHttpTransport::Impl::sweepIdle() {
    // Cleared first, or armSweep() at the end would take the spent timer for an armed one.
    sweep.reset();
    // Monotonic time is in microseconds, so 60 seconds are 60000000. A connection idle for 59
    // seconds at one sweep stays until the next, 60 seconds later.
    gint64 limit = g_get_monotonic_time() - static_cast<gint64>(kIdleSeconds * 1e6);
    std::vector<uint64_t> stale;
    bool anyLeft = false;
    for (auto& [id, conn] : connections) {
        // Busy connections and those still connecting are not idle, and they do not keep the timer
        // going either; makeIdle() arms it when needed.
        if (conn->job || conn->fd < 0) continue;
        if (conn->idleSince <= limit) {
            stale.push_back(id);
        } else {
            anyLeft = true;
        }
    }
    for (uint64_t id : stale) {
        if (Connection* conn = find(id)) close(*conn);
    }
    if (anyLeft) armSweep();
}

void ZMHttpTransport::Impl::abortJob(Job& job) {
    // Held to the end of the function: dropping the connection's or the queue's reference below
    // could otherwise destroy the job while it is still in use.
    std::shared_ptr<Job> owned = jobOf(job);
    if (Connection* conn = find(job.connection); conn && conn->job.get() == &job) {
        conn->job.reset();
        job.connection = 0;
        // The connection cannot be kept, as the reply to the aborted request may still arrive on
        // it.
        close(*conn);
    } else if (job.host) {
        std::erase_if(job.host->waiting,
                      [&](const auto& waiting) { return waiting.get() == &job; });
    }
    finish(job, failure(cancelledText()));
}

// The single way out for a job. The finished mark is set before the callback, so an abort() from
// inside done has no effect, and moving the events out releases what the callbacks hold once they
// have run.
void ZMHttpTransport::Impl::finish(Job& job, Result result) {
    if (job.finished) return;
    job.finished = true;
    job.connection = 0;
    Events events = std::move(job.events);
    job.events = {};
    if (events.done) events.done(std::move(result));
}

ZMHttpTransport::ZMHttpTransport(GMainContext* context, std::string userAgent,
                                 unsigned maxConnectionsPerHost)
    : impl_(std::make_shared<Impl>(context, std::move(userAgent), maxConnectionsPerHost)) {
    impl_->setUp();
}

ZMHttpTransport::~ZMHttpTransport() {
    impl_->shutdown();
}

std::shared_ptr<ZMHttpTransport::Exchange> ZMHttpTransport::start(Request request, Events events) {
    auto job = std::make_shared<Job>(impl_.get(), std::move(request), std::move(events));
    impl_->begin(job);
    return job;
}

size_t ZMHttpTransport::openConnections() const {
    size_t count = 0;
    // Connects in progress have no descriptor yet and are not counted, unlike in Host::open.
    for (auto& [id, conn] : impl_->connections) count += conn->fd >= 0 ? 1 : 0;
    return count;
}

size_t ZMHttpTransport::idleConnections() const {
    size_t count = 0;
    for (auto& [key, host] : impl_->hosts) count += host->idle.size();
    return count;
}
