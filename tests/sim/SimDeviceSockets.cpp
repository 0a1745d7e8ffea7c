/*
 * Serves the two simulated device WebSockets with its own frame reader and writer, after libsoup
 * has done the upgrade handshake. An accepted upgrade becomes a session record, which tests read,
 * and a live connection, which reads bytes, takes frames off them and writes the answers. The
 * records and the refusal flags are shared between threads under one mutex, while the list of live
 * connections is touched on the device's thread alone. Test actions are therefore posted to that
 * thread, and queries return copies of the records.
 */
#include "sim/SimDeviceSockets.h"

#include "platform/BuildSettings.h"
#include "services/ZMHttpURL.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sim {

namespace {

// Frame types as RFC 6455 numbers them. Values from 0x8 up are control frames, which may arrive
// between the fragments of a data message.
enum Opcode : uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

// Index into the two-element arrays of State, so a further kind would need larger arrays as well
// as a new case here.
size_t slot(SimSocketKind kind) {
    return kind == SimSocketKind::WebServer ? 0 : 1;
}

}  // namespace

// Borrows the query parsing of SimRequest by filling in nothing but the query text.
std::optional<std::string> SimSocketSession::queryItem(const std::string& name) const {
    SimRequest request;
    request.query = query;
    return request.queryItem(name);
}

struct Connection;

// The mutex guards the records and the refusal flags. Records are appended and never erased, so
// the index a connection holds stays right after its socket has closed, and also when the vector
// reallocates.
struct SimDeviceSockets::State {
    mutable std::mutex mutex;
    std::vector<SimSocketSession> sessions[2];
    bool refusing[2] = {false, false};

    // Device thread only.
    std::vector<std::shared_ptr<Connection>> live;

    // Runs `fn` with the mutex held, so `fn` must not take it again. The record is looked up by
    // index on each call because a reference could dangle after a later append.
    void record(SimSocketKind kind, size_t index,
                const std::function<void(SimSocketSession&)>& fn) {
        std::lock_guard<std::mutex> lock(mutex);
        fn(sessions[slot(kind)][index]);
    }
};

// One accepted socket; lives on the device's thread.
struct Connection : std::enable_shared_from_this<Connection> {
    // A plain reference, since State itself holds the connections through `live`. A read callback
    // that comes after finish() returns without using it.
    SimDeviceSockets::State& state;
    SimSocketKind kind;
    size_t index;
    GIOStream* stream;
    GCancellable* cancellable = g_cancellable_new();
    // Bytes received but not yet taken as a frame; it may end in the middle of one.
    std::string inbound;
    std::string message;  // a fragmented message being put together
    uint8_t messageOpcode = 0;
    // Set once a close frame has gone out, so that the client's answer to it is not answered
    // again.
    bool closeSent = false;
    bool finished = false;

    // Takes over the caller's reference to the stream, which the destructor releases.
    Connection(SimDeviceSockets::State& owner, SimSocketKind k, size_t i, GIOStream* s)
        : state(owner), kind(k), index(i), stream(s) {}

    ~Connection() {
        g_object_unref(cancellable);
        g_object_unref(stream);
    }

    // Starts one read. The heap-held shared_ptr keeps this object alive while the read is pending,
    // and onRead deletes it, so each call must lead to exactly one callback.
    void readNext() {
        g_input_stream_read_bytes_async(g_io_stream_get_input_stream(stream), 4096,
                                        G_PRIORITY_DEFAULT, cancellable, onRead,
                                        new std::shared_ptr<Connection>(shared_from_this()));
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        // From here `self` keeps the connection alive to the end of the callback, even if finish()
        // drops it from the live list.
        std::shared_ptr<Connection> self =
            std::move(*static_cast<std::shared_ptr<Connection>*>(data));
        delete static_cast<std::shared_ptr<Connection>*>(data);
        GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
        gsize size = 0;
        auto* bytes = chunk ? static_cast<const char*>(g_bytes_get_data(chunk, &size)) : nullptr;
        // A null chunk means an error or a cancelled read, an empty one the end of the stream.
        // Both end the session.
        if (!chunk || size == 0) {
            if (chunk) g_bytes_unref(chunk);
            self->finish();
            return;
        }
        self->inbound.append(bytes, size);
        g_bytes_unref(chunk);
        // One read can bring several frames or only a part of one, so frames are taken until the
        // rest is incomplete or a close frame has ended the connection.
        while (!self->finished && self->takeFrame()) {
        }
        if (!self->finished) self->readNext();
    }

