/*
 * Runs each download as a chain of callbacks on one session thread: a request is sent, redirects
 * send it again, then reads follow one another until an empty chunk or an error ends the task. The
 * public methods find tasks in a map guarded by a mutex and post the work to that thread. A task
 * is made first and resumed afterwards; on completion it leaves the map, and its identifier is
 * then ignored. Pending callbacks own their task but hold the session's state weakly.
 */
#include "transfers/ZMDownloadSession.h"

#include "platform/ContextThread.h"
#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"
#include "platform/TextEncoding.h"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <atomic>
#include <map>
#include <mutex>

namespace {

// Upper bound of one read, so a single didReceiveData call gets from 1 to 65536 bytes.
constexpr gsize kReadChunk = 64 * 1024;

std::mutex& trustMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read and written only while trustMutex() is held, because tests set it from one thread and
// sessions read it on another.
std::string& trustedPemForTesting() {
    static std::string path;
    return path;
}

bool schemeIs(GUri* uri, const char* scheme) {
    const char* actual = uri ? g_uri_get_scheme(uri) : nullptr;
    return actual && g_ascii_strcasecmp(actual, scheme) == 0;
}

// An address needs a host as well as a fitting scheme. Plain http passes only when `httpsOnly` is
// false, and a null URI from a failed parse is refused here too.
bool usableUri(GUri* uri, bool httpsOnly) {
    if (!uri) return false;
    const char* host = g_uri_get_host(uri);
    if (!host || !*host) return false;
    if (schemeIs(uri, "https")) return true;
    return !httpsOnly && schemeIs(uri, "http");
}

// Other 3xx codes, such as 304, are not followed and reach the delegate as ordinary responses.
bool isRedirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Splits before decoding: "/files/a%20b.zip" gives "a b.zip". A path ending in a slash, or text
// that can't be decoded, gives an empty name.
std::string lastPathSegment(GUri* uri) {
    const char* path = uri ? g_uri_get_path(uri) : nullptr;
    if (!path) return std::string();
    std::string text = path;
    size_t slash = text.rfind('/');
    std::string segment = slash == std::string::npos ? text : text.substr(slash + 1);
    return text_encoding::percentDecodedText(segment).value_or("");
}

}  // namespace

struct ZMDownloadSession::Impl : std::enable_shared_from_this<ZMDownloadSession::Impl> {
    // One download over all its hops: redirects rewrite `request` and `uri`. `started` makes a
    // second resume harmless, and `ended` turns late callbacks into no-ops.
    struct Task {
        uint64_t identifier = 0;
        Request request;
        GUriRef uri;
        int redirects = 0;
        bool started = false;
        bool ended = false;
        // The same cancellable serves every hop and every read, so cancelling it stops whichever
        // operation is pending.
        GObjectRef<GCancellable> cancellable;
        GObjectRef<SoupMessage> message;
        GObjectRef<GInputStream> stream;
    };

    std::weak_ptr<Delegate> delegate;
    ContextThread thread{"download-session"};
    GObjectRef<SoupSession> session;  // session thread only
    std::string trustedPem;           // session thread only: the certificate tests trust

    // Trusts the certificate tests named (none in the program), also when they name it after
    // the session was made. Session thread only.
    void trustCertificateForTesting() {
        std::string wanted;
        {
            std::lock_guard<std::mutex> lock(trustMutex());
            wanted = trustedPemForTesting();
        }
        // This runs before every send, so an unchanged path must cost no more than a comparison.
        if (wanted == trustedPem) return;
        GObjectRef<GTlsDatabase> database(
            wanted.empty() ? g_tls_backend_get_default_database(g_tls_backend_get_default())
                           : g_tls_file_database_new(wanted.c_str(), nullptr));
        // The database in use stays, and `trustedPem` is not updated, so the next send tries
        // again.
        if (!database) return;
        soup_session_set_tls_database(session.get(), database.get());
        trustedPem = wanted;
    }
    // Starts at 1 because dataTaskWithRequest returns 0 for a refused request.
    std::atomic<uint64_t> nextIdentifier{1};

