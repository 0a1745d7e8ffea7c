#include "web_desktop/ZMLocalGateway.h"

#include "platform/ClientHangupWatch.h"
#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/HttpServerReplies.h"
#include "platform/Resources.h"
#include "platform/StaticFileCache.h"
#include "platform/ThreadCheck.h"
#include "services/ZMHttpSession.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/ZMLocalGatewayConnection.h"
#include "web_desktop/ZMLocalGatewayFileReply.h"
#include "web_desktop/ZMLocalGatewayRoute.h"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace {

constexpr const char* kStateKey = "orvalle-gateway-request";

// The bundle ships with the program and may change with it: the browser keeps its copy but asks
// every time whether it is still current (ETag and Last-Modified answer that with a 304).
constexpr const char* kBundleCacheControl = "no-cache";

// How long a forward waits for its reply before the gateway watches whether its client left.
constexpr guint kHangupWatchDelayMs = 50;

ZMLocalGatewayConnection* stateOf(SoupServerMessage* msg) {
    return static_cast<ZMLocalGatewayConnection*>(g_object_get_data(G_OBJECT(msg), kStateKey));
}

std::string tagged(const void* tag, const std::string& text) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%p]: ", tag);
    return prefix + text;
}

std::optional<std::string> requestHeader(SoupServerMessage* msg, const char* name) {
    const char* value =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
    if (!value) return std::nullopt;
    return std::string(value);
}

uint16_t localPort(SoupServerMessage* msg) {
    GSocketAddress* local = soup_server_message_get_local_address(msg);
    if (!local || !G_IS_INET_SOCKET_ADDRESS(local)) return 0;
    return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
}

bool isWebSocketUpgrade(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    return soup_message_headers_header_contains(headers, "Upgrade", "websocket") &&
           soup_message_headers_header_contains(headers, "Connection", "Upgrade");
}

}  // namespace

struct ZMLocalGateway::Core : std::enable_shared_from_this<ZMLocalGateway::Core> {
    Core(std::string root, ZMLocalGatewayUpstream up)
        : documentRoot(std::move(root)), upstream(std::move(up)) {}

    // A forwarded request waiting for its upstream reply. Touched on the server thread only.
    struct PendingForward {
        Core* owner = nullptr;              // outlives every message of its server
        GObjectRef<SoupServerMessage> msg;  // held until settled
        gulong finishedHandler = 0;
        GSourceRef watchDelay;  // until the watch is made
        std::unique_ptr<ClientHangupWatch> watch;
        std::shared_ptr<ZMHttpTask> task;
        bool settled = false;
    };

    const std::string documentRoot;
    const ZMLocalGatewayUpstream upstream;
    std::atomic<size_t> pendingCount{0};

    std::set<std::shared_ptr<PendingForward>> pending;  // server thread only
    StaticFileCache fileCache;                          // server thread only
    // The HTTP session of the forwards, on the server thread's context: a forward and its reply
    // never leave this thread. Made by the first forward, ended by the server's teardown.
    std::unique_ptr<ZMHttpSession> session;

    std::mutex serverMutex;
    LoopbackHttpServer* server = nullptr;  // cleared when the gateway goes away

    bool onServerThread() {
        std::lock_guard<std::mutex> lock(serverMutex);
        return server && server->isServerThread();
    }

    // --- Guards, run once the request header is complete, before any body byte is read ---
    bool admitHost(SoupServerMessage* msg);
    bool admitOrigin(SoupServerMessage* msg);
    bool admitMethod(SoupServerMessage* msg);
    bool admitFraming(SoupServerMessage* msg);
    bool admitPath(SoupServerMessage* msg, ZMLocalGatewayConnection& state);
    void refuse(SoupServerMessage* msg, unsigned status, const std::string& reason,
                const HttpServerReplies::Headers& headers = {});

    // --- Request stages ---
    void gotHeaders(SoupServerMessage* msg);
    void gotChunk(SoupServerMessage* msg, GBytes* chunk);
    void finishBody(ZMLocalGatewayConnection* state);
    void reply(SoupServerMessage* msg);

    // --- Forwarding ---
    void forward(SoupServerMessage* msg, ZMLocalGatewayForward request);
    void settle(const std::shared_ptr<PendingForward>& item);
    void deliver(const std::shared_ptr<PendingForward>& item, ZMLocalGatewayDataReply reply);
    void abandon(const std::shared_ptr<PendingForward>& item);
    void cancelUpstream(const std::shared_ptr<PendingForward>& item);
    void watchClient(PendingForward* raw);
    void messageFinished(PendingForward* raw);
    void dropAllPending();

