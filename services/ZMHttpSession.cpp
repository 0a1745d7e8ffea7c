#include "services/ZMHttpSession.h"

#include "platform/ContextThread.h"
#include "platform/GErrorText.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <cstring>
#include <set>
#include <utility>

// Time-outs. libsoup's own "timeout" and "idle-timeout" are properties of the whole session, but
// every request here has an idle time-out of its own (4 s to 60 s). So the session's socket
// time-out is switched off and each exchange runs its own timer on the session's context: any
// progress (connecting, writing the head or a piece of the body, reading the head or a piece of
// the body) records the time, and the timer, when it fires, either re-arms itself for the rest of
// the interval or cancels the exchange through its own GCancellable and marks it as timed out.
// That keeps one connection pool and makes a time-out distinguishable from every other failure.

namespace {

constexpr gsize kReadChunk = 64 * 1024;
constexpr guint kMaxConnections = 64;
constexpr guint kMaxConnectionsPerHost = 8;

class Exchange;

// Header fields that libsoup would refuse (and warn about) are left out.
bool usableHeader(const std::string& name, const std::string& value) {
    return !name.empty() && name.find_first_of(" \t\r\n:") == std::string::npos &&
           value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

struct ZMHttpSession::Impl {
    ContextThread thread{"http-session"};
    SoupSession* session = nullptr;            // made, used and freed on the session thread only
    std::set<std::shared_ptr<Exchange>> live;  // session thread only
    bool stopping = false;                     // session thread only

    void post(std::function<void()> fn) { thread.post(std::move(fn)); }
    void exchangeEnded(const std::shared_ptr<Exchange>& exchange);
};

namespace {

class Exchange final : public ZMHttpTask, public std::enable_shared_from_this<Exchange> {
  public:
    Exchange(ZMHttpSession::Impl& owner, ZMHttpOutgoing request, ZMHttpSession::Finished finished)
        : owner_(owner),
          request_(std::move(request)),
          finished_(std::move(finished)),
          cancellable_(g_cancellable_new()) {}

    ~Exchange() override { g_object_unref(cancellable_); }

    void cancel() override {
        std::weak_ptr<Exchange> weak = weak_from_this();
        owner_.post([weak] {
            if (auto self = weak.lock()) self->abort(false);
        });
    }

    // Session thread from here on.
    void start() {
        auto self = shared_from_this();
        owner_.live.insert(self);
        if (owner_.stopping) {
            outcome_.errorText = "Error Domain=orvalle-http Code=2 \"session closed\"";
            finish(true);
            return;
        }
        touch();
        armTimer(request_.idleTimeout);

        GUri* uri =
            g_uri_parse(request_.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
        const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
        const char* host = uri ? g_uri_get_host(uri) : nullptr;
        bool usable =
            scheme && host && *host &&
            (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
        if (usable) message_ = soup_message_new_from_uri(request_.method.c_str(), uri);
        if (uri) g_uri_unref(uri);
        if (!message_) {
            outcome_.errorText = "Error Domain=orvalle-http Code=1 \"unsupported URL\"";
            finish(true);
            return;
        }

        if (request_.body) {
            GBytes* bytes = g_bytes_new(request_.body->data(), request_.body->size());
            soup_message_set_request_body_from_bytes(message_, nullptr, bytes);
            g_bytes_unref(bytes);
        }
        SoupMessageHeaders* headers = soup_message_get_request_headers(message_);
        for (const auto& [name, value] : request_.headers) {
            if (usableHeader(name, value)) {
                soup_message_headers_replace(headers, name.c_str(), value.c_str());
            }
        }

        g_signal_connect(message_, "network-event", G_CALLBACK(onNetworkEvent), this);
        g_signal_connect(message_, "wrote-headers", G_CALLBACK(onProgress), this);
        g_signal_connect(message_, "wrote-body-data", G_CALLBACK(onBodyData), this);
        g_signal_connect(message_, "got-informational", G_CALLBACK(onProgress), this);
        g_signal_connect(message_, "got-headers", G_CALLBACK(onProgress), this);

        soup_session_send_async(owner_.session, message_, G_PRIORITY_DEFAULT, cancellable_, onSent,
                                new std::shared_ptr<Exchange>(self));
    }

    void abort(bool timedOut) {
        if (done_) return;
        if (timedOut) timedOut_ = true;
        g_cancellable_cancel(cancellable_);
    }

  private:
    using Holder = std::shared_ptr<Exchange>;

    void touch() { lastProgress_ = g_get_monotonic_time(); }

    void armTimer(double seconds) {
        disarmTimer();
        timer_ = owner_.thread.later(seconds, [this] { onTimer(); });
    }

    void disarmTimer() {
        if (!timer_) return;
        g_source_destroy(timer_);
        g_source_unref(timer_);
        timer_ = nullptr;
    }

    void onTimer() {
        double idle = static_cast<double>(g_get_monotonic_time() - lastProgress_) / 1e6;
        double left = request_.idleTimeout - idle;
        if (left > 0.0005) {
            armTimer(left);  // progress came meanwhile: wait for the rest of the interval
            return;
        }
        disarmTimer();
        abort(true);
    }

    static void onProgress(SoupMessage*, gpointer data) { static_cast<Exchange*>(data)->touch(); }
    static void onBodyData(SoupMessage*, guint, gpointer data) {
        static_cast<Exchange*>(data)->touch();
    }
    static void onNetworkEvent(SoupMessage*, GSocketClientEvent, GIOStream*, gpointer data) {
        static_cast<Exchange*>(data)->touch();
    }

    static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
        Holder self = std::move(*static_cast<Holder*>(data));
        delete static_cast<Holder*>(data);
        GError* error = nullptr;
        GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        self->outcome_.status = soup_message_get_status(self->message_);
        if (!stream) {
            self->fail(error);
            g_clear_error(&error);
            return;
        }
        self->stream_ = stream;
        self->touch();
        const char* type = soup_message_headers_get_content_type(
            soup_message_get_response_headers(self->message_), nullptr);
        if (type) self->outcome_.mimeType = type;
        self->readNext();
    }

    void readNext() {
        g_input_stream_read_bytes_async(stream_, kReadChunk, G_PRIORITY_DEFAULT, cancellable_,
                                        onRead, new Holder(shared_from_this()));
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        Holder self = std::move(*static_cast<Holder*>(data));
        delete static_cast<Holder*>(data);
        GError* error = nullptr;
        GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (!chunk) {
            self->fail(error);
            g_clear_error(&error);
            return;
        }
        gsize size = 0;
        auto* bytes = static_cast<const uint8_t*>(g_bytes_get_data(chunk, &size));
        if (size == 0) {
            g_bytes_unref(chunk);
            self->finish(false);
            return;
        }
        self->outcome_.body.insert(self->outcome_.body.end(), bytes, bytes + size);
        g_bytes_unref(chunk);
        self->touch();
        self->readNext();
    }

    void fail(const GError* error) {
        if (timedOut_) {
            outcome_.timedOut = true;
            outcome_.errorText =
                "Error Domain=g-io-error-quark Code=" + std::to_string(G_IO_ERROR_TIMED_OUT) +
                " \"The request timed out.\"";
        } else {
            outcome_.errorText = gerrorText(error);
        }
        outcome_.body.clear();
        finish(true);
    }

    void finish(bool failed) {
        if (done_) return;
        done_ = true;
        Holder self = shared_from_this();
        disarmTimer();
        outcome_.failed = failed;
        if (stream_) {
            // Closing asynchronously never blocks this thread on a peer that stopped talking.
            g_input_stream_close_async(stream_, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
            g_object_unref(stream_);
            stream_ = nullptr;
        }
        if (message_) {
            g_signal_handlers_disconnect_by_data(message_, this);
            g_object_unref(message_);
            message_ = nullptr;
        }
        ZMHttpSession::Finished finished = std::move(finished_);
        if (finished) finished(std::move(outcome_));
        owner_.exchangeEnded(self);
    }

    ZMHttpSession::Impl& owner_;
    ZMHttpOutgoing request_;
    ZMHttpSession::Finished finished_;
    GCancellable* cancellable_;
    SoupMessage* message_ = nullptr;
    GInputStream* stream_ = nullptr;
    GSource* timer_ = nullptr;
    gint64 lastProgress_ = 0;
    bool timedOut_ = false;
    bool done_ = false;
    ZMHttpOutcome outcome_;
};

}  // namespace

void ZMHttpSession::Impl::exchangeEnded(const std::shared_ptr<Exchange>& exchange) {
    live.erase(exchange);
    if (stopping && live.empty()) thread.quit();
}

ZMHttpSession::ZMHttpSession() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->thread.start(
        [impl] {
            // No cookie jar and no cache: libsoup adds neither unless asked.
            impl->session = soup_session_new_with_options(
                "timeout", 0u, "max-conns", kMaxConnections, "max-conns-per-host",
                kMaxConnectionsPerHost, "user-agent", "Orvalle/" ORVALLE_VERSION, nullptr);
            return true;
        },
        [impl] {
            soup_session_abort(impl->session);
            // Let the aborted exchanges report and free themselves.
            while (g_main_context_iteration(impl->thread.context(), FALSE)) {
            }
            g_object_unref(impl->session);
            impl->session = nullptr;
        });
}

ZMHttpSession::~ZMHttpSession() {
    Impl* impl = impl_.get();
    impl->post([impl] {
        impl->stopping = true;
        if (impl->live.empty()) {
            impl->thread.quit();
            return;
        }
        // An exchange that does not wind down in time must not hold up the exit.
        g_source_unref(impl->thread.later(2.0, [impl] { impl->thread.quit(); }));
        auto live = impl->live;
        for (const auto& exchange : live) exchange->abort(false);
    });
    impl->thread.join();
}

ZMHttpSession& ZMHttpSession::shared() {
    static ZMHttpSession session;
    return session;
}

std::shared_ptr<ZMHttpTask> ZMHttpSession::send(ZMHttpOutgoing request, Finished finished) {
    auto exchange = std::make_shared<Exchange>(*impl_, std::move(request), std::move(finished));
    impl_->post([exchange] { exchange->start(); });
    return exchange;
}
