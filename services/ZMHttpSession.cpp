#include "services/ZMHttpSession.h"

#include "http/HttpText.h"
#include "http/ZMHttpTransport.h"
#include "platform/ContextThread.h"
#include "platform/Dispatch.h"
#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <utility>

// Time-outs. libsoup's own "timeout" and "idle-timeout" are properties of the whole session, but
// every request here has an idle time-out of its own (4 s to 60 s). So the session's socket
// time-out is switched off and each exchange runs its own timer on the session's context: any
// progress (connecting, writing the head or a piece of the body, reading the head or a piece of
// the body) records the time, and the timer, when it fires, either re-arms itself for the rest of
// the interval or cancels the exchange through its own GCancellable and marks it as timed out.
// An exchange with a total time-out also has a deadline that no progress moves. That keeps one
// connection pool and makes a time-out distinguishable from every other failure. The idle timer
// counts real time between bytes; the deadline is on the program's clock (dispatch::clock()), so
// tests drive it without racing every exchange in flight against the clock they move.
//
// Reply bodies are read into one buffer per exchange and appended to the reply; a reply that
// announces or reaches more than the exchange's largest size ends the exchange at once, which
// drops its connection instead of reading on.

namespace {

constexpr gsize kReadChunk = 64 * 1024;
constexpr gsize kSmallestReadBuffer = 1024;

class Exchange;

// A header field that could be written as it stands: a token for its name, and no line end or
// NUL in its value. Any other fails the request before anything is sent.
bool usableHeader(const std::string& name, const std::string& value) {
    return http_text::isToken(name) && http_text::isLineSafe(value);
}

std::string localError(int code, const std::string& text) {
    return ZMHttpTransport::localError(code, text);
}

// Methods whose request may be sent twice with the effect of once.
bool idempotentMethod(const std::string& method) {
    static const char* const kMethods[] = {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"};
    for (const char* known : kMethods) {
        if (method == known) return true;
    }
    return false;
}

// The media type of a Content-Type value: without parameters, and nothing when it names none.
std::optional<std::string> mediaType(const std::string& value) {
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    size_t start = type.find_first_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    type.erase(0, start);
    if (type.find('/') == std::string::npos) return std::nullopt;
    return type;
}

// A request target that could not end the request line early or split it.
bool usableTarget(const std::string& target) {
    for (unsigned char c : target) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return !target.empty();
}

}  // namespace

struct ZMHttpSession::Impl {
    explicit Impl(GMainContext* callerContext)
        : thread(callerContext ? nullptr : std::make_unique<ContextThread>("http-session")),
          contextRef(g_main_context_ref(callerContext ? callerContext : thread->context())),
          context(contextRef.get()) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The session's own thread; null for a session on a caller's context.
    const std::unique_ptr<ContextThread> thread;
    // Held, so that a task cancelled after its session ended posts to a context that exists.
    const GMainContextRef contextRef;
    GMainContext* const context;      // where the session and its exchanges run
    GObjectRef<SoupSession> session;  // made, used and freed on the session thread only
    // Plain "http://" exchanges of a session on a caller's context; null on the shared session,
    // whose exchanges all go through libsoup.
    std::unique_ptr<ZMHttpTransport> transport;
    std::set<std::shared_ptr<Exchange>> live;  // session thread only (after the join: anyone)
    bool stopping = false;                     // session thread only
    GSourceRef exitDeadline;                   // while stopping: the latest moment to quit

    void post(std::function<void()> fn) { dispatch::onContext(context, std::move(fn)); }
    GSourceRef later(double seconds, std::function<void()> fn) {
        return ContextThread::laterOn(context, seconds, std::move(fn));
    }
    void quit() {
        if (thread) thread->quit();
    }
    void exchangeEnded(const std::shared_ptr<Exchange>& exchange);
};

namespace {

class Exchange final : public ZMHttpTask, public std::enable_shared_from_this<Exchange> {
  public:
    Exchange(std::shared_ptr<ZMHttpSession::Impl> owner, ZMHttpOutgoing request,
             ZMHttpSession::Finished finished)
        : owner_(std::move(owner)),
          request_(std::move(request)),
          finished_(std::move(finished)),
          cancellable_(adoptRef(g_cancellable_new())),
          bodyLength_(request_.body ? request_.body->size() : 0) {}

