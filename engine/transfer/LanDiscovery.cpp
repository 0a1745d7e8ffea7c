/*
 * Sends a small JSON probe over UDP to a list of IPv4 targets and gathers the devices that answer
 * within a time window. discover opens one socket, hangs a source for it on the default main
 * context and sends the probes. onReadable then drains arriving datagrams into the shared Session,
 * where parseAnswer and claimsSender filter them, and finish, run by a timer, passes the collected
 * array to the completion. The session's mutex keeps reading and finishing from overlapping.
 */
#include "engine/transfer/LanDiscovery.h"

#include "platform/BoundedJson.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {

// 65536 bytes is more than the largest UDP payload over IPv4, 65507, so the buffer does not cut a
// datagram short.
constexpr size_t kMaxDatagram = 64 * 1024;

std::string senderText(GSocketAddress* sender) {
    if (!sender || !G_IS_INET_SOCKET_ADDRESS(sender)) return "an unknown address";
    GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(sender));
    GCharPtr text(g_inet_address_to_string(address));
    return text ? text.get() : "an unknown address";
}

// One run of the probe: the socket the answers come back to, what was collected, and the
// completion that ends it.
struct Session final : LanDiscovery::Run {
    using json = LanDiscovery::json;

    size_t datagramsReceived() const override { return datagrams.load(); }

    std::mutex mutex;
    GObjectRef<GSocket> socket;
    GSourceRef source;
    json devices = json::array();
    std::set<std::string> ids;
    LanDiscovery::Completion completion;
    bool finished = false;
    // Counts refused and repeated answers too, so it can exceed the number of devices. It is
    // atomic because datagramsReceived reads it without the mutex.
    std::atomic<size_t> datagrams{0};

    // Reads every datagram that is waiting. Caller holds the mutex.
    void receiveWaiting() {
        if (!socket) return;
        std::string buffer(kMaxDatagram, '\0');
        for (;;) {
            GError* raw = nullptr;
            GSocketAddress* from = nullptr;
            gssize count = g_socket_receive_from(socket.get(), &from, buffer.data(), buffer.size(),
                                                 nullptr, &raw);
            auto sender = adoptRef(from);
            GErrorRef error(raw);
            // The socket is non-blocking, so an emptied queue shows up here as an error and ends
            // the loop; other receive errors end it the same way, unreported. An empty datagram
            // gives 0 instead: it is counted, then fails to parse.
            if (count < 0) return;
            ++datagrams;
            auto answer = LanDiscovery::parseAnswer(buffer.substr(0, static_cast<size_t>(count)));
            if (!answer) continue;
            std::string id = (*answer)["id"].get<std::string>();
            std::string claimed = (*answer)["ip"].get<std::string>();
            // Anyone on the network can answer; only a device speaking for its own address
            // counts, or another host could take a device's place (and its tokens).
            if (!LanDiscovery::claimsSender(claimed, sender.get())) {
                console::writeLine("lan discovery: answer for " + id + " claims " + claimed +
                                   " but came from " + senderText(sender.get()) + "; ignored");
                continue;
            }
            // The first answer for an id wins, so a device reached through two targets is listed
            // once. The id is recorded after the address check, so a refused answer cannot use it
            // up.
            if (ids.insert(id).second) devices.push_back(std::move(*answer));
        }
    }

    void finish() {
        json result;
        LanDiscovery::Completion done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (finished) return;
            finished = true;
            // Answers that arrived just before the window closed still count.
            receiveWaiting();
            source.reset();
            if (socket) g_socket_close(socket.get(), nullptr);
            socket.reset();
            result = std::move(devices);
            done = std::move(completion);
        }
        // Posted once the lock is released, so the completion does not run under the session's
        // mutex.
        if (done)
            dispatch::main([done = std::move(done), result = std::move(result)] { done(result); });
    }
};

gboolean onReadable(GSocket*, GIOCondition, gpointer data) {
    auto& session = *static_cast<std::shared_ptr<Session>*>(data);
    std::lock_guard<std::mutex> lock(session->mutex);
    if (!session->finished) session->receiveWaiting();
    return G_SOURCE_CONTINUE;
}

GObjectRef<GSocket> openProbeSocket() {
    GError* raw = nullptr;
    auto socket = adoptRef(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &raw));
    GErrorRef error(raw);
    if (!socket) {
        console::warning(std::string("lan discovery: no socket: ") + error->message);
        return nullptr;
    }
    auto any = adoptRef(g_inet_address_new_any(G_SOCKET_FAMILY_IPV4));
    // Port 0 lets the system pick a free port, so two runs do not compete for one.
    auto address = adoptRef(g_inet_socket_address_new(any.get(), 0));
    if (!g_socket_bind(socket.get(), address.get(), FALSE, &raw)) {
        error.reset(raw);
        console::warning(std::string("lan discovery: bind failed: ") + error->message);
        return nullptr;
    }
    // receiveWaiting reads until nothing is left; on a blocking socket it would stall there with
    // the mutex held.
    g_socket_set_blocking(socket.get(), FALSE);
    // Without this the system refuses to send to a broadcast address such as 192.168.1.255.
    g_socket_set_broadcast(socket.get(), TRUE);
    return socket;
}

}  // namespace