    // --- Signal trampolines ---
    static void onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer core);
    static void onGotHeaders(SoupServerMessage* msg, gpointer core);
    static void onGotChunk(SoupServerMessage* msg, GBytes* chunk, gpointer core);
    static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                          gpointer core);
    static void onPendingFinished(SoupServerMessage* msg, gpointer item);
};

// ---------------------------------------------------------------------------
// Guards

void ZMLocalGateway::Core::refuse(SoupServerMessage* msg, unsigned status,
                                  const std::string& reason,
                                  const HttpServerReplies::Headers& headers) {
    ZMSDKTools::consoleLog(tagged(msg, reason));
    HttpServerReplies::rejectBeforeBody(msg, status, headers);
}

bool ZMLocalGateway::Core::admitHost(SoupServerMessage* msg) {
    uint16_t port = localPort(msg);
    std::optional<std::string> host = requestHeader(msg, "Host");
    GUri* uri = soup_server_message_get_uri(msg);
    std::string uriHost = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string uriAuthority = uriHost + ":" + std::to_string(uri ? g_uri_get_port(uri) : -1);
    if (host && ZMLocalGatewayRoute::isAllowedHost(*host, port) &&
        ZMLocalGatewayRoute::isAllowedHost(uriAuthority, port)) {
        return true;
    }
    refuse(msg, SOUP_STATUS_MISDIRECTED_REQUEST,
           "Refused request for host " + host.value_or("(none)") + " (" + uriAuthority + ")");
    return false;
}

// A page open in the user's browser may send requests here too; only our own pages may reach
// the bundle and, through it, the device.
bool ZMLocalGateway::Core::admitOrigin(SoupServerMessage* msg) {
    std::optional<std::string> origin = requestHeader(msg, "Origin");
    if (origin && !ZMLocalGatewayRoute::isOwnOrigin(*origin, localPort(msg))) {
        refuse(msg, SOUP_STATUS_FORBIDDEN, "Refused request from origin " + *origin);
        return false;
    }
    std::optional<std::string> site = requestHeader(msg, "Sec-Fetch-Site");
    if (site && g_ascii_strcasecmp(site->c_str(), "cross-site") == 0) {
        refuse(msg, SOUP_STATUS_FORBIDDEN, "Refused cross-site request");
        return false;
    }
    return true;
}

bool ZMLocalGateway::Core::admitMethod(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    if (method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD) return true;
    HttpServerReplies::Headers allow = {{"Allow", "GET, HEAD, POST"}};
    if (method == SOUP_METHOD_POST) {
        std::optional<std::string> type = requestHeader(msg, "Content-Type");
        if (type && ZMLocalGatewayRoute::isJsonMediaType(*type)) return true;
        refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED,
               "xx___" + type.value_or("(null)") + "__not support", allow);
        return false;
    }
    refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED,
           std::string("Method not allowed: ") + (method ? method : "(null)"), allow);
    return false;
}

bool ZMLocalGateway::Core::admitFraming(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    SoupEncoding encoding = soup_message_headers_get_encoding(headers);
    goffset length = encoding == SOUP_ENCODING_CONTENT_LENGTH
                         ? soup_message_headers_get_content_length(headers)
                         : 0;
    if (soup_server_message_get_method(msg) == SOUP_METHOD_POST) {
        if (encoding == SOUP_ENCODING_NONE) {
            refuse(msg, SOUP_STATUS_BAD_REQUEST, "POST without Content-Length or chunked body");
            return false;
        }
        if (length > kMaxPostBodyBytes) {
            refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
                   "POST body of " + std::to_string(length) + " bytes is too large");
            return false;
        }
        return true;
    }
    // A chunked body counts too: the server would otherwise gather it whole, without a limit.
    if (length > 0 || encoding == SOUP_ENCODING_CHUNKED) {
        refuse(msg, SOUP_STATUS_BAD_REQUEST, "GET or HEAD with a body");
        return false;
    }
    return true;
}

