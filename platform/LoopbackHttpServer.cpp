/*
 * Runs a libsoup server on a thread that start() creates and stop() joins. The thread builds its
 * own context and server, runs the setup, binds, and hands the outcome back through a promise that
 * start() waits for; it then iterates the context until the stop flag is set. Other threads reach
 * it only through the shared state, whose mutex guards the context pointer that post() attaches
 * work to. stop() must come from another thread, since it joins this one.
 */
#include "platform/LoopbackHttpServer.h"

#include <libsoup/soup.h>
#include <pthread.h>

#include <future>
#include <utility>

struct LoopbackHttpServer::Shared {
    std::mutex mutex;
    GMainContext* context = nullptr;  // owned; null before start and after stop
    std::atomic<bool> stopping{false};
    // Meaningful only while context is set; it is not cleared when the thread ends.
    std::thread::id threadId;
};

namespace {

struct Listened {
    bool ok = false;
    uint16_t port = 0;
    std::string error;
};

uint16_t boundPort(SoupServer* server) {
    GSList* uris = soup_server_get_uris(server);
    uint16_t port = 0;
    if (uris) {
        int value = g_uri_get_port(static_cast<GUri*>(uris->data));
        if (value > 0 && value <= 65535) port = static_cast<uint16_t>(value);
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

// Binds 127.0.0.1:`port` (0: the system picks); the reason of a failure goes to `error`.
bool listenLoopback(SoupServer* server, uint16_t port, std::string& error) {
    GError* gerror = nullptr;
    if (soup_server_listen_local(server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &gerror)) return true;
    error = gerror ? gerror->message : "listen failed";
    g_clear_error(&gerror);
    return false;
}

// The error text of a failed preferred port stays in the result even when the fallback then
// succeeds, so it is to be read only when ok is false.
Listened listen(SoupServer* server, uint16_t preferredPort, bool fallbackToAnyPort) {
    Listened result;
    if (preferredPort != 0 && listenLoopback(server, preferredPort, result.error)) {
        result.ok = true;
    } else if (preferredPort == 0 || fallbackToAnyPort) {
        // The system picks a free port; a failure here is rare (no ports, no descriptors), so a
        // couple of retries are enough.
        for (int attempt = 0; attempt < 3 && !result.ok; ++attempt) {
            result.ok = listenLoopback(server, 0, result.error);
        }
    }
    if (result.ok) {
        result.port = boundPort(server);
        // Port 0 means "not running" to callers, so a listener whose port is unknown is closed
        // again and reported as a failure.
        if (result.port == 0) {
            result.ok = false;
            result.error = "the bound port could not be read back";
            soup_server_disconnect(server);
        }
    }
    return result;
}

gboolean runPosted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the function ran, so a posted
// function is freed exactly once.
void deletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::string threadName)
    : threadName_(std::move(threadName)), shared_(std::make_shared<Shared>()) {}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

bool LoopbackHttpServer::start(uint16_t preferredPort, bool fallbackToAnyPort, Setup setup,
                               Teardown teardown, std::string* error) {
    std::lock_guard<std::mutex> guard(startStopMutex_);
    if (running_.load()) {
        if (error) *error = "already running";
        return false;
    }
    teardown_ = std::move(teardown);

    auto promise = std::make_shared<std::promise<Listened>>();
    std::future<Listened> future = promise->get_future();
    thread_ = std::thread([this, promise, setup = std::move(setup), preferredPort,
                           fallbackToAnyPort]() mutable {
        // Linux limits a thread name to 15 bytes plus the terminator and rejects longer ones
        // outright.
        pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
        GMainContext* context = g_main_context_new();
        // Must precede the server's listening: libsoup attaches its sources to the thread's
        // default context, and only this one is iterated here.
        g_main_context_push_thread_default(context);
        // Handlers see request paths as received (percent-encoded), so that an encoded "/" stays
        // distinguishable from a real one.
        SoupServer* server = soup_server_new("raw-paths", TRUE, nullptr);
        if (setup) setup(server);
        Listened listened = listen(server, preferredPort, fallbackToAnyPort);
        if (listened.ok) {
            // Published before the promise is fulfilled, so a post() right after start() returns
            // is not dropped. Clearing the flag here lets a stopped server be started again.
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->context = g_main_context_ref(context);
            shared_->stopping = false;
            shared_->threadId = std::this_thread::get_id();
        }
        // Copied out because the next line moves the result away.
        bool ok = listened.ok;
        promise->set_value(std::move(listened));

        // A flag rather than a GMainLoop: a quit that comes before the loop runs is not lost.
        while (ok && !shared_->stopping.load()) g_main_context_iteration(context, TRUE);

        {
            // From here on post() drops its work. After a failed bind the pointer was never set,
            // the loop above is skipped and the teardown does not run.
            std::lock_guard<std::mutex> lock(shared_->mutex);
            if (shared_->context) g_main_context_unref(shared_->context);
            shared_->context = nullptr;
        }
        soup_server_disconnect(server);
        if (ok && teardown_) teardown_(server);
        g_object_unref(server);
        // Let closed connections and cancelled sources finish their own cleanup.
        for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });

    Listened listened = future.get();
    if (!listened.ok) {
        thread_.join();
        if (error) *error = listened.error;
        return false;
    }
    // The port is stored first, so whoever sees the server running after a start also finds its
    // port.
    port_.store(listened.port);
    running_.store(true);
    return true;
}

void LoopbackHttpServer::stop() {
    std::lock_guard<std::mutex> guard(startStopMutex_);
    if (!running_.load()) return;
    {
        // The thread gives up its shared context reference under this same mutex, so the context
        // cannot vanish between the check and the wakeup. Without the wakeup, an iteration blocked
        // with no events would not notice the flag and the join would hang.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        if (shared_->context) g_main_context_wakeup(shared_->context);
    }
    if (thread_.joinable()) thread_.join();
    running_.store(false);
    port_.store(0);
}

void LoopbackHttpServer::post(std::function<void()> fn) {
    if (!fn) return;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->context) return;
    GSource* source = g_idle_source_new();
    // Idle sources default to a lower priority and would wait behind busy connections; this puts
    // posted work on a par with ordinary sources.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runPosted, new std::function<void()>(std::move(fn)), deletePosted);
    g_source_attach(source, shared_->context);
    // The context holds its own reference once the source is attached.
    g_source_unref(source);
}

bool LoopbackHttpServer::isServerThread() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->context && shared_->threadId == std::this_thread::get_id();
}
