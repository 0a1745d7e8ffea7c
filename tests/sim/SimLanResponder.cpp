/*
 * Answers discovery probes over UDP from a thread of its own. The constructor binds the socket and
 * attaches a readable source to that thread's context; each wake-up runs receiveWaiting, which
 * checks every waiting datagram and sends the scripted answers back to the prober. Callers change
 * the script under a mutex and read atomic counters, while the sockets are left to the responder
 * thread. The destructor therefore closes them on that thread too.
 */
#include "sim/SimLanResponder.h"

#include "engine/transfer/LanDiscovery.h"
#include "platform/ContextThread.h"
#include "platform/GObjectRef.h"

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>

struct SimLanResponder::Impl {
    ContextThread thread{"sim-lan-responder"};
    GObjectRef<GSocket> socket;  // relay thread only after construction
    GSourceRef source;
    // Set once during construction and only read afterwards, so it needs no lock; it stays 0 when
    // the bind fails.
    uint16_t port = 0;

    // Sockets that send answers from another loopback address, by address (responder thread).
    std::map<std::string, GObjectRef<GSocket>> senders;

    struct Answer {
        std::string datagram;
        std::string from;  // "" for the listening socket (127.0.0.1)
    };
    // Guards `answers` alone; the counters are atomic so that callers can poll them while probes
    // are being handled.
    mutable std::mutex mutex;
    std::vector<Answer> answers;
    std::atomic<size_t> probesAnswered{0};
    std::atomic<size_t> othersIgnored{0};

    static gboolean onReadable(GSocket*, GIOCondition, gpointer data) {
        static_cast<Impl*>(data)->receiveWaiting();
        // Keeps the source attached; removing it here would end the answers after the first
        // wake-up.
        return G_SOURCE_CONTINUE;
    }

    // The socket that sends from `from` (a loopback address), made on first use.
    GSocket* senderFor(const std::string& from) {
        // Returns null when the address can't be parsed, isn't loopback or can't be bound, and the
        // caller then skips that answer. Port 0 lets the system pick a port, so these answers
        // differ from the listening socket in port as well as address.
        if (from.empty() || from == "127.0.0.1") return socket.get();
        auto found = senders.find(from);
        if (found != senders.end()) return found->second.get();
        auto address = adoptRef(g_inet_address_new_from_string(from.c_str()));
        if (!address || !g_inet_address_get_is_loopback(address.get())) return nullptr;
        auto out = adoptRef(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM,
                                         G_SOCKET_PROTOCOL_UDP, nullptr));
        auto local = adoptRef(g_inet_socket_address_new(address.get(), 0));
        if (!out || !g_socket_bind(out.get(), local.get(), FALSE, nullptr)) return nullptr;
        return senders.emplace(from, std::move(out)).first->second.get();
    }

    void receiveWaiting() {
        // 64 KiB is 65536 bytes, above the 65507 that an IPv4 UDP datagram can carry, so no
        // datagram is cut short.
        std::string buffer(64 * 1024, '\0');
        // Reads until a receive fails, which on this non-blocking socket is the normal sign that
        // nothing is waiting.
        for (;;) {
            GSocketAddress* from = nullptr;
            GError* error = nullptr;
            gssize count = g_socket_receive_from(socket.get(), &from, buffer.data(), buffer.size(),
                                                 nullptr, &error);
            auto sender = adoptRef(from);
            if (count < 0) {
                g_clear_error(&error);
                return;
            }
            // Only the first `count` bytes belong to this datagram; the rest of the buffer may
            // still hold an earlier, longer one.
            if (!LanDiscovery::isProbe(buffer.substr(0, static_cast<size_t>(count)))) {
                ++othersIgnored;
                continue;
            }
            std::vector<Answer> script;
            {
                // Working on a copy keeps the mutex free during the sends, so a change to the
                // script takes effect from the next probe.
                std::lock_guard<std::mutex> lock(mutex);
                script = answers;
            }
            for (const auto& answer : script) {
                GSocket* out = senderFor(answer.from);
                if (!out) continue;
                g_socket_send_to(out, sender.get(), answer.datagram.data(), answer.datagram.size(),
                                 nullptr, nullptr);
            }
            // Counted after the answers went out.
            ++probesAnswered;
        }
    }
};

SimLanResponder::SimLanResponder(uint16_t requestedPort) : impl_(std::make_unique<Impl>()) {
    impl_->thread.start();
    // Each early return leaves the port at 0 and no source attached, so the object exists but
    // answers nothing.
    impl_->thread.sync([this, requestedPort] {
        Impl& self = *impl_;
        self.socket = adoptRef(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM,
                                            G_SOCKET_PROTOCOL_UDP, nullptr));
        if (!self.socket) return;
        auto loopback = adoptRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        auto address = adoptRef(g_inet_socket_address_new(loopback.get(), requestedPort));
        if (!g_socket_bind(self.socket.get(), address.get(), FALSE, nullptr)) return;
        // Asks the socket for its real port, which differs from the requested one when that was 0.
        auto bound = adoptRef(g_socket_get_local_address(self.socket.get(), nullptr));
        if (bound) self.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
        // receiveWaiting loops until a receive fails; a blocking socket would hold the thread
        // there once the queue is empty.
        g_socket_set_blocking(self.socket.get(), FALSE);
        self.source.reset(g_socket_create_source(self.socket.get(), G_IO_IN, nullptr));
        g_source_set_callback(self.source.get(), G_SOURCE_FUNC(&Impl::onReadable), &self, nullptr);
        g_source_attach(self.source.get(), self.thread.context());
    });
}

SimLanResponder::~SimLanResponder() {
    impl_->thread.sync([this] {
        Impl& self = *impl_;
        self.source.reset();
        if (self.socket) g_socket_close(self.socket.get(), nullptr);
        self.socket.reset();
        for (auto& [from, out] : self.senders) g_socket_close(out.get(), nullptr);
        self.senders.clear();
    });
}

uint16_t SimLanResponder::port() const {
    return impl_->port;
}

std::string SimLanResponder::target() const {
    return "127.0.0.1:" + std::to_string(port());
}

void SimLanResponder::addDevice(const std::string& id, const std::string& ip,
                                const nlohmann::ordered_json& extra) {
    auto address = adoptRef(g_inet_address_new_from_string(ip.c_str()));
    bool loopback = address && g_inet_address_get_family(address.get()) == G_SOCKET_FAMILY_IPV4 &&
                    g_inet_address_get_is_loopback(address.get());
    addDeviceAnsweringFrom(id, ip, loopback ? ip : std::string(), extra);
}

void SimLanResponder::addDeviceAnsweringFrom(const std::string& id, const std::string& ip,
                                             const std::string& from,
                                             const nlohmann::ordered_json& extra) {
    nlohmann::ordered_json answer = {{"id", id}, {"ip", ip}};
    // A member of `extra` named "id" or "ip" replaces the value set above, without changing the
    // address the answer is sent from.
    for (const auto& [key, value] : extra.items()) answer[key] = value;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answers.push_back({answer.dump(), from});
}

void SimLanResponder::addRawAnswer(const std::string& datagram) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answers.push_back({datagram, ""});
}

void SimLanResponder::clearAnswers() {
    // Empties the script only; both counters keep their values.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answers.clear();
}

size_t SimLanResponder::probesAnswered() const {
    return impl_->probesAnswered.load();
}

size_t SimLanResponder::othersIgnored() const {
    return impl_->othersIgnored.load();
}