    uint64_t countOfBytesSent() const override { return bodySent_.load(); }
    uint64_t countOfBytesExpectedToSend() const override { return bodyLength_; }

    // Safe from any thread, also after the exchange ended or the session stopped: the session's
    // state stays alive as long as this task does, and a session that stopped runs nothing more.
    void cancel() override {
        if (done_.load()) return;
        std::weak_ptr<Exchange> weak = weak_from_this();
        owner_->post([weak] {
            if (auto self = weak.lock()) self->abort(false);
        });
    }

    // Starts at once when send() runs on the session's own context, which spares the exchange a
    // turn of the loop; an exchange that ends straight away still reports later.
    void startInsideSend() {
        starting_ = true;
        start();
        starting_ = false;
    }

    // Session thread from here on.
    void start() {
        auto self = shared_from_this();
        owner_->live.insert(self);
        if (owner_->stopping) {
            outcome_.errorText = localError(2, "session closed");
            finish(true);
            return;
        }
        for (const auto& [name, value] : request_.headers) {
            if (!request_.refusal && !usableHeader(name, value)) {
                request_.refusal =
                    "a header field name is not a token or its value holds a "
                    "line end or NUL";
            }
        }
        if (request_.refusal) {
            outcome_.refused = true;
            outcome_.errorText = localError(4, "request refused: " + *request_.refusal);
            finish(true);
            return;
        }
        touch();
        armTimer(request_.idleTimeout);
        if (request_.totalTimeout > 0) {
            std::weak_ptr<Exchange> weak = weak_from_this();
            deadline_ = dispatch::afterOn(owner_->context, request_.totalTimeout, [weak] {
                if (auto self = weak.lock()) self->abort(true);
            });
        }

        GUriRef uri(g_uri_parse(request_.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS),
                                nullptr));
        const char* scheme = uri ? g_uri_get_scheme(uri.get()) : nullptr;
        const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
        bool usable =
            scheme && host && *host &&
            (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
        if (usable && owner_->transport && g_ascii_strcasecmp(scheme, "http") == 0) {
            startOwn(uri.get());
            return;
        }
        if (usable) {
            message_ = adoptRef(soup_message_new_from_uri(request_.method.c_str(), uri.get()));
        }
        if (!message_) {
            outcome_.errorText = localError(1, "unsupported URL");
            finish(true);
            return;
        }
        SoupMessage* message = message_.get();
        if (request_.idempotent) soup_message_add_flags(message, SOUP_MESSAGE_IDEMPOTENT);

        if (request_.body) {
            // The request keeps its bytes until the exchange ends: libsoup sends them in place.
            auto* body = new ZMHttpRequest::Bytes(std::move(*request_.body));
            request_.body.reset();
            GBytesRef bytes(g_bytes_new_with_free_func(
                body->data(), body->size(),
                [](gpointer data) { delete static_cast<ZMHttpRequest::Bytes*>(data); }, body));
            soup_message_set_request_body_from_bytes(message, nullptr, bytes.get());
        }
        SoupMessageHeaders* headers = soup_message_get_request_headers(message);
        for (const auto& [name, value] : request_.headers) {
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }

        g_signal_connect(message, "network-event", G_CALLBACK(onNetworkEvent), this);
        g_signal_connect(message, "wrote-headers", G_CALLBACK(onProgress), this);
        g_signal_connect(message, "wrote-body-data", G_CALLBACK(onBodyData), this);
        g_signal_connect(message, "got-informational", G_CALLBACK(onProgress), this);
        g_signal_connect(message, "got-headers", G_CALLBACK(onProgress), this);

        soup_session_send_async(owner_->session.get(), message, G_PRIORITY_DEFAULT,
                                cancellable_.get(), onSent, new Holder(self));
    }