    std::mutex mutex;  // guards tasks
    std::map<uint64_t, std::shared_ptr<Task>> tasks;

    // Returns a shared pointer, so the task stays valid after the lock is released even if it
    // completes and leaves the map meanwhile.
    std::shared_ptr<Task> find(uint64_t identifier) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = tasks.find(identifier);
        return it == tasks.end() ? nullptr : it->second;
    }

    // Session thread from here on.
    void send(const std::shared_ptr<Task>& task) {
        // A cancel can complete the task before its posted start runs; nothing may be sent then.
        if (task->ended) return;
        task->message =
            adoptRef(soup_message_new_from_uri(task->request.method.c_str(), task->uri.get()));
        if (!task->message) {
            complete(task, std::string("unsupported URL"));
            return;
        }
        SoupMessage* message = task->message.get();
        // Redirects are followed here, so that each hop's address can be checked.
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        SoupMessageHeaders* headers = soup_message_get_request_headers(message);
        // Replacing rather than appending means that a name listed twice goes out once, with its
        // last value.
        for (const auto& [name, value] : task->request.headers) {
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        if (task->request.body) {
            // g_bytes_new copies the body, so the request keeps its own for a redirect that must
            // send it again.
            GBytesRef bytes(g_bytes_new(task->request.body->data(), task->request.body->size()));
            soup_message_set_request_body_from_bytes(
                message,
                task->request.contentType.empty() ? nullptr : task->request.contentType.c_str(),
                bytes.get());
        }
        trustCertificateForTesting();
        // A C callback takes a single pointer, so the pair is allocated here and freed by onSent.
        // Its weak half keeps a pending request from prolonging the session's life.
        auto* holder =
            new std::pair<std::weak_ptr<Impl>, std::shared_ptr<Task>>(weak_from_this(), task);
        soup_session_send_async(session.get(), message, G_PRIORITY_DEFAULT, task->cancellable.get(),
                                onSent, holder);
    }

    static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<std::weak_ptr<Impl>, std::shared_ptr<Task>>> holder(
            static_cast<std::pair<std::weak_ptr<Impl>, std::shared_ptr<Task>>*>(data));
        GErrorOut failure;
        // The result is collected before the session's state is looked up, so the stream or the
        // error is released even when that state is gone.
        GObjectRef<GInputStream> stream(
            soup_session_send_finish(SOUP_SESSION(source), result, failure.out()));
        auto self = holder->first.lock();
        if (!self) return;
        self->responded(holder->second, std::move(stream), failure.get());
    }

    void responded(const std::shared_ptr<Task>& task, GObjectRef<GInputStream> stream,
                   const GError* error) {
        if (task->ended) return;
        // Only a transport failure or a cancellation gives no stream. An HTTP error such as 404
        // has one and goes on to the delegate with its status.
        if (!stream) {
            complete(task, gerrorText(error, "request failed"));
            return;
        }
        SoupMessage* message = task->message.get();
        unsigned status = soup_message_get_status(message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(message);
        if (isRedirect(status)) {
            const char* location = soup_message_headers_get_one(headers, "Location");
            g_input_stream_close(stream.get(), nullptr, nullptr);
            GUriRef next(location ? g_uri_parse_relative(
                                        task->uri.get(), location,
                                        static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr)
                                  : nullptr);
            if (!usableUri(next.get(), task->request.httpsOnly)) {
                complete(task, task->request.httpsOnly && next && schemeIs(next.get(), "http")
                                   ? "redirect to an address that is not https refused"
                                   : "redirect to an unusable address");
                return;
            }
            // Counted before comparing, so ten redirects are followed and the eleventh ends the
            // task.
            if (++task->redirects > kMaxRedirects) {
                complete(task, std::string("too many redirects"));
                return;
            }
            // A 303 turns any method into GET, and a 301 or 302 does so for methods other than GET
            // and HEAD. A 307 or 308 repeats the method and body unchanged.
            if (status == 303 ||
                ((status == 301 || status == 302) && task->request.method != "GET" &&
                 task->request.method != "HEAD")) {
                task->request.method = "GET";
                task->request.body.reset();
            }
            task->uri = std::move(next);
            send(task);
            return;
        }

        Response response;
        response.status = status;
        // A chunked reply announces no length, so the field keeps its -1.
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            response.expectedContentLength =
                static_cast<int64_t>(soup_message_headers_get_content_length(headers));
        }
        char* disposition = nullptr;
        GHashTable* params = nullptr;
        const bool hasDisposition =
            soup_message_headers_get_content_disposition(headers, &disposition, &params);
        // Both results are owned from here on, so each return below frees them. They start as null
        // so that a reply without the header leaves nothing to free.
        GCharPtr heldDisposition(disposition);
        GHashTableRef heldParams(params);
        if (hasDisposition) {
            const char* name =
                params ? static_cast<const char*>(g_hash_table_lookup(params, "filename"))
                       : nullptr;
            if (name) response.suggestedFilename = name;
        }
        if (response.suggestedFilename.empty()) {
            // After redirects this is the last hop's address, not the one first asked for.
            response.suggestedFilename = lastPathSegment(task->uri.get());
        }

        auto owner = delegate.lock();
        // A delegate that no longer exists counts as a refusal.
        if (!owner || !owner->didReceiveResponse(task->identifier, response)) {
            g_input_stream_close(stream.get(), nullptr, nullptr);
            complete(task, std::string("cancelled"));
            return;
        }
        // Set only once the delegate has accepted. Cancel relies on this: with a stream the
        // pending read reports the end, without one cancel completes the task itself.
        task->stream = std::move(stream);
        readNext(task);
    }

    // The next read is asked for only after the delegate has returned from the last chunk, so a
    // slow delegate holds the transfer back and chunks do not pile up.
    void readNext(const std::shared_ptr<Task>& task) {
        auto* holder =
            new std::pair<std::weak_ptr<Impl>, std::shared_ptr<Task>>(weak_from_this(), task);
        g_input_stream_read_bytes_async(task->stream.get(), kReadChunk, G_PRIORITY_DEFAULT,
                                        task->cancellable.get(), onRead, holder);
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<std::weak_ptr<Impl>, std::shared_ptr<Task>>> holder(
            static_cast<std::pair<std::weak_ptr<Impl>, std::shared_ptr<Task>>*>(data));
        GErrorOut failure;
        GBytesRef bytes(
            g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, failure.out()));
        auto self = holder->first.lock();
        if (!self) return;
        self->received(holder->second, std::move(bytes), failure.get());
    }

    void received(const std::shared_ptr<Task>& task, GBytesRef bytes, const GError* error) {
        if (task->ended) return;
        // Null means that the read failed or was cancelled, whereas the end of the body arrives as
        // an empty chunk.
        if (!bytes) {
            complete(task, gerrorText(error, "read failed"));
            return;
        }
        gsize size = 0;
        const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes.get(), &size));
        if (size == 0) {
            g_input_stream_close(task->stream.get(), nullptr, nullptr);
            complete(task, std::nullopt);
            return;
        }
        auto owner = delegate.lock();
        // `data` points into `bytes`, which is freed after this call, so a delegate that keeps the
        // chunk must copy it.
        if (!owner || !owner->didReceiveData(task->identifier, data, size)) {
            g_cancellable_cancel(task->cancellable.get());
            complete(task, std::string("the received data could not be stored"));
            return;
        }
        readNext(task);
    }

    // Every ending comes through here, and the `ended` flag lets the delegate hear of only the
    // first. The caller's shared pointer keeps the task alive past its removal from the map.
    void complete(const std::shared_ptr<Task>& task, const std::optional<std::string>& error) {
        if (task->ended) return;
        task->ended = true;
        task->stream.reset();
        task->message.reset();
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.erase(task->identifier);
        }
        // Called after the lock is released, because a delegate that makes or cancels a task from
        // here would otherwise block on the same mutex.
        if (auto owner = delegate.lock()) owner->didCompleteWithError(task->identifier, error);
    }
};

