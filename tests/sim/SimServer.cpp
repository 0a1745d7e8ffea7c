/*
 * Each request takes one path on the server thread: onRequest turns the libsoup message into a
 * SimRequest, replyFor logs it and picks the reply, and that reply is written at once or parked as
 * a Pending record. A parked message stays paused until a timer, a release or a hang-up leads to
 * answer(), and its record ends in forget(). Public methods share the scripts, policy and log with
 * that thread under mutex_, while work on libsoup or the pending list is posted to it. The server
 * methods do nothing before start().
 */
#include "sim/SimServer.h"

#include "sim/SimGatewayRoutes.h"

#include "sim/SimSignature.h"

#include "http/IdleConnectionReaper.h"
#include "http/LoopbackHttpServer.h"
#include "platform/ContextThread.h"
#include "platform/GObjectRef.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <future>
#include <list>

#include <sys/socket.h>

namespace sim {

// ---------------------------------------------------------------------------
// Requests and replies

std::optional<std::string> SimRequest::header(std::string_view name) const {
    // The sizes are compared first because strncasecmp looks only at the given number of bytes:
    // without that check, asking for "X-API" would match "X-API-SIGN".
    for (const auto& [field, value] : headers) {
        if (field.size() == name.size() &&
            strncasecmp(field.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Reveals repeated fields, which header() hides by stopping at the first match.
size_t SimRequest::headerCount(std::string_view name) const {
    return static_cast<size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& f) {
        return f.first.size() == name.size() &&
               strncasecmp(f.first.data(), name.data(), name.size()) == 0;
    }));
}

std::optional<std::string> SimRequest::queryItem(std::string_view name) const {
    if (query.empty()) return std::nullopt;
    // Names must match in letter case, unlike header fields. Percent escapes are decoded, but "+"
    // stays a plus because the form flag is not set. A query GLib cannot parse gives a null table,
    // reported like a missing item.
    GHashTable* items = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!items) return std::nullopt;
    std::optional<std::string> value;
    // The lookup needs a zero-terminated string, which a string_view does not promise.
    std::string key(name);
    if (auto* found = static_cast<const char*>(g_hash_table_lookup(items, key.c_str()))) {
        // Copied here because the table owns the text and frees it when released below.
        value = found;
    }
    g_hash_table_unref(items);
    return value;
}

json SimRequest::jsonBody() const {
    // The last argument turns parse exceptions off, so a handler can probe any body without a try
    // block.
    return json::parse(body, nullptr, false);
}

SimReply jsonReply(const json& body, unsigned status) {
    SimReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

SimReply textReply(std::string body, std::string contentType, unsigned status) {
    SimReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

SimReply emptyReply(unsigned status) {
    SimReply reply;
    reply.status = status;
    // An empty type makes writeHead leave the Content-Type field out.
    reply.contentType.clear();
    return reply;
}

// `code` goes into the body and `status` into the HTTP status line, independently:
// resultReply(ErrorCode, 7, "busy") sends {"error_code":7,"error_msg":"busy"} with status 200. The
// members keep this order because json is an ordered_json.
SimReply resultReply(KeyConvention keys, int64_t code, const std::string& message, const json& data,
                     unsigned status) {
    bool errorKeys = keys == KeyConvention::ErrorCode;
    json body = json::object();
    body[errorKeys ? "error_code" : "code"] = code;
    body[errorKeys ? "error_msg" : "msg"] = message;
    // A null `data` is still written, as "data":null; only a discarded one is left out.
    if (!data.is_discarded()) body["data"] = data;
    return jsonReply(body, status);
}

SimReply SimServer::badSignatureReply() {
    return resultReply(KeyConvention::Code, 401, "bad sign", json(json::value_t::discarded), 401);
}

// ---------------------------------------------------------------------------
// The server thread

namespace {

// A request that is not answered at once: delayed, stalled or trickled.
struct Pending {
    // Signal handlers receive only the raw record, so this is their way back to the server's
    // state.
    SimServer::Impl* impl = nullptr;
    // Holds a reference from onRequest until forget(), which sets it to null.
    SoupServerMessage* message = nullptr;
    SimReply reply;
    // Changes together with owner.stalled_, so whichever path ends the stall counts the request
    // out exactly once.
    bool stalled = false;
    // Set by forget(); answer() and sendNextPiece() then return before they touch the null
    // message.
    bool done = false;
    // A held reference, dropped by the callback when it fires or by clearSource() when cancelled;
    // null when no timer is armed.
    GSource* timer = nullptr;
    GSource* hangUpWatch = nullptr;  // stalled requests: notices the client closing
    int piecesSent = 0;
};

}  // namespace

// The pending list owns the parked records. Timers and socket watches refer to them through weak
// pointers, while the message signals carry raw pointers, which is why forget() must disconnect
// those signals before a record dies.
struct SimServer::Impl {
    SimServer& owner;
    ContextThread thread;
    SoupServer* server = nullptr;  // server thread only (owned by serverRef)
    GObjectRef<SoupServer> serverRef;
    // Closes kept-alive connections whose client has gone (libsoup 3.2 keeps them open).
    std::unique_ptr<IdleConnectionReaper> reaper;
    std::list<std::shared_ptr<Pending>> pending;  // server thread only

    explicit Impl(SimServer& server) : owner(server), thread("sim-" + server.name()) {}

    void post(std::function<void()> fn) { thread.post(std::move(fn)); }
    GSource* later(double seconds, std::function<void()> fn) {
        return thread.later(seconds, std::move(fn));
    }

    // Destroying the source detaches it from its context so it cannot fire again; the unref then
    // gives up the record's own reference. Nulling the pointer makes a second call harmless.
    static void clearSource(GSource*& source) {
        if (!source) return;
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }

    // A paused request does not notice the client hanging up, so a stalled one watches its
    // socket: readable with nothing to read means the client closed the connection.
    void watchForHangUp(const std::shared_ptr<Pending>& p) {
        GSocket* socket = soup_server_message_get_socket(p->message);
        if (!socket) return;
        p->hangUpWatch = g_socket_create_source(
            socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
        // The source owns this heap-allocated weak pointer and deletes it through the destroy
        // notify. A strong pointer would form a cycle, since the record holds the source.
        g_source_set_callback(
            p->hangUpWatch, G_SOURCE_FUNC(onSocketReady), new std::weak_ptr<Pending>(p),
            [](gpointer data) { delete static_cast<std::weak_ptr<Pending>*>(data); });
        g_source_attach(p->hangUpWatch, thread.context());
    }

    static gboolean onSocketReady(GSocket* socket, GIOCondition, gpointer data) {
        auto pending = static_cast<std::weak_ptr<Pending>*>(data)->lock();
        // The locked pointer also keeps the record alive through clientGone() below.
        if (!pending || pending->done) return G_SOURCE_REMOVE;
        char byte;
        // Peeking leaves the byte in the socket for libsoup, and MSG_DONTWAIT keeps a spurious
        // wake-up from blocking the server thread. The result is 0 once the client has closed,
        // positive when data waits, and negative on an error.
        ssize_t n = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        // Returning G_SOURCE_REMOVE destroys the source, so only the record's reference is dropped
        // here; the null pointer keeps forget() from releasing it again.
        g_source_unref(pending->hangUpWatch);
        pending->hangUpWatch = nullptr;
        // More data from the client is no hang-up: stop watching.
        if (n <= 0) pending->impl->clientGone(pending);
        return G_SOURCE_REMOVE;
    }

    // The client of a stalled request went away: no longer stalled; let libsoup end the
    // exchange by trying to answer.
    void clientGone(const std::shared_ptr<Pending>& p) {
        // Clearing the flag along with the count keeps forget() from subtracting this request a
        // second time.
        if (p->stalled) {
            p->stalled = false;
            --owner.stalled_;
        }
        // The replacement has one piece, so answer() writes it whole even when the scripted reply
        // was to be trickled.
        p->reply = emptyReply(503);
        answer(p);
    }

    static SimRequest readRequest(SoupServerMessage* message) {
        SimRequest request;
        request.receivedAt = std::chrono::steady_clock::now();
        request.method = soup_server_message_get_method(message);
        GUri* uri = soup_server_message_get_uri(message);
        request.path = g_uri_get_path(uri);
        if (const char* query = g_uri_get_query(uri)) request.query = query;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            request.headers.emplace_back(name, value);
        }
        // Flattening joins the body's chunks into one block and returns a reference that is
        // released below.
        GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
        gsize size = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        // GLib may return a null pointer for an empty body, in which case request.body simply
        // stays empty.
        if (data) request.body.assign(data, size);
        g_bytes_unref(body);
        return request;
    }

    static void writeHead(SoupServerMessage* message, const SimReply& reply) {
        soup_server_message_set_status(message, reply.status, nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        if (!reply.contentType.empty()) {
            soup_message_headers_replace(headers, "Content-Type", reply.contentType.c_str());
        }
        // Applied after the content type and by replacement: a "Content-Type" listed here wins
        // over reply.contentType, and of two fields with the same name only the last is sent.
        for (const auto& [name, value] : reply.headers) {
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
    }

    static void writeWhole(SoupServerMessage* message, const SimReply& reply) {
        writeHead(message, reply);
        // Copied because the reply may be destroyed before libsoup has sent the bytes.
        soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                 reply.body.data(), reply.body.size());
    }

    // Counts the connection of a request the first time one of its requests arrives: the socket
    // object of a connection carries a mark from then on.
    void countConnection(SoupServerMessage* message) {
        static const char* const kSeen = "orvalle-sim-seen";
        GSocket* socket = soup_server_message_get_socket(message);
        // The mark lives on the socket object, so further requests on a kept-alive connection find
        // it and are not counted again. A message without a socket is not counted.
        if (!socket || g_object_get_data(G_OBJECT(socket), kSeen)) return;
        g_object_set_data(G_OBJECT(socket), kSeen, GINT_TO_POINTER(1));
        ++owner.connections_;
    }

    static void onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                          gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->countConnection(message);
        SimRequest request = readRequest(message);
        SimReply reply = impl->owner.replyFor(request);
        // Replies that need no waiting skip the Pending record and the pause altogether. The rest
        // are parked, with the stall taking precedence over the delay, and the delay running
        // before any trickling: after(2).trickled(3, 1) sends its pieces at about 2, 3 and 4
        // seconds. A released stall ignores the delay.
        if (!reply.stall && reply.delay <= 0 && reply.pieces <= 1) {
            writeWhole(message, reply);
            return;
        }
        auto p = std::make_shared<Pending>();
        p->impl = impl;
        // The extra reference keeps the message valid while timers or a release may still want to
        // answer it.
        p->message = static_cast<SoupServerMessage*>(g_object_ref(message));
        p->reply = std::move(reply);
        // Listed before the signals are connected, since onGone looks the record up here.
        impl->pending.push_back(p);
        g_signal_connect(message, "finished", G_CALLBACK(onGone), p.get());
        g_signal_connect(message, "disconnected", G_CALLBACK(onGone), p.get());
        // Without the pause, libsoup would send a response as soon as this handler returns.
        soup_server_message_pause(message);
        if (p->reply.stall) {
            p->stalled = true;
            ++impl->owner.stalled_;
            impl->watchForHangUp(p);
        } else if (p->reply.delay > 0) {
            // The record holds the timer, so the timer gets only a weak pointer and does not
            // prolong the record's life.
            std::weak_ptr<Pending> weak = p;
            p->timer = impl->later(p->reply.delay, [weak] {
                if (auto pending = weak.lock()) {
                    // The timer has fired, so its reference is dropped and the field cleared;
                    // sendNextPiece() may store a new timer there.
                    g_source_unref(pending->timer);
                    pending->timer = nullptr;
                    pending->impl->answer(pending);
                }
            });
        } else {
            impl->answer(p);
        }
    }

    // Used after a delay, a release or a hang-up, and directly for trickled replies. It leaves the
    // record in the list: the message's "finished" signal removes it through onGone().
    void answer(const std::shared_ptr<Pending>& p) {
        if (p->done) return;
        if (p->reply.pieces <= 1) {
            writeWhole(p->message, p->reply);
            soup_server_message_unpause(p->message);
            return;
        }
        writeHead(p->message, p->reply);
        // Must be set before the first unpause, because the headers go out with the first piece
        // and the total length is not announced.
        soup_message_headers_set_encoding(soup_server_message_get_response_headers(p->message),
                                          SOUP_ENCODING_CHUNKED);
        sendNextPiece(p);
    }

    void sendNextPiece(const std::shared_ptr<Pending>& p) {
        if (p->done) return;
        const std::string& body = p->reply.body;
        size_t count = static_cast<size_t>(p->reply.pieces);
        // Rounded up so that `pieces` steps cover the whole body: 10 bytes in 4 pieces gives a
        // size of 3, sent as 3, 3, 3 and 1.
        size_t size = (body.size() + count - 1) / count;
        size_t index = static_cast<size_t>(p->piecesSent++);
        // Clamped because rounding up can use the body early: 5 bytes in 4 pieces go out as 2, 2
        // and 1, and the fourth step starts at min(5, 6) = 5 with nothing left.
        size_t from = std::min(body.size(), index * size);
        size_t length = std::min(size, body.size() - from);
        SoupMessageBody* out = soup_server_message_get_response_body(p->message);
        // An empty piece is not appended, but its step still counts towards the end of the reply.
        if (length > 0) soup_message_body_append(out, SOUP_MEMORY_COPY, body.data() + from, length);
        if (p->piecesSent >= p->reply.pieces) {
            // Tells libsoup that no more chunks follow, which lets it end the chunked response.
            soup_message_body_complete(out);
        } else {
            std::weak_ptr<Pending> weak = p;
            p->timer = later(p->reply.pieceInterval, [weak] {
                if (auto pending = weak.lock()) {
                    g_source_unref(pending->timer);
                    pending->timer = nullptr;
                    pending->impl->sendNextPiece(pending);
                }
            });
        }
        // Needed after each step: libsoup stops writing when it runs out of chunks and resumes
        // only when unpaused.
        soup_server_message_unpause(p->message);
    }

    // The request is over: answered, or the client went away.
    static void onGone(SoupServerMessage*, gpointer data) {
        auto* raw = static_cast<Pending*>(data);
        Impl* impl = raw->impl;
        auto it = std::find_if(impl->pending.begin(), impl->pending.end(),
                               [raw](const auto& p) { return p.get() == raw; });
        // A record that has already left the list needs no further cleanup.
        if (it == impl->pending.end()) return;
        // This copy keeps the record alive after the erase, until forget() is done with it.
        std::shared_ptr<Pending> p = *it;
        impl->pending.erase(it);
        impl->forget(*p);
    }

    // The single end of a record, reached from onGone() and shutdown(). The caller takes the
    // record off the list first; this function only releases what the record holds.
    void forget(Pending& p) {
        p.done = true;
        clearSource(p.timer);
        clearSource(p.hangUpWatch);
        if (p.stalled) {
            p.stalled = false;
            --owner.stalled_;
        }
        // The handlers were connected with this record's address as their data, so that address
        // finds both of them. It has to happen while the message is still referenced.
        g_signal_handlers_disconnect_by_data(p.message, &p);
        g_object_unref(p.message);
        p.message = nullptr;
    }

    void releaseStalled() {
        // Works on a copy, since answering may finish a request and make onGone() erase it from
        // the list during the loop.
        auto snapshot = pending;
        for (const auto& p : snapshot) {
            if (!p->stalled || p->done) continue;
            p->stalled = false;
            --owner.stalled_;
            // Once answered, the request must not be treated as a hang-up by its old watch.
            clearSource(p->hangUpWatch);
            answer(p);
        }
    }

    void shutdown() {
        // Disconnecting may itself end some requests through onGone(); only the records left after
        // it are cleaned up below.
        soup_server_disconnect(server);
        auto rest = std::move(pending);
        pending.clear();
        for (const auto& p : rest) forget(*p);
    }
};

// ---------------------------------------------------------------------------

SimServer::SimServer(std::string name) : name_(std::move(name)), rejection_(badSignatureReply()) {}

SimServer::~SimServer() {
    stop();
}

bool SimServer::start(uint16_t requestedPort) {
    // A second start on a running server keeps the current port, whatever port is asked for. A
    // failed start clears impl_, so it can be tried again.
    if (impl_) return port_ != 0;
    impl_ = std::make_unique<Impl>(*this);
    // Carries the bound port back from the server thread, with 0 meaning failure. Capturing it by
    // reference works because this function waits for the value.
    std::promise<uint16_t> ready;
    std::future<uint16_t> port = ready.get_future();
    Impl* impl = impl_.get();
    impl->thread.start(
        [this, impl, &ready, requestedPort] {
            impl->serverRef = adoptRef(static_cast<SoupServer*>(
                soup_server_new("server-header", "orvalle-sim ", nullptr)));
            impl->server = impl->serverRef.get();
            bool https = !tlsCertificatePath_.empty();
            if (https) {
                GTlsCertificate* certificate = g_tls_certificate_new_from_files(
                    tlsCertificatePath_.c_str(), tlsKeyPath_.c_str(), nullptr);
                if (!certificate) {
                    // The waiting caller must get a value on this path too, or port.get() would
                    // block.
                    ready.set_value(0);
                    return false;
                }
                soup_server_set_tls_certificate(impl->server, certificate);
                g_object_unref(certificate);
            }
            impl->reaper = std::make_unique<IdleConnectionReaper>(impl->server);
            soup_server_add_handler(impl->server, nullptr, &Impl::onRequest, impl, nullptr);
            // The same listening socket as the program's own servers (its backlog included).
            uint16_t bound = LoopbackHttpServer::listenLoopback(impl->server, requestedPort, https);
            ready.set_value(bound);
            return bound != 0;
        },
        [impl] {
            // The reaper was built on the server, so it goes before the last reference to that
            // server.
            impl->reaper.reset();
            impl->server = nullptr;
            impl->serverRef.reset();
        });
    port_ = port.get();
    if (port_ == 0) stop();
    return port_ != 0;
}

void SimServer::stop() {
    if (!impl_) return;
    Impl* impl = impl_.get();
    // The pending list and the libsoup server belong to the server thread, so the cleanup is
    // posted there before the thread is stopped. Port 0 means that start() failed and there are no
    // requests to hang up on.
    if (port_ != 0) impl->post([impl] { impl->shutdown(); });
    impl->thread.stop();
    impl_.reset();
    port_ = 0;
}

void SimServer::syncOnServer(const std::function<void(SoupServer*)>& fn) {
    if (!impl_ || port_ == 0) return;
    Impl* impl = impl_.get();
    // Passing `fn` by reference is enough because the call waits for it to finish.
    impl->thread.sync([impl, &fn] { fn(impl->server); });
}

void SimServer::postOnServer(std::function<void(SoupServer*)> fn) {
    if (!impl_ || port_ == 0) return;
    Impl* impl = impl_.get();
    // The function is moved into the task, which may run after this call has returned.
    impl->post([impl, fn = std::move(fn)] { fn(impl->server); });
}

std::string SimServer::baseUrl() const {
    return (tlsCertificatePath_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
           std::to_string(port_);
}

void SimServer::useTls(std::string certificatePemPath, std::string keyPemPath) {
    // Only stores the paths; files that cannot be loaded show up as a failing start().
    tlsCertificatePath_ = std::move(certificatePemPath);
    tlsKeyPath_ = std::move(keyPemPath);
}

void SimServer::script(const std::string& method, const std::string& path, SimReply reply) {
    // The handler keeps its own reply and returns a copy for each request, so the script can
    // answer repeatedly.
    route(method, path, [reply = std::move(reply)](const SimRequest&) { return reply; });
}

SimGatewayRoutes& SimServer::gatewayRoutes() {
    // This scope ends before route() is called, because route() locks the same non-recursive
    // mutex. The lambda shares ownership of the routes it calls.
    std::shared_ptr<SimGatewayRoutes> routes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gatewayRoutes_) return *gatewayRoutes_;
        routes = gatewayRoutes_ = std::make_shared<SimGatewayRoutes>();
    }
    route("POST", SimGatewayRoutes::kPath,
          [routes](const SimRequest& request) { return routes->reply(request); });
    return *routes;
}

void SimServer::route(const std::string& method, const std::string& path, SimHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keys look like "GET /info"; replyFor builds the same text to look a request up.
    scripts_[method + " " + path] = std::move(handler);
}

void SimServer::routePrefix(const std::string& method, const std::string& prefix,
                            SimHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    prefixes_[method + " " + prefix] = std::move(handler);
}

void SimServer::unscript(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes only the entry registered with this very method text: unscripting "GET" leaves a "*"
    // entry for the path in place.
    scripts_.erase(method + " " + path);
}

void SimServer::clearScripts() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Prefix routes and the fallback stay installed.
    scripts_.clear();
}

void SimServer::setFallback(SimHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty handler brings back the built-in 404.
    fallback_ = std::move(handler);
}

void SimServer::releaseStalled() {
    if (!impl_) return;
    Impl* impl = impl_.get();
    // Returns before the answers are sent, since the work is queued on the server thread.
    impl->post([impl] { impl->releaseStalled(); });
}

std::vector<SimRequest> SimServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so a test can examine it while new requests are being logged.
    return log_;
}

