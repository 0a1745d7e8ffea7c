// Keeping the display awake: the session's idle inhibitor (org.freedesktop.ScreenSaver over the
// session bus) behind a small interface, and logind's sleep notices (PrepareForSleep over the
// system bus). A missing bus is logged once and tolerated: nothing is inhibited, no notice comes.
#pragma once

#include "platform/GObjectRef.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

class PowerAssertionBackend {
  public:
    virtual ~PowerAssertionBackend() = default;
    // Takes an assertion of `type` named `name`: its id (never 0), or 0 when it was not taken.
    // May block briefly: call it off the main thread.
    virtual uint32_t create(const std::string& type, const std::string& name) = 0;
    // Releases the assertion `id`; false when it could not be released (the caller may retry).
    virtual bool release(uint32_t id) = 0;
};

// Inhibit/UnInhibit on org.freedesktop.ScreenSaver of the session bus.
class ScreenSaverInhibitor final : public PowerAssertionBackend {
  public:
    ScreenSaverInhibitor();
    ~ScreenSaverInhibitor() override;
    uint32_t create(const std::string& type, const std::string& name) override;
    bool release(uint32_t id) override;

  private:
    GDBusConnection* connection();
    std::mutex mutex_;
    GObjectRef<GDBusConnection> connection_;
    bool busMissingLogged_ = false;
    uint32_t nextId_ = 1;
    std::map<uint32_t, uint32_t> cookies_;  // our id -> the inhibitor's cookie
};

// logind's PrepareForSleep signal: `sleeping(true)` before the computer sleeps, `sleeping(false)`
// after it woke. Callbacks run on the main context. Subscribes on construction, unsubscribes on
// destruction; without a system bus it logs once and stays silent.
class SleepNoticeWatcher {
  public:
    explicit SleepNoticeWatcher(std::function<void(bool sleeping)> notice);
    ~SleepNoticeWatcher();
    SleepNoticeWatcher(const SleepNoticeWatcher&) = delete;
    SleepNoticeWatcher& operator=(const SleepNoticeWatcher&) = delete;
    bool isSubscribed() const { return subscription_ != 0; }

  private:
    struct Handler;
    std::unique_ptr<Handler> handler_;
    GObjectRef<GDBusConnection> connection_;
    unsigned subscription_ = 0;
};