    void abort(bool timedOut) {
        if (done_.load()) return;
        if (timedOut) timedOut_ = true;
        if (own_) {
            auto own = own_;  // ends the exchange inside the call
            own->abort();
            return;
        }
        g_cancellable_cancel(cancellable_.get());
    }

  private:
    using Holder = std::shared_ptr<Exchange>;

    // A plain "http://" exchange on the session's own transport.
    void startOwn(GUri* uri) {
        ZMHttpTransport::Request out;
        out.method = request_.method;
        out.host = g_uri_get_host(uri);
        int port = g_uri_get_port(uri);
        out.port = static_cast<uint16_t>(port > 0 ? port : 80);
        const char* path = g_uri_get_path(uri);
        const char* query = g_uri_get_query(uri);
        out.target = path && *path ? path : "/";
        if (query) out.target.append("?").append(query);
        if (!usableTarget(out.target) || !http_text::isToken(out.method)) {
            outcome_.errorText = localError(1, "unsupported URL");
            finish(true);
            return;
        }
        out.headers = request_.headers;
        out.body = std::move(request_.body);
        request_.body.reset();
        out.resendable = request_.idempotent || idempotentMethod(request_.method);
        out.maxReplyBytes = request_.maxReplyBytes;

        std::weak_ptr<Exchange> weak = weak_from_this();
        ZMHttpTransport::Events events;
        events.progress = [weak] {
            if (auto self = weak.lock()) self->touch();
        };
        events.bodySent = [weak](uint64_t sent) {
            if (auto self = weak.lock()) self->bodySent_.store(sent);
        };
        events.done = [weak](ZMHttpTransport::Result result) {
            if (auto self = weak.lock()) self->ownDone(std::move(result));
        };
        own_ = owner_->transport->start(std::move(out), std::move(events));
    }

    void ownDone(ZMHttpTransport::Result result) {
        if (done_.load()) return;
        outcome_.status = result.status;
        if (result.refused) outcome_.refused = true;
        if (result.tooLarge) {
            tooLarge();
            return;
        }
        if (result.failed) {
            fail(result.errorText);
            return;
        }
        if (result.contentType) outcome_.mimeType = mediaType(*result.contentType);
        outcome_.body = std::move(result.body);
        finish(false);
    }

    // Takes back the reference handed to an asynchronous call.
    static Holder adoptHolder(gpointer data) {
        auto* held = static_cast<Holder*>(data);
        Holder self = std::move(*held);
        delete held;
        return self;
    }

    void touch() { lastProgress_ = g_get_monotonic_time(); }

    void armTimer(double seconds) {
        std::weak_ptr<Exchange> weak = weak_from_this();
        timer_ = owner_->later(seconds, [weak] {
            if (auto self = weak.lock()) self->onTimer();
        });
    }

    void onTimer() {
        double idle = static_cast<double>(g_get_monotonic_time() - lastProgress_) / 1e6;
        double left = request_.idleTimeout - idle;
        if (left > 0.0005) {
            armTimer(left);  // progress came meanwhile: wait for the rest of the interval
            return;
        }
        timer_.reset();
        abort(true);
    }

    static void onProgress(SoupMessage*, gpointer data) { static_cast<Exchange*>(data)->touch(); }
    static void onBodyData(SoupMessage*, guint chunk, gpointer data) {
        auto* self = static_cast<Exchange*>(data);
        self->touch();
        self->bodySent_.fetch_add(chunk);
    }
    static void onNetworkEvent(SoupMessage*, GSocketClientEvent, GIOStream*, gpointer data) {
        static_cast<Exchange*>(data)->touch();
    }

