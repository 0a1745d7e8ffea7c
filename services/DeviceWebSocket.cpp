#include "services/DeviceWebSocket.h"

#include "platform/Dispatch.h"
#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"

#include <libsoup/soup.h>

#include <utility>

// Pings with a payload of our choosing. libsoup 3.2 offers no call for a ping: its keepalive
// sends a fixed payload of its own on a GLib timer. But soup_websocket_connection_send_message()
// puts the data type it is given into the frame's opcode unchanged (it checks the payload only
// for text), and its frame builder handles control frames itself: FIN set, masking, and the
// 125-byte limit. So a ping is queued there with the ping opcode: one well-formed frame through
// the connection's own send queue, never bytes written past it. The tests check the frame on the
// simulator's side of the wire.

namespace {

constexpr int kPingOpcode = 0x09;
// The failure text when libsoup gives no error of its own.
constexpr const char* kUnknownError = "Error Domain=orvalle-websocket Code=0 \"unknown error\"";

// Made on first use on the main thread, so it belongs to the main context. One session for every
// device socket; it keeps no cookies.
SoupSession* webSocketSession() {
    static SoupSession* session = soup_session_new();
    return session;
}

// Takes back the reference retire() handed to the "closed" handler, and lets it go.
void releaseWhenClosed(SoupWebsocketConnection* connection, gpointer) {
    adoptRef(connection).reset();
}

// Lets go of a connection nobody listens to any more: an open one is closed in order and let go
// once the close has finished.
void retire(GObjectRef<SoupWebsocketConnection> connection) {
    switch (soup_websocket_connection_get_state(connection.get())) {
        case SOUP_WEBSOCKET_STATE_OPEN:
            soup_websocket_connection_close(connection.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            [[fallthrough]];
        case SOUP_WEBSOCKET_STATE_CLOSING:
            // The reference goes to the handler, which drops it when the close has finished.
            g_signal_connect(connection.release(), "closed", G_CALLBACK(releaseWhenClosed),
                             nullptr);
            break;
        default:
            break;
    }
}

// The pong signal of libsoup up to 3.2 hands over a GByteArray although it declares GBytes
// (reading it as GBytes crashes); later versions hand over real GBytes.
bool pongCarriesByteArray() {
    return soup_get_major_version() < 3 ||
           (soup_get_major_version() == 3 && soup_get_minor_version() <= 2);
}

}  // namespace

struct DeviceWebSocket::Impl {
    DeviceWebSocket& owner;
    GObjectRef<GCancellable> cancellable{g_cancellable_new()};
    GObjectRef<SoupWebsocketConnection> connection;
    bool started = false;
    bool ended = false;  // the failure or the close was reported, or nothing is left to report

    explicit Impl(DeviceWebSocket& socket) : owner(socket) {}

    static Impl& of(gpointer data) { return *static_cast<Impl*>(data); }

    // Every event runs with the owner held, so a receiver may drop its last reference.
    template <typename Fn>
    void report(Fn&& fn) {
        auto keep = owner.shared_from_this();
        fn(owner.events_);
    }

    void fail(const std::string& reason) {
        if (ended) return;
        ended = true;
        report([&](const Events& events) {
            if (auto failed = events.failed) failed(reason);
        });
    }

    void connected(GObjectRef<SoupWebsocketConnection> made, const GError* error) {
        if (!made) {
            fail(gerrorText(error, kUnknownError));
            return;
        }
        connection = std::move(made);
        g_signal_connect(connection.get(), "message", G_CALLBACK(onMessage), this);
        g_signal_connect(connection.get(), "error", G_CALLBACK(onError), this);
        g_signal_connect(connection.get(), "closed", G_CALLBACK(onClosed), this);
        g_signal_connect(connection.get(), "pong", G_CALLBACK(onPong), this);
        report([](const Events& events) {
            if (auto opened = events.opened) opened();
        });
    }