std::string LanDiscovery::probeText() {
    json probe = {{"probe", kProbeName}, {"v", kProbeVersion}};
    return probe.dump();
}

// Accepts what probeText writes. Extra keys are ignored, but the version must be a JSON integer,
// so one written as a string or with a decimal point fails.
bool LanDiscovery::isProbe(const std::string& text) {
    json probe = bounded_json::parse<json>(text);
    if (!probe.is_object()) return false;
    auto name = probe.find("probe");
    auto version = probe.find("v");
    return name != probe.end() && name->is_string() && name->get<std::string>() == kProbeName &&
           version != probe.end() && version->is_number_integer() &&
           version->get<int64_t>() == kProbeVersion;
}

std::optional<LanDiscovery::Target> LanDiscovery::parseTarget(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    std::string host = text.substr(0, colon);
    std::string portText = text.substr(colon + 1);
    // Digits only, because strtol would also take a sign or leading spaces. Five digits at most
    // keeps the value far from overflow; "70000" gets past this and fails the range check below.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    long port = std::strtol(portText.c_str(), nullptr, 10);
    if (port < 1 || port > 65535) return std::nullopt;
    auto address = adoptRef(g_inet_address_new_from_string(host.c_str()));
    // The host must be a literal address, as no name is looked up, and IPv4, as the probe socket
    // is.
    if (!address || g_inet_address_get_family(address.get()) != G_SOCKET_FAMILY_IPV4) {
        return std::nullopt;
    }
    return Target{host, static_cast<uint16_t>(port)};
}

// A returned answer has a non-empty string "id" and a string "ip" holding an address literal;
// receiveWaiting relies on this when it reads both without checking. Other fields are passed on as
// they came.
std::optional<LanDiscovery::json> LanDiscovery::parseAnswer(const std::string& datagram) {
    json answer = bounded_json::parse<json>(datagram);
    if (!answer.is_object()) return std::nullopt;
    auto id = answer.find("id");
    auto ip = answer.find("ip");
    if (id == answer.end() || !id->is_string() || id->get<std::string>().empty())
        return std::nullopt;
    if (ip == answer.end() || !ip->is_string()) return std::nullopt;
    if (!g_hostname_is_ip_address(ip->get<std::string>().c_str())) return std::nullopt;
    return answer;
}

// Compares parsed addresses rather than text and leaves the port out. An IPv6 claim passes
// parseAnswer but cannot equal an IPv4 sender, so it is refused here.
bool LanDiscovery::claimsSender(const std::string& claimed, GSocketAddress* sender) {
    if (!sender || !G_IS_INET_SOCKET_ADDRESS(sender)) return false;
    auto address = adoptRef(g_inet_address_new_from_string(claimed.c_str()));
    if (!address) return false;
    return g_inet_address_equal(address.get(), g_inet_socket_address_get_address(
                                                   G_INET_SOCKET_ADDRESS(sender))) != FALSE;
}

std::shared_ptr<const LanDiscovery::Run> LanDiscovery::discover(
    const std::vector<std::string>& targets, double windowSeconds, Completion completion) {
    auto session = std::make_shared<Session>();
    session->completion = std::move(completion);

    std::vector<Target> usable;
    for (const auto& text : targets) {
        if (auto target = parseTarget(text)) {
            usable.push_back(*target);
        } else {
            console::writeLine("lan discovery: target ignored: " + text);
        }
    }
    if (!usable.empty()) session->socket = openProbeSocket();
    // Reached with no usable target or when the socket could not be opened: the completion gets an
    // empty array without waiting for the window.
    if (!session->socket) {
        session->finish();
        return session;
    }

    {
        std::lock_guard<std::mutex> lock(session->mutex);
        session->source.reset(g_socket_create_source(session->socket.get(), G_IO_IN, nullptr));
        // The source owns a heap-allocated shared_ptr, which keeps the session alive for
        // onReadable until GLib calls the deleter. The session holds the source in turn, a cycle
        // that finish has to break.
        g_source_set_callback(
            session->source.get(), G_SOURCE_FUNC(onReadable), new std::shared_ptr<Session>(session),
            [](gpointer data) { delete static_cast<std::shared_ptr<Session>*>(data); });
        g_source_attach(session->source.get(), g_main_context_default());
    }

    std::string probe = probeText();
    for (const auto& target : usable) {
        auto host = adoptRef(g_inet_address_new_from_string(target.host.c_str()));
        auto address = adoptRef(g_inet_socket_address_new(host.get(), target.port));
        GError* raw = nullptr;
        // A failed send is logged and the remaining targets are still probed.
        if (g_socket_send_to(session->socket.get(), address.get(), probe.data(), probe.size(),
                             nullptr, &raw) < 0) {
            GErrorRef error(raw);
            console::writeLine("lan discovery: probe to " + target.host + ":" +
                               std::to_string(target.port) + " failed: " + error->message);
        }
    }
    // The window starts after the last probe is sent. The timer holds its own reference, so the
    // run completes even if the caller drops the returned one.
    dispatch::after(windowSeconds, [session] { session->finish(); });
    return session;
}
