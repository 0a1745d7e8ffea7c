/*
 * Answers the pages' requests on one server thread, from bundle files or through an upstream HTTP
 * call. The server first calls admit(), which runs the guards, and then handle(), which sends a
 * file or passes a forward to forward(). A forward stays in `pending` until deliver(), abandon()
 * or dropAllPending() settles it, and the first of them wins. Core is shared, because an upstream
 * completion may outlive the gateway object; its pointer to the server is therefore guarded by a
 * mutex and cleared on destruction.
 */
#include "web_desktop/ZMLocalGateway.h"

#include "http/StaticFileCache.h"
#include "http/StaticFileReply.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/Resources.h"
#include "platform/ThreadCheck.h"
#include "services/ZMHttpSession.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/ZMLocalGatewayConnection.h"
#include "web_desktop/ZMLocalGatewayFileReply.h"
#include "web_desktop/ZMLocalGatewayRoute.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace {

// The bundle ships with the program and may change with it: the browser keeps its copy but asks
// every time whether it is still current (ETag and Last-Modified answer that with a 304).
constexpr const char* kBundleCacheControl = "no-cache";

using Server = GatewayHttpServer;

std::string tagged(const void* tag, const std::string& text) {
    // A 64-bit pointer printed as "0x" and 16 digits makes 22 characters with the brackets, colon
    // and space, so 32 bytes suffice.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%p]: ", tag);
    return prefix + text;
}

