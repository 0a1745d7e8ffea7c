// Per-user store of small secrets, addressed by service and account.
//
// Items live in the desktop's Secret Service (libsecret). When no Secret Service answers (no
// session bus, nothing registered on it, a refused or timed-out call), the item is kept instead
// in a JSON file readable by the user alone (mode 0600). Reads look in the Secret Service first
// and then in the file, so an item written to the file while no Secret Service ran is still found
// once one runs. Values are never logged.
//
// Calls are synchronous and may wait for the Secret Service up to the time-out; after a call that
// failed or timed out the instance stops asking the Secret Service, so at most one wait happens. A
// value once read or written is remembered by the instance, so later reads answer at once.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class Keychain {
  public:
    struct Options {
        // The fallback file (created 0600, folders made when missing).
        std::string fallbackFilePath;
        // False: use the file alone, never the Secret Service.
        bool useSecretService = true;
        // Longest wait for one Secret Service call.
        double timeoutSeconds = 5.0;
    };

    // Where the last read or write was answered.
    enum class Store { None, SecretService, File };

    explicit Keychain(Options options);
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // The stored text, or nothing when there is none or no store answers.
    std::optional<std::string> passwordForService(const std::string& service,
                                                  const std::string& account);
    // Stores the text; false when no store took it.
    bool setPassword(const std::string& password, const std::string& service,
                     const std::string& account);
    // Removes the item from both stores; true when neither holds it afterwards.
    bool deletePassword(const std::string& service, const std::string& account);

    Store lastStore() const;

    // True when a session bus can be reached without starting one (DBUS_SESSION_BUS_ADDRESS, or
    // the socket $XDG_RUNTIME_DIR/bus).
    static bool sessionBusAvailable();

  private:
    enum class Lookup { Found, Missing, Failed };
    bool secretServiceUsable() const;
    void noteSecretFailure();
    Lookup secretLookup(const std::string& service, const std::string& account,
                        std::string& out) const;
    bool secretStore(const std::string& password, const std::string& service,
                     const std::string& account) const;
    bool secretClear(const std::string& service, const std::string& account) const;
    std::optional<std::string> fileLookup(const std::string& service,
                                          const std::string& account) const;
    bool fileWrite(const std::string& service, const std::string& account,
                   const std::optional<std::string>& password) const;

    Options options_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> remembered_;
    Store lastStore_ = Store::None;
    bool secretServiceFailed_ = false;
};