ZMDownloadSession::ZMDownloadSession(std::weak_ptr<Delegate> delegate)
    : impl_(std::make_shared<Impl>()) {
    impl_->delegate = std::move(delegate);
    Impl* impl = impl_.get();
    // The thread's functions capture a plain pointer, as a shared one stored in a thread that Impl
    // itself owns would keep Impl alive for good.
    impl->thread.start(
        [impl] {
            impl->session = adoptRef(soup_session_new_with_options(
                "timeout", kTimeoutSeconds, "user-agent", "Orvalle/" ORVALLE_VERSION, nullptr));
            impl->trustCertificateForTesting();
            return true;
        },
        [impl] {
            soup_session_abort(impl->session.get());
            // Dispatches what is ready without waiting, so that callbacks of the aborted requests
            // can run and free their holders while the session still exists.
            while (g_main_context_iteration(impl->thread.context(), FALSE)) {
            }
            impl->session.reset();
        });
}

ZMDownloadSession::~ZMDownloadSession() {
    // No delegate call after this point: the delegate is going away with its owner.
    impl_->delegate.reset();
    std::vector<std::shared_ptr<Impl::Task>> running;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& [identifier, task] : impl_->tasks) running.push_back(task);
    }
    // Cancelling runs the connected handlers on this thread, so it works from a copied list and
    // not under the mutex.
    for (auto& task : running) g_cancellable_cancel(task->cancellable.get());
    impl_->thread.stop();
}

