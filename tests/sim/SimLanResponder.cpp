#include "sim/SimLanResponder.h"

#include "platform/ContextThread.h"
#include "platform/GObjectRef.h"
#include "platform/LanDiscovery.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>

struct SimLanResponder::Impl {
    ContextThread thread{"sim-lan-responder"};
    GObjectRef<GSocket> socket;  // relay thread only after construction
    GSource* source = nullptr;
    uint16_t port = 0;

    mutable std::mutex mutex;
    std::vector<std::string> answers;
    std::atomic<size_t> probesAnswered{0};
    std::atomic<size_t> othersIgnored{0};

    static gboolean onReadable(GSocket*, GIOCondition, gpointer data) {
        static_cast<Impl*>(data)->receiveWaiting();
        return G_SOURCE_CONTINUE;
    }

    void receiveWaiting() {
        std::string buffer(64 * 1024, '\0');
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
            if (!LanDiscovery::isProbe(buffer.substr(0, static_cast<size_t>(count)))) {
                ++othersIgnored;
                continue;
            }
            std::vector<std::string> script;
            {
                std::lock_guard<std::mutex> lock(mutex);
                script = answers;
            }
            for (const auto& answer : script) {
                g_socket_send_to(socket.get(), sender.get(), answer.data(), answer.size(), nullptr,
                                 nullptr);
            }
            // Counted after the answers went out.
            ++probesAnswered;
        }
    }
};

SimLanResponder::SimLanResponder() : impl_(std::make_unique<Impl>()) {
    impl_->thread.start();
    impl_->thread.sync([this] {
        Impl& self = *impl_;
        self.socket = adoptRef(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM,
                                            G_SOCKET_PROTOCOL_UDP, nullptr));
        if (!self.socket) return;
        auto loopback = adoptRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        auto address = adoptRef(g_inet_socket_address_new(loopback.get(), 0));
        if (!g_socket_bind(self.socket.get(), address.get(), FALSE, nullptr)) return;
        auto bound = adoptRef(g_socket_get_local_address(self.socket.get(), nullptr));
        if (bound) self.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
        g_socket_set_blocking(self.socket.get(), FALSE);
        self.source = g_socket_create_source(self.socket.get(), G_IO_IN, nullptr);
        g_source_set_callback(self.source, G_SOURCE_FUNC(&Impl::onReadable), &self, nullptr);
        g_source_attach(self.source, self.thread.context());
    });
}

SimLanResponder::~SimLanResponder() {
    impl_->thread.sync([this] {
        Impl& self = *impl_;
        if (self.source) {
            g_source_destroy(self.source);
            g_source_unref(self.source);
            self.source = nullptr;
        }
        if (self.socket) g_socket_close(self.socket.get(), nullptr);
        self.socket.reset();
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
    nlohmann::ordered_json answer = {{"id", id}, {"ip", ip}};
    for (const auto& [key, value] : extra.items()) answer[key] = value;
    addRawAnswer(answer.dump());
}

void SimLanResponder::addRawAnswer(const std::string& datagram) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answers.push_back(datagram);
}

void SimLanResponder::clearAnswers() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answers.clear();
}

size_t SimLanResponder::probesAnswered() const {
    return impl_->probesAnswered.load();
}

size_t SimLanResponder::othersIgnored() const {
    return impl_->othersIgnored.load();
}