    static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
        Holder self = adoptHolder(data);
        GErrorOut failure;
        GObjectRef<GInputStream> stream(
            soup_session_send_finish(SOUP_SESSION(source), result, failure.out()));
        if (self->done_.load()) return;
        self->outcome_.status = soup_message_get_status(self->message_.get());
        if (!stream) {
            self->fail(gerrorText(failure.get()));
            return;
        }
        self->stream_ = std::move(stream);
        self->touch();
        SoupMessageHeaders* headers = soup_message_get_response_headers(self->message_.get());
        const char* type = soup_message_headers_get_content_type(headers, nullptr);
        if (type) self->outcome_.mimeType = type;

        gsize readSize = kReadChunk;
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            auto announced =
                static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
            if (announced > self->request_.maxReplyBytes) {
                self->tooLarge();
                return;
            }
            self->outcome_.body.reserve(static_cast<size_t>(announced));
            readSize = std::clamp<gsize>(static_cast<gsize>(announced) + 1, kSmallestReadBuffer,
                                         kReadChunk);
        }
        self->buffer_.reset(new uint8_t[readSize]);
        self->bufferSize_ = readSize;
        self->readNext();
    }

    void readNext() {
        g_input_stream_read_async(stream_.get(), buffer_.get(), bufferSize_, G_PRIORITY_DEFAULT,
                                  cancellable_.get(), onRead, new Holder(shared_from_this()));
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        Holder self = adoptHolder(data);
        GErrorOut failure;
        gssize size = g_input_stream_read_finish(G_INPUT_STREAM(source), result, failure.out());
        if (self->done_.load()) return;
        if (size < 0) {
            self->fail(gerrorText(failure.get()));
            return;
        }
        if (size == 0) {
            self->finish(false);
            return;
        }
        ZMHttpRequest::Bytes& body = self->outcome_.body;
        if (static_cast<size_t>(size) > self->request_.maxReplyBytes - body.size()) {
            self->tooLarge();
            return;
        }
        body.insert(body.end(), self->buffer_.get(), self->buffer_.get() + size);
        self->touch();
        self->readNext();
    }

    // The reply is longer than this exchange takes: stop reading and drop the connection.
    void tooLarge() {
        g_cancellable_cancel(cancellable_.get());
        outcome_.tooLarge = true;
        outcome_.errorText =
            localError(3, "reply larger than " + std::to_string(request_.maxReplyBytes) + " bytes");
        outcome_.body = {};
        finish(true);
    }

    void fail(const std::string& text) {
        if (timedOut_) {
            outcome_.timedOut = true;
            outcome_.errorText =
                "Error Domain=g-io-error-quark Code=" + std::to_string(G_IO_ERROR_TIMED_OUT) +
                " \"The request timed out.\"";
        } else {
            outcome_.errorText = text;
        }
        outcome_.body = {};
        finish(true);
    }

    void finish(bool failed) {
        if (done_.exchange(true)) return;
        Holder self = shared_from_this();
        if (deadline_) deadline_->cancel();
        timer_.reset();
        deadline_.reset();
        outcome_.failed = failed;
        if (stream_) {
            // Closing asynchronously never blocks this thread on a peer that stopped talking.
            g_input_stream_close_async(stream_.get(), G_PRIORITY_DEFAULT, nullptr, nullptr,
                                       nullptr);
            stream_.reset();
        }
        buffer_.reset();
        own_.reset();
        if (message_) {
            g_signal_handlers_disconnect_by_data(message_.get(), this);
            message_.reset();
        }
        ZMHttpSession::Finished finished = std::move(finished_);
        if (starting_) {
            // Ended while send() still runs: the caller hears of it later, never inside send().
            owner_->post([self, finished = std::move(finished)]() mutable {
                if (finished) finished(std::move(self->outcome_));
                self->owner_->exchangeEnded(self);
            });
            return;
        }
        if (finished) finished(std::move(outcome_));
        owner_->exchangeEnded(self);
    }