    // Takes one whole frame off the inbound bytes; false when none is complete yet.
    bool takeFrame() {
        // Nothing is removed from `inbound` before the whole frame is there, so each early return
        // lets the next read start again from the same header.
        if (inbound.size() < 2) return false;
        auto byte = [this](size_t i) { return static_cast<uint8_t>(inbound[i]); };
        bool fin = byte(0) & 0x80;
        uint8_t opcode = byte(0) & 0x0F;
        bool masked = byte(1) & 0x80;
        uint64_t length = byte(1) & 0x7F;
        size_t at = 2;
        // Lengths up to 125 stand in the second byte itself; 126 announces two further bytes and
        // 127 eight, highest byte first. For example 126, 0x01, 0x2C gives (1 << 8) | 44 = 300.
        if (length == 126 || length == 127) {
            size_t extra = length == 126 ? 2 : 8;
            if (inbound.size() < at + extra) return false;
            length = 0;
            for (size_t i = 0; i < extra; ++i) length = (length << 8) | byte(at + i);
            at += extra;
        }
        // An all-zero mask leaves the payload as it is under XOR, so masked and unmasked frames
        // share the loop below.
        uint8_t mask[4] = {0, 0, 0, 0};
        if (masked) {
            if (inbound.size() < at + 4) return false;
            for (size_t i = 0; i < 4; ++i) mask[i] = byte(at + i);
            at += 4;
        }
        // The checks above ensure that `at` does not exceed the buffer size, so the subtraction
        // cannot wrap, whereas `at + length` could with a 64-bit length.
        if (inbound.size() - at < length) return false;
        std::string payload = inbound.substr(at, static_cast<size_t>(length));
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        inbound.erase(0, at + static_cast<size_t>(length));
        handle(opcode, fin, std::move(payload));
        return true;
    }

    void handle(uint8_t opcode, bool fin, std::string payload) {
        // Data frames leave the switch to reach the check for a finished message. Control frames
        // return from it, so a ping between two fragments does not disturb the message being
        // built.
        switch (opcode) {
            case kText:
            case kBinary:
                messageOpcode = opcode;
                message = std::move(payload);
                break;
            case kContinuation:
                // A continuation has no type of its own; messageOpcode still holds that of the
                // first fragment.
                message += payload;
                break;
            case kPing:
                state.record(kind, index, [&](SimSocketSession& s) { s.pings.push_back(payload); });
                writeFrame(kPong, payload);
                return;
            case kClose: {
                std::optional<int> code;
                if (payload.size() >= 2) {
                    // The code is sent high byte first: 0x03, 0xE8 is 3 * 256 + 232 = 1000. With
                    // fewer than two bytes of payload the recorded code stays empty.
                    code =
                        (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]);
                }
                state.record(kind, index, [&](SimSocketSession& s) { s.clientCloseCode = code; });
                // Only the two code bytes are echoed, not the reason. If closeWith() began the
                // exchange, this frame is the client's answer and all that is left is to hang up.
                if (!closeSent) writeFrame(kClose, payload.substr(0, 2));
                finish();
                return;
            }
            default:
                return;
        }
        // A text is recorded once, when its last fragment is in. Binary messages are put together
        // in the same way but not recorded.
        if (fin && messageOpcode == kText) {
            state.record(kind, index, [&](SimSocketSession& s) { s.texts.push_back(message); });
        }
    }

    // Writes one unfragmented frame, with the final bit (0x80) set and no mask, as a server sends
    // them. The write blocks the device's thread until it ends.
    void writeFrame(uint8_t opcode, const std::string& payload) {
        if (finished) return;
        std::string frame;
        frame.push_back(static_cast<char>(0x80 | opcode));
        // The shortest form that fits is used: 125 bytes need one length byte, 300 become 126,
        // 0x01, 0x2C, and 65536 needs 127 with eight bytes.
        if (payload.size() < 126) {
            frame.push_back(static_cast<char>(payload.size()));
        } else if (payload.size() < 65536) {
            frame.push_back(static_cast<char>(126));
            frame.push_back(static_cast<char>(payload.size() >> 8));
            frame.push_back(static_cast<char>(payload.size() & 0xFF));
        } else {
            frame.push_back(static_cast<char>(127));
            for (int shift = 56; shift >= 0; shift -= 8) {
                frame.push_back(
                    static_cast<char>((static_cast<uint64_t>(payload.size()) >> shift) & 0xFF));
            }
        }
        frame += payload;
        g_output_stream_write_all(g_io_stream_get_output_stream(stream), frame.data(), frame.size(),
                                  nullptr, nullptr, nullptr);
        if (opcode == kClose) closeSent = true;
    }

    // Sends the close frame but leaves the connection reading. It ends when handle() sees the
    // client's close frame or the read ends.
    void closeWith(int code, const std::string& reason) {
        std::string payload;
        payload.push_back(static_cast<char>((code >> 8) & 0xFF));
        payload.push_back(static_cast<char>(code & 0xFF));
        writeFrame(kClose, payload + reason);
    }

    // Hangs up: no more reading, the connection closed.
    void finish() {
        // The end of a read, a close frame, drop() and the destructor all lead here, so a second
        // call has to do nothing.
        if (finished) return;
        finished = true;
        g_cancellable_cancel(cancellable);
        g_io_stream_close(stream, nullptr, nullptr);
        state.record(kind, index, [](SimSocketSession& s) { s.open = false; });
        // `live` may hold the last reference, and erasing it would otherwise destroy this object
        // while the method still runs.
        auto self = shared_from_this();
        auto& live = state.live;
        live.erase(std::remove(live.begin(), live.end(), self), live.end());
    }
};