uint64_t ZMDownloadSession::dataTaskWithRequest(const Request& request) {
    GUriRef uri(
        g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
    if (!usableUri(uri.get(), request.httpsOnly)) return 0;
    auto task = std::make_shared<Impl::Task>();
    task->identifier = impl_->nextIdentifier.fetch_add(1);
    task->request = request;
    task->uri = std::move(uri);
    task->cancellable = adoptRef(g_cancellable_new());
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Filled in completely before it enters the map. A task never resumed stays there until it is
    // cancelled or the session goes.
    impl_->tasks[task->identifier] = task;
    return task->identifier;
}

void ZMDownloadSession::resume(uint64_t taskIdentifier) {
    auto task = impl_->find(taskIdentifier);
    if (!task) return;
    std::weak_ptr<Impl> weak = impl_;
    impl_->thread.post([weak, task] {
        auto impl = weak.lock();
        // `started` is tested on the session thread, where posted calls run one by one, so two
        // quick resumes still send once.
        if (!impl || task->started) return;
        task->started = true;
        impl->send(task);
    });
}

void ZMDownloadSession::cancel(uint64_t taskIdentifier) {
    auto task = impl_->find(taskIdentifier);
    if (!task) return;
    // Breaks off a pending request or read at once from the calling thread; the posted step covers
    // tasks that have no read to report the end.
    g_cancellable_cancel(task->cancellable.get());
    std::weak_ptr<Impl> weak = impl_;
    impl_->thread.post([weak, task] {
        auto impl = weak.lock();
        if (!impl) return;
        // A task that was never started, or is between reads, ends here.
        if (!task->started || !task->stream) impl->complete(task, std::string("cancelled"));
    });
}

// Stores only the path; a session loads the file on its own thread when it next sends.
void ZMDownloadSession::setTrustedCertificateForTesting(const std::string& pemPath) {
    std::lock_guard<std::mutex> lock(trustMutex());
    trustedPemForTesting() = pemPath;
}
