/*
 * Takes an idle inhibition over D-Bus and gives it back under an id of its own. create() tries the
 * routes in turn through inhibit(), starting with the one that last answered, and files the result
 * in held_; release() looks the id up there and undoes the inhibition in the way its route needs.
 * Both hold mutex_ across their bus calls, which guards held_, preferred_ and the lazily opened
 * connections, but also makes a slow answer delay the other callers.
 */
#include "platform/DisplayIdleInhibitor.h"

#include "platform/AppIdentity.h"
#include "platform/Console.h"
#include "platform/GErrorText.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {
constexpr int kCallTimeoutMs = 2000;
constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kSessionManagerName = "org.gnome.SessionManager";
constexpr const char* kSessionManagerPath = "/org/gnome/SessionManager";
// GNOME's flag for "the session may not be marked idle".
constexpr uint32_t kInhibitIdle = 8;
constexpr const char* kLoginName = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
}  // namespace

DisplayIdleInhibitor::DisplayIdleInhibitor() = default;

// Closing the descriptor is what ends a logind inhibition; entries of the other routes keep fd at
// -1 and are passed over.
DisplayIdleInhibitor::~DisplayIdleInhibitor() {
    for (const auto& entry : held_) {
        if (entry.second.fd >= 0) close(entry.second.fd);
    }
}

GDBusConnection* DisplayIdleInhibitor::bus(bool system) {
    GObjectRef<GDBusConnection>& connection = system ? system_ : session_;
    // The connection is opened on first use and kept. After a failure the holder stays empty, so
    // the next call tries again. The returned pointer is only lent, and callers hold mutex_.
    if (connection) return connection.get();
    // A missing session bus is said by the ScreenSaver route, which asks first.
    connection =
        adoptRef(g_bus_get_sync(system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, nullptr));
    return connection.get();
}

bool DisplayIdleInhibitor::inhibit(Route route, const std::string& type, const std::string& name,
                                   Held& held, std::string& why) {
    held = Held{};
    held.route = route;
    if (route == Route::ScreenSaver) {
        // An inner id of 0 means the route failed. The reason is set either way, as create() reads
        // it only after a failure.
        held.inner = screenSaver_.create(type, name);
        why = "no answer";
        return held.inner != 0;
    }
    const std::string reason = name + " (" + type + ")";
    GDBusConnection* connection = bus(route == Route::Login);
    if (!connection) {
        why = route == Route::Login ? "no system bus" : "no session bus";
        return false;
    }
    GErrorOut error;
    if (route == Route::Login) {
        GUnixFDList* fds = nullptr;
        // The reply's "h" is an index into the descriptor list that arrives beside it, not a
        // descriptor, so both the reply and the list are needed.
        GVariantRef reply = adoptVariant(g_dbus_connection_call_with_unix_fd_list_sync(
            connection, kLoginName, kLoginPath, kLoginManager, "Inhibit",
            g_variant_new("(ssss)", "idle", app_identity::kApplicationName, reason.c_str(),
                          "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr,
            error.out()));
        // Adopted before the checks so that the list is freed on every return below.
        GObjectRef<GUnixFDList> list = adoptRef(fds);
        if (!reply || !list) {
            why = reply ? "no descriptor in the reply" : gerrorText(error.get());
            return false;
        }
        gint32 index = -1;
        g_variant_get(reply.get(), "(h)", &index);
        // This gives a duplicate that belongs to the caller. It stays open when the list goes, and
        // release() or the destructor has to close it.
        held.fd = g_unix_fd_list_get(list.get(), index, nullptr);
        if (held.fd < 0) {
            why = "no descriptor in the reply";
            return false;
        }
        return true;
    }
    // The expected reply type "(u)" makes a reply of another shape fail the call, so the cookie
    // can be unpacked below without a further check.
    GVariantRef reply = adoptVariant(g_dbus_connection_call_sync(
        connection, kSessionManagerName, kSessionManagerPath, kSessionManagerName, "Inhibit",
        g_variant_new("(susu)", app_identity::kApplicationId, 0u, reason.c_str(), kInhibitIdle),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    if (!reply) {
        why = gerrorText(error.get());
        return false;
    }
    g_variant_get(reply.get(), "(u)", &held.cookie);
    return true;
}

uint32_t DisplayIdleInhibitor::create(const std::string& type, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Route> order = {Route::ScreenSaver, Route::SessionManager, Route::Login};
    // Moves the preferred route to the front and keeps the others in their order: with Login
    // preferred, the order becomes Login, ScreenSaver, SessionManager.
    std::stable_partition(order.begin(), order.end(), [this](Route r) { return r == preferred_; });
    std::string failures;
    for (Route route : order) {
        Held held;
        std::string why;
        if (!inhibit(route, type, name, held, why)) {
            // Indexed by the value of Route, so the names must stay in the order of that enum.
            static const char* const names[] = {kScreenSaverName, kSessionManagerName, kLoginName};
            failures += std::string(failures.empty() ? "" : "; ") + names[static_cast<int>(route)] +
                        ": " + why;
            continue;
        }
        preferred_ = route;
        failureSaid_ = false;
        const uint32_t id = nextId_++;
        // After the largest 32-bit value the counter wraps to 0, which create() returns for
        // failure, so it moves on to 1.
        if (nextId_ == 0) nextId_ = 1;
        held_[id] = held;
        return id;
    }
    if (!failureSaid_) {
        failureSaid_ = true;
        console::warning("keep-awake: no idle inhibitor answered, the display may sleep (" +
                         failures + ")");
    }
    return 0;
}

bool DisplayIdleInhibitor::release(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = held_.find(id);
    // An unknown id counts as released, so releasing twice, or releasing the 0 of a failed
    // create(), succeeds without a bus call.
    if (found == held_.end()) return true;
    const Held& held = found->second;
    if (held.route == Route::Login) {
        close(held.fd);
        held_.erase(found);
        return true;
    }
    if (held.route == Route::ScreenSaver) {
        // On failure the entry stays in held_, so the caller can try again with the same id. The
        // SessionManager route below does the same.
        if (!screenSaver_.release(held.inner)) return false;
        held_.erase(found);
        return true;
    }
    GDBusConnection* connection = bus(false);
    if (!connection) return false;
    GErrorOut error;
    GVariantRef reply = adoptVariant(g_dbus_connection_call_sync(
        connection, kSessionManagerName, kSessionManagerPath, kSessionManagerName, "Uninhibit",
        g_variant_new("(u)", held.cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        error.out()));
    if (!reply) {
        console::warning("keep-awake: releasing the idle inhibitor failed: " +
                         gerrorText(error.get()));
        return false;
    }
    held_.erase(found);
    return true;
}