namespace {

using StateRef = std::shared_ptr<SimDeviceSockets::State>;

// What the upgrade request must hand on to onUpgraded(), which runs after the request handler has
// returned.
struct Upgrade {
    StateRef state;
    SimSocketKind kind;
    std::string query;
};

// The handshake response went out: the connection is ours from here on.
void onUpgraded(SoupServerMessage* message, gpointer data) {
    auto* upgrade = static_cast<Upgrade*>(data);
    // Keeps the message alive until the unref below, whatever stealing its connection releases.
    // `upgrade` needs this too, because it is freed along with the signal handler.
    g_object_ref(message);
    GIOStream* stream = soup_server_message_steal_connection(message);
    if (stream) {
        auto& state = *upgrade->state;
        size_t index;
        {
            // The index is read under the same lock as the append, so it belongs to this very
            // record.
            std::lock_guard<std::mutex> lock(state.mutex);
            SimSocketSession session;
            session.kind = upgrade->kind;
            session.query = upgrade->query;
            auto& list = state.sessions[slot(upgrade->kind)];
            list.push_back(std::move(session));
            index = list.size() - 1;
        }
        auto connection = std::make_shared<Connection>(state, upgrade->kind, index, stream);
        state.live.push_back(connection);
        connection->readNext();
    }
    g_object_unref(message);
}

void onUpgradeRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                      gpointer data) {
    const StateRef& state = *static_cast<StateRef*>(data);
    SimSocketKind kind = std::string(path) == SimDeviceSockets::kWebServerPath
                             ? SimSocketKind::WebServer
                             : SimSocketKind::Subscription;
    {
        // Refusal is decided before the handshake, so a refused request leaves no session record.
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->refusing[slot(kind)]) {
            soup_server_message_set_status(message, 503, nullptr);
            return;
        }
    }
    // No extensions are offered, so the client's frames arrive as sent.
    if (!soup_websocket_server_process_handshake(message, nullptr, nullptr, nullptr, nullptr)) {
        return;  // libsoup has set the rejection status
    }
    const char* query = g_uri_get_query(soup_server_message_get_uri(message));
    auto* upgrade = new Upgrade{state, kind, query ? query : ""};
    // The socket can be taken over only after the 101 response is written, which this signal
    // reports. The destroy callback frees `upgrade` even if the signal never comes.
    g_signal_connect_data(
        message, "wrote-informational", G_CALLBACK(onUpgraded), upgrade,
        [](gpointer p, GClosure*) { delete static_cast<Upgrade*>(p); },
        static_cast<GConnectFlags>(0));
}

const char* const kPaths[] = {SimDeviceSockets::kWebServerPath,
                              SimDeviceSockets::kSubscriptionPath};

}  // namespace

// Each handler gets its own shared reference to the state, released when the handler is removed.
SimDeviceSockets::SimDeviceSockets(SimDevice& device)
    : device_(device), state_(std::make_shared<State>()) {
    StateRef state = state_;
    device_.syncOnServer([state](SoupServer* server) {
        for (const char* path : kPaths) {
            soup_server_add_handler(server, path, onUpgradeRequest, new StateRef(state),
                                    [](gpointer p) { delete static_cast<StateRef*>(p); });
        }
    });
}

SimDeviceSockets::~SimDeviceSockets() {
    StateRef state = state_;
    device_.syncOnServer([state](SoupServer* server) {
        // The handlers go first, so that no new upgrade request is taken while the live
        // connections are being ended.
        for (const char* path : kPaths) soup_server_remove_handler(server, path);
        // A copy, because finish() erases from state->live, which would invalidate a loop over it.
        auto live = state->live;
        for (const auto& connection : live) connection->finish();
    });
}

std::vector<SimSocketSession> SimDeviceSockets::sessions(SimSocketKind kind) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->sessions[slot(kind)];
}