    static void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
        auto* holder = static_cast<std::weak_ptr<DeviceWebSocket>*>(data);
        std::shared_ptr<DeviceWebSocket> self = holder->lock();
        delete holder;
        GErrorOut error;
        GObjectRef<SoupWebsocketConnection> made = adoptRef(
            soup_session_websocket_connect_finish(SOUP_SESSION(source), result, error.out()));
        if (self) {
            self->impl_->connected(std::move(made), error.get());
        } else if (made) {
            retire(std::move(made));
        }
    }

    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
        gsize size = 0;
        auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        std::string payload = bytes ? std::string(bytes, size) : std::string();
        bool isText = type == SOUP_WEBSOCKET_DATA_TEXT;
        of(data).report([&](const Events& events) {
            if (auto received = events.message) received(isText, payload);
        });
    }

    // An error ends the connection (libsoup closes it next): reported as the failure, and the
    // close that follows is not reported again.
    static void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
        of(data).fail(gerrorText(error, kUnknownError));
    }

    static void onClosed(SoupWebsocketConnection* closed, gpointer data) {
        Impl& impl = of(data);
        if (impl.ended) return;
        impl.ended = true;
        int code = soup_websocket_connection_get_close_code(closed);
        if (code == 0) code = kAbnormalClosure;  // no close frame came
        const char* text = soup_websocket_connection_get_close_data(closed);
        std::string reason = text ? text : "";
        impl.report([&](const Events& events) {
            if (auto done = events.closed) done(code, reason);
        });
    }

    static void onPong(SoupWebsocketConnection*, gpointer payload, gpointer data) {
        Bytes bytes;
        if (payload && pongCarriesByteArray()) {
            auto* array = static_cast<GByteArray*>(payload);
            bytes.assign(array->data, array->data + array->len);
        } else if (payload) {
            gsize size = 0;
            auto* raw =
                static_cast<const uint8_t*>(g_bytes_get_data(static_cast<GBytes*>(payload), &size));
            if (raw) bytes.assign(raw, raw + size);
        }
        of(data).report([&](const Events& events) {
            if (auto pong = events.pong) pong(bytes);
        });
    }
};

std::shared_ptr<DeviceWebSocket> DeviceWebSocket::make(std::string url) {
    return std::shared_ptr<DeviceWebSocket>(new DeviceWebSocket(std::move(url)));
}

DeviceWebSocket::DeviceWebSocket(std::string url)
    : url_(std::move(url)), impl_(std::make_unique<Impl>(*this)) {}

DeviceWebSocket::~DeviceWebSocket() {
    g_cancellable_cancel(impl_->cancellable.get());
    if (impl_->connection) {
        g_signal_handlers_disconnect_by_data(impl_->connection.get(), impl_.get());
        retire(std::move(impl_->connection));
    }
}

void DeviceWebSocket::open() {
    if (impl_->started) return;
    impl_->started = true;

    GObjectRef<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, url_.c_str()));
    if (!message) {
        // Reported later, never inside this call, as every other outcome is.
        std::weak_ptr<DeviceWebSocket> weak = weak_from_this();
        dispatch::main([weak] {
            if (auto self = weak.lock()) {
                self->impl_->fail("Error Domain=orvalle-websocket Code=1 \"unsupported URL\"");
            }
        });
        return;
    }
    soup_session_websocket_connect_async(webSocketSession(), message.get(), nullptr, nullptr,
                                         G_PRIORITY_DEFAULT, impl_->cancellable.get(),
                                         &Impl::onConnected,
                                         new std::weak_ptr<DeviceWebSocket>(weak_from_this()));
}

void DeviceWebSocket::close() {
    if (impl_->connection) {
        if (soup_websocket_connection_get_state(impl_->connection.get()) ==
            SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_close(impl_->connection.get(), SOUP_WEBSOCKET_CLOSE_NORMAL,
                                            nullptr);
        }
        return;
    }
    if (impl_->started) {
        g_cancellable_cancel(impl_->cancellable.get());  // the connect then fails as cancelled
    } else {
        impl_->ended = true;
    }
}

DeviceWebSocket::ReadyState DeviceWebSocket::readyState() const {
    if (!impl_->connection) return impl_->ended ? ReadyState::Closed : ReadyState::Connecting;
    switch (soup_websocket_connection_get_state(impl_->connection.get())) {
        case SOUP_WEBSOCKET_STATE_OPEN:
            return ReadyState::Open;
        case SOUP_WEBSOCKET_STATE_CLOSING:
            return ReadyState::Closing;
        default:
            return ReadyState::Closed;
    }
}

bool DeviceWebSocket::sendText(const std::string& text, std::string* error) {
    if (readyState() != ReadyState::Open) {
        if (error) *error = "the socket is not open";
        return false;
    }
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        if (error) *error = "the text is not valid UTF-8";
        return false;
    }
    GBytesRef bytes(g_bytes_new(text.data(), text.size()));
    soup_websocket_connection_send_message(impl_->connection.get(), SOUP_WEBSOCKET_DATA_TEXT,
                                           bytes.get());
    return true;
}

bool DeviceWebSocket::sendPing(const Bytes& payload) {
    if (readyState() != ReadyState::Open || payload.size() > kMaxControlPayload) return false;
    GBytesRef bytes(g_bytes_new(payload.data(), payload.size()));
    soup_websocket_connection_send_message(
        impl_->connection.get(), static_cast<SoupWebsocketDataType>(kPingOpcode), bytes.get());
    return true;
}
