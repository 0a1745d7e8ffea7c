/*
 * Makes synchronous D-Bus calls to inhibit the screen saver, and passes logind's sleep signal on
 * to a callback. create() stores the cookie from the service's reply under an id of its own, and
 * release() looks it up by that id to undo the call. One mutex covers the lazily opened session
 * connection, the id counter and the cookie table. The sleep part shares none of this: it has its
 * own system bus connection and a heap-allocated handler that the subscription points to.
 */
#include "platform/PowerAssertions.h"

#include "platform/AppIdentity.h"
#include "platform/Console.h"
#include "platform/GErrorText.h"

#include <gio/gio.h>

#include <cstdio>

namespace {
// Bounds each Inhibit and UnInhibit call, in milliseconds. The mutex is held during the wait, so
// another create() or release() can be held up as long.
constexpr int kCallTimeoutMs = 2000;
constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor() = default;

ScreenSaverInhibitor::~ScreenSaverInhibitor() = default;

// The caller must hold mutex_. A failed attempt is not remembered, so the next call tries the bus
// again; only the warning is limited to once.
GDBusConnection* ScreenSaverInhibitor::connection() {
    if (connection_) return connection_.get();
    GErrorOut error;
    connection_ = adoptRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!connection_ && !busMissingLogged_) {
        busMissingLogged_ = true;
        console::warning("keep-awake: no session bus, the display may sleep: " +
                         gerrorText(error.get()));
    }
    return connection_.get();
}

uint32_t ScreenSaverInhibitor::create(const std::string& type, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    GDBusConnection* bus = connection();
    if (!bus) return 0;
    GErrorOut error;
    GVariantRef reply = adoptVariant(g_dbus_connection_call_sync(
        bus, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "Inhibit",
        g_variant_new("(ss)", app_identity::kApplicationName, (name + " (" + type + ")").c_str()),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    if (!reply) {
        // A debug line: the caller tries the other inhibitors and says a failure once.
        console::writeLine("keep-awake: ScreenSaver Inhibit failed: " + gerrorText(error.get()));
        return 0;
    }
    uint32_t cookie = 0;
    g_variant_get(reply.get(), "(u)", &cookie);
    // Counting ids here, apart from the service's cookies, keeps 0 free to mean failure: after
    // 4294967295 the counter wraps to 0 and is moved on to 1.
    const uint32_t id = nextId_++;
    if (nextId_ == 0) nextId_ = 1;
    cookies_[id] = cookie;
    return id;
}

bool ScreenSaverInhibitor::release(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = cookies_.find(id);
    // An id that is unknown or already released counts as done, without a bus call.
    if (found == cookies_.end()) return true;
    GDBusConnection* bus = connection();
    if (!bus) return false;
    GErrorOut error;
    GVariantRef reply = adoptVariant(
        g_dbus_connection_call_sync(bus, kScreenSaverName, kScreenSaverPath, kScreenSaverName,
                                    "UnInhibit", g_variant_new("(u)", found->second), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    if (!reply) {
        console::warning("keep-awake: UnInhibit failed: " + gerrorText(error.get()));
        return false;
    }
    // Erased only once the service has replied: a failed call keeps the cookie for another try.
    cookies_.erase(found);
    return true;
}

// --- Sleep notices ------------------------------------------------------------------------------

struct SleepNoticeWatcher::Handler {
    std::function<void(bool)> notice;
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
        // g_variant_get needs a value that matches its format string, so a signal with other
        // parameters is dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean sleeping = FALSE;
        g_variant_get(parameters, "(b)", &sleeping);
        static_cast<Handler*>(data)->notice(sleeping != FALSE);
    }
};

SleepNoticeWatcher::SleepNoticeWatcher(std::function<void(bool)> notice)
    : handler_(std::make_unique<Handler>()) {
    handler_->notice = std::move(notice);
    GErrorOut error;
    connection_ = adoptRef(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
    if (!connection_) {
        console::warning("keep-awake: no system bus, no sleep notices: " + gerrorText(error.get()));
        return;
    }
    // Signals are delivered on the thread-default context of this call: the main context.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager",
        "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Handler::onSignal, handler_.get(), nullptr);
}

SleepNoticeWatcher::~SleepNoticeWatcher() {
    // This runs before the members are destroyed, so the subscription is removed before the
    // handler it points to is freed.
    if (connection_ && subscription_)
        g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
}