    std::shared_ptr<ZMHttpSession::Impl> owner_;
    ZMHttpOutgoing request_;
    ZMHttpSession::Finished finished_;
    GObjectRef<GCancellable> cancellable_;
    GObjectRef<SoupMessage> message_;
    std::shared_ptr<ZMHttpTransport::Exchange> own_;  // on the session's own transport
    GObjectRef<GInputStream> stream_;
    GSourceRef timer_;                                 // the idle time-out
    std::shared_ptr<dispatch::DelayedCall> deadline_;  // the total time-out, when there is one
    std::unique_ptr<uint8_t[]> buffer_;                // one read buffer for the whole reply
    gsize bufferSize_ = 0;
    gint64 lastProgress_ = 0;
    bool timedOut_ = false;
    std::atomic<bool> done_{false};
    bool starting_ = false;  // start() runs inside send(): an end now is reported later
    const uint64_t bodyLength_;
    std::atomic<uint64_t> bodySent_{0};
    ZMHttpOutcome outcome_;
};

}  // namespace

void ZMHttpSession::Impl::exchangeEnded(const std::shared_ptr<Exchange>& exchange) {
    live.erase(exchange);
    if (stopping && live.empty()) quit();
}

namespace {

// No cookie jar and no cache: libsoup adds neither unless asked.
GObjectRef<SoupSession> newSoupSession() {
    return adoptRef(soup_session_new_with_options(
        "timeout", 0u, "max-conns", ZMHttpSession::kMaxConnections, "max-conns-per-host",
        ZMHttpSession::kMaxConnectionsPerHost, "user-agent", "Orvalle/" ORVALLE_VERSION, nullptr));
}

}  // namespace

ZMHttpSession::ZMHttpSession() : impl_(std::make_shared<Impl>(nullptr)) {
    Impl* impl = impl_.get();
    impl->thread->start(
        [impl] {
            impl->session = newSoupSession();
            return true;
        },
        [impl] {
            soup_session_abort(impl->session.get());
            // Let the aborted exchanges report and free themselves.
            while (g_main_context_iteration(impl->context, FALSE)) {
            }
            impl->session.reset();
        });
}

ZMHttpSession::ZMHttpSession(GMainContext* context) : impl_(std::make_shared<Impl>(context)) {
    impl_->session = newSoupSession();
    impl_->transport = std::make_unique<ZMHttpTransport>(impl_->context, "Orvalle/" ORVALLE_VERSION,
                                                         kMaxConnectionsPerHost);
}

ZMHttpSession::~ZMHttpSession() {
    Impl* impl = impl_.get();
    if (!impl->thread) {
        // On the context's own thread: abort what still runs and let it report and free itself,
        // for at most a couple of seconds.
        impl->stopping = true;
        auto live = impl->live;
        for (const auto& exchange : live) exchange->abort(false);
        soup_session_abort(impl->session.get());
        bool expired = false;
        GSourceRef deadline = impl->later(2.0, [&expired] { expired = true; });
        while (!impl->live.empty() && !expired) g_main_context_iteration(impl->context, TRUE);
        deadline.reset();
        impl->live.clear();
        impl->transport.reset();
        impl->session.reset();
        return;
    }
    impl->post([impl] {
        impl->stopping = true;
        if (impl->live.empty()) {
            impl->quit();
            return;
        }
        // An exchange that does not wind down in time must not hold up the exit.
        impl->exitDeadline = impl->later(2.0, [impl] { impl->quit(); });
        auto live = impl->live;
        for (const auto& exchange : live) exchange->abort(false);
    });
    impl->thread->join();
    // The thread has ended: exchanges that did not finish in time no longer hold the state.
    impl->exitDeadline.reset();
    impl->live.clear();
}

ZMHttpSession& ZMHttpSession::shared() {
    static ZMHttpSession session;
    return session;
}

std::shared_ptr<ZMHttpTask> ZMHttpSession::send(ZMHttpOutgoing request, Finished finished) {
    auto exchange = std::make_shared<Exchange>(impl_, std::move(request), std::move(finished));
    if (!impl_->thread && g_main_context_is_owner(impl_->context)) {
        exchange->startInsideSend();
    } else {
        impl_->post([exchange] { exchange->start(); });
    }
    return exchange;
}