// Copies the value out of the request's view; none means the field is absent, which callers treat
// differently from an empty one.
std::optional<std::string> requestHeader(const Server::Request& request, const char* name) {
    std::optional<std::string_view> value = request.field(name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Both fields must carry their token; handle() answers such a request with 404.
bool isWebSocketUpgrade(const Server::Request& request) {
    return request.head->fieldHasToken("Upgrade", "websocket") &&
           request.head->fieldHasToken("Connection", "Upgrade");
}

}  // namespace

struct ZMLocalGateway::Core : std::enable_shared_from_this<ZMLocalGateway::Core> {
    Core(std::string root, ZMLocalGatewayUpstream up)
        : documentRoot(std::move(root)), upstream(std::move(up)) {}

    // A forwarded request waiting for its upstream reply. Touched on the server thread only.
    struct PendingForward {
        // Moved out by deliver(), or replaced with an empty reply when nobody is left to answer.
        Server::Reply reply;
        const void* tag = nullptr;  // the connection, in console lines
        // Taken out by cancelUpstream(), so a second cancel finds nothing to do.
        std::shared_ptr<ZMHttpTask> task;
        // Set by settle() and never cleared; a completion that comes later sees it and sends
        // nothing.
        bool settled = false;
    };

    const std::string documentRoot;
    const ZMLocalGatewayUpstream upstream;
    // Follows the size of `pending`, so that pendingForwardCount() can read it from another thread
    // without touching the set.
    std::atomic<size_t> pendingCount{0};

    // Holds each waiting item alive; the hang-up handler has only weak references to it.
    std::set<std::shared_ptr<PendingForward>> pending;  // server thread only
    StaticFileCache fileCache;                          // server thread only
    // The HTTP session of the forwards, on the server thread's context: a forward and its reply
    // never leave this thread. Made by the first forward, ended by the server's teardown.
    std::unique_ptr<ZMHttpSession> session;

    std::mutex serverMutex;
    GatewayHttpServer* server = nullptr;  // cleared when the gateway goes away

    // False once the gateway has cleared `server`. The lock keeps that from happening between the
    // test and the call.
    bool onServerThread() {
        std::lock_guard<std::mutex> lock(serverMutex);
        return server && server->isServerThread();
    }

    // --- Guards, run once the request header is complete, before any body byte is read ---
    std::optional<Server::Refusal> admit(const Server::Request& request);
    bool admitHost(const Server::Request& request);
    bool admitOrigin(const Server::Request& request);
    bool admitMethod(const Server::Request& request);
    bool admitFraming(const Server::Request& request);
    bool admitPath(const Server::Request& request, ZMLocalGatewayConnection* state);
    // Logs the reason and keeps the refusal for admit() to return.
    void refuse(const Server::Request& request, unsigned status, const std::string& reason,
                Server::Fields fields = {});
    // Carries the answer from a failing guard to admit() or the bodyTooLarge handler, which take
    // it out again.
    std::optional<Server::Refusal> refusal;

    // --- Request stages ---
    void handle(const Server::Request& request, Server::Reply reply);

    // --- Forwarding ---
    void forward(Server::Reply reply, const void* tag, ZMLocalGatewayForward request);
    void settle(const std::shared_ptr<PendingForward>& item);
    void deliver(const std::shared_ptr<PendingForward>& item, ZMLocalGatewayDataReply reply);
    void abandon(const std::shared_ptr<PendingForward>& item);
    void cancelUpstream(const std::shared_ptr<PendingForward>& item);
    void dropAllPending();
};

// ---------------------------------------------------------------------------
// Guards

void ZMLocalGateway::Core::refuse(const Server::Request& request, unsigned status,
                                  const std::string& reason, Server::Fields fields) {
    ZMSDKTools::consoleLog(tagged(request.tag, reason));
    refusal = Server::Refusal{status, std::move(fields)};
}

std::optional<Server::Refusal> ZMLocalGateway::Core::admit(const Server::Request& request) {
    // Clears anything left by an earlier request, so the value returned below belongs to this one.
    refusal.reset();
    // The chain stops at the first failing guard, which has already called refuse(). The path is
    // only checked here, with no state to fill; handle() parses it again to keep the parts.
    if (admitHost(request) && admitOrigin(request) && admitMethod(request) &&
        admitFraming(request) && admitPath(request, nullptr)) {
        return std::nullopt;
    }
    return std::exchange(refusal, std::nullopt);
}

bool ZMLocalGateway::Core::admitHost(const Server::Request& request) {
    uint16_t port = request.localPort;
    std::optional<std::string> host = requestHeader(request, "Host");
    // An absolute target names its own authority; it must be ours as well as the Host field.
    std::string authority =
        request.targetAuthority ? std::string(*request.targetAuthority) : host.value_or("(none)");
    // Without an absolute target, `authority` is the Host value itself and the second test repeats
    // the first.
    if (host && ZMLocalGatewayRoute::isAllowedHost(*host, port) &&
        ZMLocalGatewayRoute::isAllowedHost(authority, port)) {
        return true;
    }
    refuse(request, 421,
           "Refused request for host " + host.value_or("(none)") + " (" + authority + ")");
    return false;
}

// A page open in the user's browser may send requests here too; only our own pages may reach
// the bundle and, through it, the device.
bool ZMLocalGateway::Core::admitOrigin(const Server::Request& request) {
    // A missing Origin is no reason to refuse: browsers leave it out of ordinary same-origin GET
    // requests.
    std::optional<std::string> origin = requestHeader(request, "Origin");
    if (origin && !ZMLocalGatewayRoute::isOwnOrigin(*origin, request.localPort)) {
        refuse(request, 403, "Refused request from origin " + *origin);
        return false;
    }
    // Catches what the Origin test cannot see, such as an image tag on a foreign page, whose GET
    // carries no Origin. Other values, such as "same-origin" or "none", pass.
    std::optional<std::string> site = requestHeader(request, "Sec-Fetch-Site");
    if (site && g_ascii_strcasecmp(site->c_str(), "cross-site") == 0) {
        refuse(request, 403, "Refused cross-site request");
        return false;
    }
    return true;
}

// The comparison is case-sensitive, as HTTP methods are. Requiring JSON for POST also means that a
// browser must ask with OPTIONS before a foreign page can send one, and OPTIONS is not accepted
// here.
bool ZMLocalGateway::Core::admitMethod(const Server::Request& request) {
    std::string_view method = request.method();
    if (method == "GET" || method == "HEAD") return true;
    Server::Fields allow = {{"Allow", "GET, HEAD, POST"}};
    if (method == "POST") {
        std::optional<std::string> type = requestHeader(request, "Content-Type");
        if (type && ZMLocalGatewayRoute::isJsonMediaType(*type)) return true;
        // A POST with the wrong media type gets the same 405 and Allow list as an unknown method;
        // the console line tells them apart.
        refuse(request, 405, "xx___" + type.value_or("(null)") + "__not support", allow);
        return false;
    }
    refuse(request, 405, "Method not allowed: " + std::string(method), allow);
    return false;
}

bool ZMLocalGateway::Core::admitFraming(const Server::Request& request) {
    const HttpRequestHead& head = *request.head;
    // A chunked body has no length known in advance and counts as 0 here, so the tests below look
    // at the framing as well.
    uint64_t length = head.framing == HttpBodyFraming::Length ? head.contentLength : 0;
    if (request.method() == "POST") {
        if (head.framing == HttpBodyFraming::None) {
            refuse(request, 400, "POST without Content-Length or chunked body");
            return false;
        }
        // Exactly 33554432 bytes (32 MiB) still pass. A chunked POST gets past this test; its
        // limit is the one given to the server in the constructor, answered by the bodyTooLarge
        // handler.
        if (length > static_cast<uint64_t>(kMaxPostBodyBytes)) {
            refuse(request, 413, "POST body of " + std::to_string(length) + " bytes is too large");
            return false;
        }
        return true;
    }
    // A chunked body counts too: the server would otherwise gather it whole, without a limit.
    if (length > 0 || head.framing == HttpBodyFraming::Chunked) {
        refuse(request, 400, "GET or HEAD with a body");
        return false;
    }
    return true;
}

// Serves two callers: admit() passes null and wants the verdict, handle() passes its state to have
// path, query and address text filled in.
bool ZMLocalGateway::Core::admitPath(const Server::Request& request,
                                     ZMLocalGatewayConnection* state) {
    std::optional<ZMLocalGatewayRequestPath> path = ZMLocalGatewayRoute::parsePath(request.path);
    if (!path) {
        refuse(request, 400, "Refused request path " + request.path);
        return false;
    }
    if (!state) return true;
    state->path = std::move(*path);
    // Left unset when there is no "?", which keeps a missing query apart from an empty one.
    if (request.query) state->query = std::string(*request.query);
    state->uriText = request.path + (request.query ? "?" + std::string(*request.query) : "");
    return true;
}

// ---------------------------------------------------------------------------
// Request stages

void ZMLocalGateway::Core::handle(const Server::Request& request, Server::Reply reply) {
    // What this request needs, made afresh: nothing of an earlier request on the same
    // connection can leak into it.
    ZMLocalGatewayConnection state;
    state.method = std::string(request.method());
    // The guards have already accepted this path, so the call is here for the state it fills.
    if (!admitPath(request, &state) || isWebSocketUpgrade(request)) {
        reply.send(Server::Response(404));
        return;
    }
    std::optional<std::string> file = ZMLocalGatewayFileReply::filePathForURI(
        documentRoot, state.uriText, request.tag, &fileCache);
    // A directory or a missing file does not count as a bundle file and falls through to
    // forwarding.
    if (file && fileCache.status(*file).kind == StaticFileCache::Kind::Regular) {
        StaticFileReply::Options options;
        options.contentType = ZMLocalGatewayFileReply::contentTypeForPath(*file);
        options.cacheControl = kBundleCacheControl;
        // A HEAD reply carries the header fields of the file without its bytes.
        options.headersOnly = state.method == "HEAD";
        std::optional<Server::Response> response =
            StaticFileReply::make(*request.head, fileCache, *file, options);
        // Once a regular file is found the request is not forwarded any more, even when no reply
        // can be made from it.
        reply.send(response ? std::move(*response) : Server::Response(404));
        return;
    }

    ZMLocalGatewayForward forwarded;
    if (state.method == "POST") {
        // The server hands over the body whole, gathered in its own buffer.
        state.replayRequestParams = ZMSDKTools::jsonDataToDictionary(std::string(request.body));
        // The upstream settings are asked for on every request, so a changed device address
        // applies from the next forward on.
        state.replayRequestUrl = ZMLocalGatewayRoute::forwardUrl(
            true, state.path, state.query, upstream.supportGlobalMode(),
            upstream.deviceRequestDomain(), upstream.cloudImageDomain());
        forwarded.isPost = true;
        forwarded.url = state.replayRequestUrl;
        // Without a JSON object in the body, the forward keeps its default `params`.
        if (state.replayRequestParams) forwarded.params = *state.replayRequestParams;
        forwarded.headers = ZMLocalGatewayRoute::forwardedHeaders(
            [&request](const std::string& name) { return requestHeader(request, name.c_str()); });
    } else if (state.method == "GET") {
        state.replayRequestUrl = ZMLocalGatewayRoute::forwardUrl(
            false, state.path, state.query, upstream.supportGlobalMode(),
            upstream.deviceRequestDomain(), upstream.cloudImageDomain());
        forwarded.url = state.replayRequestUrl;
        // A GET hands on the signature from its query, "" when there is none; a POST hands on
        // selected request headers instead.
        forwarded.codeSign =
            ZMLocalGatewayRoute::queryValue(state.query, "X-API-SIGN").value_or("");
    } else {
        // What gets here is a HEAD for something outside the bundle, which is not forwarded.
        reply.send(Server::Response(404));
        return;
    }
    // The console line costs a serialisation of the body: made only when it is shown.
    if (console::debugShown()) {
        std::string params = "(null)";
        if (state.replayRequestParams) {
            params = ZMSDKTools::dicToJsonString(*state.replayRequestParams).value_or("(null)");
        }
        ZMSDKTools::consoleLog("转发请求_" + state.method + "_" + forwarded.url + "\nparams_" +
                               params);
    }
    // `state` ends with this function, so what the forward needs later travels in `forwarded`.
    forward(std::move(reply), request.tag, std::move(forwarded));
}

// ---------------------------------------------------------------------------
// Forwarding: the connection waits for its reply; the HTTP client answers on this same server
// thread, and the decided reply is sent from there.

void ZMLocalGateway::Core::forward(Server::Reply reply, const void* tag,
                                   ZMLocalGatewayForward request) {
    ORVALLE_ASSERT_THREAD(onServerThread(), "gateway server thread");
    auto item = std::make_shared<PendingForward>();
    item->reply = std::move(reply);
    item->tag = tag;
    // The item owns the reply and the reply gets the handler, so a strong reference in it would
    // keep the item alive through itself.
    std::weak_ptr<PendingForward> weakItem = item;
    std::weak_ptr<Core> weakCore = weak_from_this();
    item->reply.onHangup([weakCore, weakItem] {
        auto core = weakCore.lock();
        auto held = weakItem.lock();
        if (core && held) core->abandon(held);
    });
    // Registered before the upstream call, so that settle() finds the item however early the
    // completion comes.
    pending.insert(item);
    ++pendingCount;

    if (!upstream.send) {
        // Goes through deliver() like a real reply, so the item is removed and counted down again.
        deliver(item, ZMLocalGatewayDataReply::notFound());
        return;
    }
    bool isPost = request.isPost;
    // Bound to this thread's own main context and reused by later forwards until the teardown ends
    // it.
    if (!session) session = std::make_unique<ZMHttpSession>(g_main_context_get_thread_default());
    request.session = session.get();
    // The completion holds Core strongly, so it can still run after the gateway object is gone.
    auto self = shared_from_this();
    // The completion runs here, on the server thread: the reply never waits for the main thread.
    item->task =
        upstream.send(request, g_main_context_get_thread_default(),
                      [self, item, isPost](const ZMResponseInfo& info) {
                          ZMLocalGatewayDataReply reply = ZMLocalGatewayDataReply::fromResponse(
                              isPost, info, self->upstream.errorText);
                          // Done before deliver(), so the response is written out even when the
                          // client has left meanwhile.
                          if (info.responseCode != 0 && info.responseFullMsg) {
                              ZMSDKTools::writeHttpResponseToDownloadDir(*info.responseFullMsg);
                          }
                          self->deliver(item, std::move(reply));
                      });
}

void ZMLocalGateway::Core::settle(const std::shared_ptr<PendingForward>& item) {
    ORVALLE_ASSERT_THREAD(onServerThread(), "gateway server thread");
    item->settled = true;
    // Counts down only when the item was really in the set, which keeps the counter equal to its
    // size.
    if (pending.erase(item) > 0) --pendingCount;
}

void ZMLocalGateway::Core::deliver(const std::shared_ptr<PendingForward>& item,
                                   ZMLocalGatewayDataReply reply) {
    if (item->settled) return;  // the client left, or the server stopped
    settle(item);
    Server::Response response(reply.status);
    // Any other status goes out without body or content type.
    if (reply.status == 200) {
        response.fields.emplace_back("Content-Type", reply.headerContentType());
        response.body = std::move(reply.body);
    }
    // Moved out first, because the completion may hold the item for some time after the answer.
    Server::Reply answer = std::move(item->reply);
    answer.send(std::move(response));
}

void ZMLocalGateway::Core::cancelUpstream(const std::shared_ptr<PendingForward>& item) {
    if (auto task = std::exchange(item->task, nullptr)) dispatch::main([task] { task->cancel(); });
}

void ZMLocalGateway::Core::abandon(const std::shared_ptr<PendingForward>& item) {
    if (item->settled) return;
    ZMSDKTools::consoleLog(tagged(item->tag, "client closed the connection before the reply"));
    // Settled before the cancel, so a completion set off by cancelling finds the item closed and
    // sends nothing.
    settle(item);
    cancelUpstream(item);
    item->reply = Server::Reply();
}

void ZMLocalGateway::Core::dropAllPending() {
    // Works on a copy, because settle() erases from `pending` and would invalidate the loop's
    // iterator.
    auto items = pending;
    for (const auto& item : items) {
        settle(item);
        // Nobody is left to answer: the upstream exchange need not run on to its time-out.
        cancelUpstream(item);
        item->reply = Server::Reply();
    }
}

// ---------------------------------------------------------------------------

std::string ZMLocalGateway::bundledDocumentRoot() {
    return resources::pathFor("webProduct");
}

ZMLocalGateway::ZMLocalGateway(std::string documentRoot, ZMLocalGatewayUpstream upstream)
    : core_(std::make_shared<Core>(std::move(documentRoot), std::move(upstream))),
      server_("orvalle-gateway", static_cast<uint64_t>(kMaxPostBodyBytes)) {
    std::lock_guard<std::mutex> lock(core_->serverMutex);
    core_->server = &server_;
}

// The order matters: the teardown settles the waiting items, and settle() asserts
// onServerThread(), which is false once the pointer is cleared.
ZMLocalGateway::~ZMLocalGateway() {
    stop();
    std::lock_guard<std::mutex> lock(core_->serverMutex);
    core_->server = nullptr;
}

bool ZMLocalGateway::start(uint16_t preferredPort, std::string* error) {
    // The request handlers use the plain pointer: `server_` is declared after `core_` and so is
    // destroyed before it. The teardown holds a strong reference of its own.
    Core* core = core_.get();
    auto held = core_;
    GatewayHttpServer::Handlers handlers;
    handlers.admit = [core](const Server::Request& request) { return core->admit(request); };
    handlers.handle = [core](const Server::Request& request, Server::Reply reply) {
        core->handle(request, std::move(reply));
    };
    // Reports through refuse() like the guards, then takes the refusal out so that it does not
    // stay behind for another request.
    handlers.bodyTooLarge = [core](const Server::Request& request) {
        core->refuse(request, 413, "chunked POST body is too large");
        return std::exchange(core->refusal, std::nullopt).value_or(Server::Refusal{413, {}});
    };
    // The waiting forwards are dropped first, while the session they were sent through still
    // exists.
    handlers.teardown = [held] {
        held->dropAllPending();
        held->session.reset();
    };
    return server_.start(preferredPort, true, std::move(handlers), error);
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
    // An atomic read, so it needs no lock; the number may change right after.
    return core_->pendingCount.load();
}