std::vector<SimRequest> SimServer::requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SimRequest> matching;
    for (const auto& request : log_) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

size_t SimServer::requestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path.empty()) return log_.size();
    return static_cast<size_t>(
        std::count_if(log_.begin(), log_.end(), [&](const auto& r) { return r.path == path; }));
}

std::optional<SimRequest> SimServer::lastRequest(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches from the newest entry back: with /a, /b, /a logged, asking for /a gives the third.
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
        if (path.empty() || it->path == path) return *it;
    }
    return std::nullopt;
}

void SimServer::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void SimServer::setSignaturePolicy(SignaturePolicy policy, SimReply rejection) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both are set under one lock, so a request sees a policy together with its own rejection
    // reply.
    policy_ = policy;
    rejection_ = std::move(rejection);
}

SimReply SimServer::replyFor(SimRequest& request) {
    bool signedRequest = request.header("X-API-SIGN").has_value();
    // Checked before logging so that the logged copy carries the result.
    if (signedRequest) request.signatureValid = SimSignature::verify(request);
    bool valid = request.signatureValid.value_or(false);

    SimHandler handler;
    SignaturePolicy policy;
    SimReply rejection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before any decision, so rejected, unmatched and stalled requests appear as well.
        log_.push_back(request);
        policy = policy_;
        rejection = rejection_;
        auto it = scripts_.find(request.method + " " + request.path);
        // An exact method beats "*" for the same path, and either beats every prefix route.
        if (it == scripts_.end()) it = scripts_.find("* " + request.path);
        if (it != scripts_.end()) {
            handler = it->second;
        } else {
            size_t longest = 0;
            for (const auto& [key, prefixHandler] : prefixes_) {
                const size_t space = key.find(' ');
                const std::string method = key.substr(0, space);
                const std::string prefix = key.substr(space + 1);
                if ((method == request.method || method == "*") &&
                    request.path.compare(0, prefix.size(), prefix) == 0 &&
                    prefix.size() >= longest) {
                    longest = prefix.size();
                    handler = prefixHandler;
                }
            }
            if (!handler) handler = fallback_;
        }
    }
    // A request with no signature passes under RejectWrong but fails under RequireValid.
    bool reject = (policy == SignaturePolicy::RejectWrong && signedRequest && !valid) ||
                  (policy == SignaturePolicy::RequireValid && !valid);
    if (reject) return rejection;
    // Called on a copy and outside the lock, so a handler may itself change scripts or read the
    // log without deadlocking.
    if (handler) return handler(request);
    return resultReply(KeyConvention::Code, 404, "no such endpoint", json(json::value_t::discarded),
                       404);
}

}  // namespace sim
