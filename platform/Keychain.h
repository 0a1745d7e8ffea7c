// Per-user store of small secrets, addressed by service and account.
//
// Items live in the desktop's Secret Service (libsecret). When no Secret Service answers (no
// session bus, nothing registered on it, a refused or timed-out call), the item is kept instead
// in a JSON file readable by the user alone (mode 0600). Reads look in the Secret Service first
// and then in the file, so an item written to the file while no Secret Service ran is still found
// once one runs. Values are never logged.
//
// The work runs on the keychain's own thread, one operation at a time in the order asked, with
// libsecret's asynchronous calls (each cancelled after the time-out). The asynchronous forms
// answer on the main context and never block their caller: the main thread uses them. The
// waiting forms are for other threads, or for items already remembered: after a call that failed
// or timed out the instance stops asking the Secret Service, and a value once read or written is
// remembered, so later reads answer at once on any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class ContextThread;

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

    using ValueCompletion = std::function<void(const std::optional<std::string>& value)>;
    using DoneCompletion = std::function<void(bool ok)>;

    explicit Keychain(Options options);
    // Finishes the operations already asked for, then stops the keychain's thread.
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // --- Asynchronous: the completion runs later on the main context, never inside the call.
    void passwordForService(const std::string& service, const std::string& account,
                            ValueCompletion completion);
    void setPassword(const std::string& password, const std::string& service,
                     const std::string& account, DoneCompletion completion);
    void deletePassword(const std::string& service, const std::string& account,
                        DoneCompletion completion);

    // --- Waiting: answer on the calling thread. A remembered value answers at once; anything
    // else waits for the keychain's thread (up to the time-out for the Secret Service).
    // The stored text, or nothing when there is none or no store answers.
    std::optional<std::string> passwordForService(const std::string& service,
                                                  const std::string& account);
    // Stores the text; false when no store took it.
    [[nodiscard]] bool setPassword(const std::string& password, const std::string& service,
                                   const std::string& account);
    // Removes the item from both stores; true when neither holds it afterwards.
    [[nodiscard]] bool deletePassword(const std::string& service, const std::string& account);

    // The remembered value of an item, without asking any store.
    std::optional<std::string> rememberedPassword(const std::string& service,
                                                  const std::string& account) const;

    Store lastStore() const;

    // True when a session bus can be reached without starting one (DBUS_SESSION_BUS_ADDRESS, or
    // the socket $XDG_RUNTIME_DIR/bus).
    static bool sessionBusAvailable();

  private:
    struct Operation;
    class Worker;
    using Key = std::pair<std::string, std::string>;

    // Runs `operation` on the keychain's thread after those asked before it.
    void enqueue(std::shared_ptr<Operation> operation);

    Options options_;
    mutable std::mutex mutex_;
    std::map<Key, std::string> remembered_;
    Store lastStore_ = Store::None;
    bool secretServiceFailed_ = false;
    std::unique_ptr<Worker> worker_;
};