bool ZMLocalGateway::Core::admitPath(SoupServerMessage* msg, ZMLocalGatewayConnection& state) {
    GUri* uri = soup_server_message_get_uri(msg);
    std::string encodedPath = uri ? g_uri_get_path(uri) : "";
    std::optional<ZMLocalGatewayRequestPath> path = ZMLocalGatewayRoute::parsePath(encodedPath);
    if (!path) {
        refuse(msg, SOUP_STATUS_BAD_REQUEST, "Refused request path " + encodedPath);
        return false;
    }
    state.path = std::move(*path);
    const char* query = g_uri_get_query(uri);
    if (query) state.query = std::string(query);
    state.uriText = encodedPath + (query ? "?" + std::string(query) : "");
    return true;
}

// ---------------------------------------------------------------------------
// Request stages

void ZMLocalGateway::Core::gotHeaders(SoupServerMessage* msg) {
    ZMLocalGatewayConnection* state = stateOf(msg);
    if (!state) return;
    if (!admitHost(msg) || !admitOrigin(msg) || !admitMethod(msg) || !admitFraming(msg) ||
        !admitPath(msg, *state)) {
        return;
    }
    state->method = soup_server_message_get_method(msg);
    if (state->method == "POST") {
        // The body is gathered here, chunk by chunk, instead of by the server.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
        state->postBodyData.clear();
    }
}

void ZMLocalGateway::Core::gotChunk(SoupServerMessage* msg, GBytes* chunk) {
    ZMLocalGatewayConnection* state = stateOf(msg);
    if (!state || state->method != "POST") return;
    gsize size = 0;
    auto* data = static_cast<const uint8_t*>(g_bytes_get_data(chunk, &size));
    if (state->postBodyData.size() + size > static_cast<size_t>(kMaxPostBodyBytes)) {
        state->postBodyData = {};
        state->method.clear();
        refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "chunked POST body is too large");
        return;
    }
    state->postBodyData.insert(state->postBodyData.end(), data, data + size);
}

void ZMLocalGateway::Core::finishBody(ZMLocalGatewayConnection* state) {
    state->replayRequestParams = ZMSDKTools::jsonDataToDictionary(state->postBodyData);
    state->replayRequestUrl = ZMLocalGatewayRoute::forwardUrl(
        true, state->path, state->query, upstream.supportGlobalMode(),
        upstream.deviceRequestDomain(), upstream.cloudImageDomain());
    state->postBodyData = {};
}

