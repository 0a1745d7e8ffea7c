#include "platform/Keychain.h"

#include "platform/AtomicFile.h"
#include "platform/BoundedJson.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using json = nlohmann::ordered_json;

// The fallback file holds a few short items; anything larger is not one of ours.
constexpr int64_t kMaxFallbackFileBytes = 1024 * 1024;

const SecretSchema* schema() {
    static const SecretSchema value = {"com.orvalle.desktop.Password",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Cancels a Secret Service call that has not finished within the time-out.
class Watchdog {
  public:
    explicit Watchdog(double seconds)
        : cancellable_(g_cancellable_new()), thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return done_; })) {
                  g_cancellable_cancel(cancellable_.get());
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    GCancellable* cancellable() const { return G_CANCELLABLE(cancellable_.get()); }

  private:
    std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

void logFailure(const char* what, const GError* error) {
    // Only the failure is logged, never an item's value.
    std::fprintf(stderr, "keychain: %s failed: %s\n", what, error ? error->message : "unknown");
}

}  // namespace

Keychain::Keychain(Options options) : options_(std::move(options)) {}

bool Keychain::sessionBusAvailable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !runtime[0]) return false;
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool Keychain::secretServiceUsable() const {
    return options_.useSecretService && !secretServiceFailed_ && sessionBusAvailable();
}

void Keychain::noteSecretFailure() {
    secretServiceFailed_ = true;
}

Keychain::Lookup Keychain::secretLookup(const std::string& service, const std::string& account,
                                        std::string& out) const {
    Watchdog watchdog(options_.timeoutSeconds);
    GError* raw = nullptr;
    gchar* value =
        secret_password_lookup_sync(schema(), watchdog.cancellable(), &raw, "service",
                                    service.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) {
        logFailure("Secret Service lookup", error.get());
        return Lookup::Failed;
    }
    if (!value) return Lookup::Missing;
    out = value;
    secret_password_free(value);
    return Lookup::Found;
}

bool Keychain::secretStore(const std::string& password, const std::string& service,
                           const std::string& account) const {
    Watchdog watchdog(options_.timeoutSeconds);
    GError* raw = nullptr;
    std::string label = service + " (" + account + ")";
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   password.c_str(), watchdog.cancellable(), &raw, "service",
                                   service.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!stored || error) {
        logFailure("Secret Service store", error.get());
        return false;
    }
    return true;
}

bool Keychain::secretClear(const std::string& service, const std::string& account) const {
    Watchdog watchdog(options_.timeoutSeconds);
    GError* raw = nullptr;
    secret_password_clear_sync(schema(), watchdog.cancellable(), &raw, "service", service.c_str(),
                               "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) {
        logFailure("Secret Service removal", error.get());
        return false;
    }
    return true;
}

std::optional<std::string> Keychain::fileLookup(const std::string& service,
                                                const std::string& account) const {
    auto text = atomic_file::readTextBounded(options_.fallbackFilePath, kMaxFallbackFileBytes);
    if (!text) return std::nullopt;
    json items = bounded_json::parse<json>(*text);
    if (!items.is_object()) return std::nullopt;
    auto byService = items.find(service);
    if (byService == items.end() || !byService->is_object()) return std::nullopt;
    auto value = byService->find(account);
    if (value == byService->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool Keychain::fileWrite(const std::string& service, const std::string& account,
                         const std::optional<std::string>& password) const {
    json items = json::object();
    // A file that cannot be read or parsed (also one too large to be ours) is replaced.
    if (auto text =
            atomic_file::readTextBounded(options_.fallbackFilePath, kMaxFallbackFileBytes)) {
        json parsed = bounded_json::parse<json>(*text);
        if (parsed.is_object()) items = std::move(parsed);
    }
    if (!items.contains(service) || !items[service].is_object()) {
        if (!password) return true;
        items[service] = json::object();
    }
    if (password) {
        items[service][account] = *password;
    } else {
        if (!items[service].contains(account)) return true;
        items[service].erase(account);
        if (items[service].empty()) items.erase(service);
    }
    std::string text = items.dump(2, ' ', false, json::error_handler_t::replace);
    return atomic_file::write(options_.fallbackFilePath, text + "\n", 0600);
}

std::optional<std::string> Keychain::passwordForService(const std::string& service,
                                                        const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(service, account);
    if (auto it = remembered_.find(key); it != remembered_.end()) return it->second;

    if (secretServiceUsable()) {
        std::string value;
        Lookup lookup = secretLookup(service, account, value);
        if (lookup == Lookup::Found) {
            lastStore_ = Store::SecretService;
            remembered_[key] = value;
            return value;
        }
        if (lookup == Lookup::Failed) noteSecretFailure();
    }
    if (auto value = fileLookup(service, account)) {
        lastStore_ = Store::File;
        remembered_[key] = *value;
        return value;
    }
    lastStore_ = Store::None;
    return std::nullopt;
}

bool Keychain::setPassword(const std::string& password, const std::string& service,
                           const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(service, account);
    bool stored = false;
    if (secretServiceUsable()) {
        stored = secretStore(password, service, account);
        if (!stored) noteSecretFailure();
    }
    if (stored) {
        // An older copy in the file would otherwise be found after the Secret Service goes away.
        fileWrite(service, account, std::nullopt);
        lastStore_ = Store::SecretService;
        remembered_[key] = password;
        return true;
    }
    if (fileWrite(service, account, password)) {
        lastStore_ = Store::File;
        remembered_[key] = password;
        return true;
    }
    lastStore_ = Store::None;
    return false;
}

bool Keychain::deletePassword(const std::string& service, const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    remembered_.erase(std::make_pair(service, account));
    bool cleared = true;
    if (secretServiceUsable()) {
        cleared = secretClear(service, account);
        if (!cleared) noteSecretFailure();
    }
    return fileWrite(service, account, std::nullopt) && cleared;
}

Keychain::Store Keychain::lastStore() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastStore_;
}