size_t SimDeviceSockets::acceptedCount(SimSocketKind kind) const {
    // Closed sockets keep their records, so this counts every accepted one.
    return sessions(kind).size();
}

size_t SimDeviceSockets::openCount(SimSocketKind kind) const {
    auto all = sessions(kind);
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [](const auto& s) { return s.open; }));
}

// The newest by acceptance, whether it is still open or not.
std::optional<SimSocketSession> SimDeviceSockets::latest(SimSocketKind kind) const {
    auto all = sessions(kind);
    if (all.empty()) return std::nullopt;
    return all.back();
}

size_t SimDeviceSockets::textCount(SimSocketKind kind) const {
    size_t count = 0;
    for (const auto& s : sessions(kind)) count += s.texts.size();
    return count;
}

size_t SimDeviceSockets::pingCount(SimSocketKind kind) const {
    size_t count = 0;
    for (const auto& s : sessions(kind)) count += s.pings.size();
    return count;
}

// Applies to later upgrade requests; sockets already open carry on.
void SimDeviceSockets::setRefusing(SimSocketKind kind, bool refusing) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refusing[slot(kind)] = refusing;
}

namespace {

// Runs `fn` on the newest open connection of `kind`, on the device's thread.
bool onNewest(SimDevice& device, const StateRef& state, SimSocketKind kind,
              std::function<void(Connection&)> fn) {
    {
        // Asks the records, since `live` belongs to the device's thread. The socket may close
        // before the posted function runs; that function then finds no match and does nothing,
        // although true was returned.
        std::lock_guard<std::mutex> lock(state->mutex);
        const auto& list = state->sessions[slot(kind)];
        if (std::none_of(list.begin(), list.end(), [](const auto& s) { return s.open; }))
            return false;
    }
    device.postOnServer([state, kind, fn = std::move(fn)](SoupServer*) {
        auto& live = state->live;
        for (auto it = live.rbegin(); it != live.rend(); ++it) {
            if ((*it)->kind == kind && !(*it)->finished) {
                // `fn` may call finish(), which erases this element from `live`; the copy keeps
                // the connection alive until `fn` returns.
                auto keep = *it;
                fn(*keep);
                return;
            }
        }
    });
    return true;
}

}  // namespace

bool SimDeviceSockets::pushText(SimSocketKind kind, const std::string& text) {
    // The text is captured by value because the frame is written after this call has returned.
    return onNewest(device_, state_, kind, [text](Connection& c) { c.writeFrame(kText, text); });
}

bool SimDeviceSockets::pushBinary(SimSocketKind kind, const std::string& data) {
    return onNewest(device_, state_, kind, [data](Connection& c) { c.writeFrame(kBinary, data); });
}

bool SimDeviceSockets::closeWith(SimSocketKind kind, int code, const std::string& reason) {
    return onNewest(device_, state_, kind,
                    [code, reason](Connection& c) { c.closeWith(code, reason); });
}

bool SimDeviceSockets::drop(SimSocketKind kind) {
    return onNewest(device_, state_, kind, [](Connection& c) { c.finish(); });
}

bool SimDeviceSockets::subscriptionHelloIsValid(const std::string& text,
                                                const std::string& deviceId) {
    json hello = json::parse(text, nullptr, false);
    // With exactly five members required, a missing name means that another one is extra. The
    // lookups below then add a null for the missing name, and its type check rejects it.
    if (!hello.is_object() || hello.size() != 5) return false;
    const json& src = hello["src"];
    const json& id = hello["deviceId"];
    const json& timestamp = hello["timestamp"];
    const json& nonce = hello["nonce"];
    const json& sign = hello["xapiSign"];
    if (!src.is_number_integer() || src.get<int64_t>() != 4) return false;
    if (!id.is_string() || id.get<std::string>() != deviceId) return false;
    if (!timestamp.is_number_integer() || !nonce.is_string() || !sign.is_string()) return false;
    std::string nonceText = nonce.get<std::string>();
    if (nonceText.size() != 6 ||
        !std::all_of(nonceText.begin(), nonceText.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; })) {
        return false;
    }
    const BuildSettings& settings = BuildSettings::shared();
    int64_t millis = timestamp.get<int64_t>();
    // The signed text is the three values joined without separators: "dev1", 1700000000000 and
    // "aB3dE9" give "dev11700000000000aB3dE9".
    std::string expected =
        ZMHttpURL::deriveSignature(deviceId + std::to_string(millis) + nonceText, settings.appKey,
                                   millis, settings.signatureModulus);
    // An empty expected signature counts as a failure, so an empty "xapiSign" cannot match it.
    return !expected.empty() && expected == sign.get<std::string>();
}

}  // namespace sim