void ZMLocalGateway::Core::reply(SoupServerMessage* msg) {
    ZMLocalGatewayConnection* state = stateOf(msg);
    if (!state || state->method.empty() || isWebSocketUpgrade(msg)) {
        HttpServerReplies::replyWithStatus(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }
    std::optional<std::string> file =
        ZMLocalGatewayFileReply::filePathForURI(documentRoot, state->uriText, msg, &fileCache);
    if (file && fileCache.status(*file).kind == StaticFileCache::Kind::Regular) {
        HttpServerReplies::FileReply fileReply;
        fileReply.contentType = ZMLocalGatewayFileReply::contentTypeForPath(*file);
        fileReply.cacheControl = kBundleCacheControl;
        fileReply.headersOnly = state->method == "HEAD";
        if (!HttpServerReplies::replyWithFile(msg, fileCache, *file, fileReply)) {
            HttpServerReplies::replyWithStatus(msg, SOUP_STATUS_NOT_FOUND);
        }
        return;
    }

    ZMLocalGatewayForward request;
    if (state->method == "POST") {
        // The body is complete when the server calls this (its own end-of-body handler runs
        // first).
        finishBody(state);
        request.isPost = true;
        request.url = state->replayRequestUrl;
        if (state->replayRequestParams) request.params = *state->replayRequestParams;
        request.headers = ZMLocalGatewayRoute::forwardedHeaders(
            [msg](const std::string& name) { return requestHeader(msg, name.c_str()); });
    } else if (state->method == "GET") {
        state->replayRequestUrl = ZMLocalGatewayRoute::forwardUrl(
            false, state->path, state->query, upstream.supportGlobalMode(),
            upstream.deviceRequestDomain(), upstream.cloudImageDomain());
        request.url = state->replayRequestUrl;
        request.codeSign = ZMLocalGatewayRoute::queryValue(state->query, "X-API-SIGN").value_or("");
    } else {
        HttpServerReplies::replyWithStatus(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }
    std::string params = "(null)";
    if (state->replayRequestParams) {
        params = ZMSDKTools::dicToJsonString(*state->replayRequestParams).value_or("(null)");
    }
    ZMSDKTools::consoleLog("转发请求_" + state->method + "_" + request.url + "\nparams_" + params);
    forward(msg, std::move(request));
}

// ---------------------------------------------------------------------------
// Forwarding: the server thread pauses the message, the HTTP client answers on the main thread,
// and the decided reply comes back to the server thread to be sent.

void ZMLocalGateway::Core::forward(SoupServerMessage* msg, ZMLocalGatewayForward request) {
    ORVALLE_ASSERT_THREAD(onServerThread(), "gateway server thread");
    auto item = std::make_shared<PendingForward>();
    item->owner = this;
    item->msg = retainRef(msg);
    soup_server_message_pause(msg);
    item->finishedHandler =
        g_signal_connect(msg, "finished", G_CALLBACK(onPendingFinished), item.get());
    // Most forwards are answered within a few milliseconds: only one that waits longer gets a
    // watch on its client's socket (adding and removing a socket watch wakes the server's loop
    // each time).
    item->watchDelay.reset(g_timeout_source_new(kHangupWatchDelayMs));
    g_source_set_callback(
        item->watchDelay.get(),
        [](gpointer data) -> gboolean {
            auto* raw = static_cast<PendingForward*>(data);
            raw->owner->watchClient(raw);
            return G_SOURCE_REMOVE;
        },
        item.get(), nullptr);
    g_source_attach(item->watchDelay.get(), g_main_context_get_thread_default());
    pending.insert(item);
    ++pendingCount;

    if (!upstream.send) {
        deliver(item, ZMLocalGatewayDataReply::notFound());
        return;
    }
    bool isPost = request.isPost;
    if (!session) session = std::make_unique<ZMHttpSession>(g_main_context_get_thread_default());
    request.session = session.get();
    auto self = shared_from_this();
    // The completion runs here, on the server thread: the reply never waits for the main thread.
    item->task =
        upstream.send(request, g_main_context_get_thread_default(),
                      [self, item, isPost](const ZMResponseInfo& info) {
                          ZMLocalGatewayDataReply reply = ZMLocalGatewayDataReply::fromResponse(
                              isPost, info, self->upstream.errorText);
                          if (info.responseCode != 0 && info.responseFullMsg) {
                              ZMSDKTools::writeHttpResponseToDownloadDir(*info.responseFullMsg);
                          }
                          self->deliver(item, std::move(reply));
                      });
}

void ZMLocalGateway::Core::watchClient(PendingForward* raw) {
    for (const auto& item : pending) {
        if (item.get() != raw) continue;
        raw->watchDelay.reset();
        std::weak_ptr<PendingForward> weakItem = item;
        std::weak_ptr<Core> weakCore = weak_from_this();
        raw->watch = std::make_unique<ClientHangupWatch>(raw->msg.get(), [weakCore, weakItem] {
            auto core = weakCore.lock();
            auto item = weakItem.lock();
            if (core && item) core->abandon(item);
        });
        return;
    }
}

void ZMLocalGateway::Core::settle(const std::shared_ptr<PendingForward>& item) {
    ORVALLE_ASSERT_THREAD(onServerThread(), "gateway server thread");
    item->settled = true;
    item->watchDelay.reset();
    item->watch.reset();
    if (item->msg && item->finishedHandler) {
        g_signal_handler_disconnect(item->msg.get(), item->finishedHandler);
    }
    item->finishedHandler = 0;
    if (pending.erase(item) > 0) --pendingCount;
}

void ZMLocalGateway::Core::deliver(const std::shared_ptr<PendingForward>& item,
                                   ZMLocalGatewayDataReply reply) {
    if (item->settled) return;  // the client left, or the server stopped
    settle(item);
    GObjectRef<SoupServerMessage> msg = std::move(item->msg);
    if (reply.status == SOUP_STATUS_OK) {
        HttpServerReplies::replyWithData(msg.get(), reply.status, reply.headerContentType(),
                                         std::move(reply.body));
    } else {
        HttpServerReplies::replyWithStatus(msg.get(), reply.status);
    }
    soup_server_message_unpause(msg.get());
}

void ZMLocalGateway::Core::cancelUpstream(const std::shared_ptr<PendingForward>& item) {
    if (auto task = std::exchange(item->task, nullptr)) dispatch::main([task] { task->cancel(); });
}

void ZMLocalGateway::Core::abandon(const std::shared_ptr<PendingForward>& item) {
    if (item->settled) return;
    ZMSDKTools::consoleLog(
        tagged(item->msg.get(), "client closed the connection before the reply"));
    settle(item);
    cancelUpstream(item);
    // Writing the (unread) status fails at once; the server then finishes and frees the message.
    GObjectRef<SoupServerMessage> msg = std::move(item->msg);
    HttpServerReplies::replyWithStatus(msg.get(), SOUP_STATUS_NOT_FOUND);
    soup_server_message_unpause(msg.get());
}

void ZMLocalGateway::Core::messageFinished(PendingForward* raw) {
    for (const auto& item : pending) {
        if (item.get() != raw) continue;
        std::shared_ptr<PendingForward> held = item;
        settle(held);
        cancelUpstream(held);
        // The server is still emitting on the message: release our reference afterwards, from
        // an idle source that the server thread's context owns.
        GSourceRef release(g_idle_source_new());
        g_source_set_callback(
            release.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
            held->msg.release(), g_object_unref);
        g_source_attach(release.get(), g_main_context_get_thread_default());
        g_source_unref(release.release());  // attached: the context holds it now
        return;
    }
}

void ZMLocalGateway::Core::dropAllPending() {
    auto items = pending;
    for (const auto& item : items) {
        settle(item);
        // Nobody is left to answer: the upstream exchange need not run on to its time-out.
        cancelUpstream(item);
        item->msg.reset();
    }
}

// ---------------------------------------------------------------------------
// Signal trampolines (all on the server thread)

void ZMLocalGateway::Core::onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer core) {
    g_object_set_data_full(
        G_OBJECT(msg), kStateKey, new ZMLocalGatewayConnection,
        [](gpointer state) { delete static_cast<ZMLocalGatewayConnection*>(state); });
    g_signal_connect(msg, "got-headers", G_CALLBACK(onGotHeaders), core);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(onGotChunk), core);
}

void ZMLocalGateway::Core::onGotHeaders(SoupServerMessage* msg, gpointer core) {
    static_cast<Core*>(core)->gotHeaders(msg);
}

void ZMLocalGateway::Core::onGotChunk(SoupServerMessage* msg, GBytes* chunk, gpointer core) {
    static_cast<Core*>(core)->gotChunk(msg, chunk);
}

void ZMLocalGateway::Core::onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                                     gpointer core) {
    static_cast<Core*>(core)->reply(msg);
}

void ZMLocalGateway::Core::onPendingFinished(SoupServerMessage*, gpointer item) {
    auto* raw = static_cast<PendingForward*>(item);
    raw->owner->messageFinished(raw);
}

// ---------------------------------------------------------------------------

std::string ZMLocalGateway::bundledDocumentRoot() {
    return resources::pathFor("webProduct");
}

ZMLocalGateway::ZMLocalGateway(std::string documentRoot, ZMLocalGatewayUpstream upstream)
    : core_(std::make_shared<Core>(std::move(documentRoot), std::move(upstream))),
      server_("orvalle-gateway") {
    std::lock_guard<std::mutex> lock(core_->serverMutex);
    core_->server = &server_;
}

ZMLocalGateway::~ZMLocalGateway() {
    stop();
    std::lock_guard<std::mutex> lock(core_->serverMutex);
    core_->server = nullptr;
}

bool ZMLocalGateway::start(uint16_t preferredPort, std::string* error) {
    Core* core = core_.get();
    auto held = core_;
    return server_.start(
        preferredPort, true,
        [core](SoupServer* server) {
            g_signal_connect(server, "request-started", G_CALLBACK(Core::onRequestStarted), core);
            soup_server_add_handler(server, nullptr, Core::onRequest, core, nullptr);
        },
        [held](SoupServer*) {
            held->dropAllPending();
            held->session.reset();
        },
        error);
}

void ZMLocalGateway::stop() {
    server_.stop();
}

bool ZMLocalGateway::isRunning() const {
    return server_.isRunning();
}

uint16_t ZMLocalGateway::port() const {
    return server_.port();
}

const std::string& ZMLocalGateway::documentRoot() const {
    return core_->documentRoot;
}

size_t ZMLocalGateway::pendingForwardCount() const {
    return core_->pendingCount.load();
}
