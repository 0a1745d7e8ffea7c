// Watches whether the internet is reachable and which network the computer is on. Each
// evaluation that sees new flags or a new network identity (and the first one) posts the
// monitor's notification on the main thread.
#pragma once

#include "platform/NetworkEnvironment.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class KTReachabilityMonitor : public std::enable_shared_from_this<KTReachabilityMonitor> {
  public:
    // A monitor of the internet (0.0.0.0) in the shared network environment, or nullptr when the
    // environment refuses. The first evaluation is queued on the main context.
    static std::shared_ptr<KTReachabilityMonitor> reachabilityToInternet();
    static std::shared_ptr<KTReachabilityMonitor> reachabilityToInternet(
        std::shared_ptr<NetworkEnvironment> environment);

    ~KTReachabilityMonitor();
    KTReachabilityMonitor(const KTReachabilityMonitor&) = delete;
    KTReachabilityMonitor& operator=(const KTReachabilityMonitor&) = delete;

    bool reachable() const;
    void setReachable(bool value);
    uint32_t flags() const;
    void setFlags(uint32_t value);
    bool initialized() const;
    void setInitialized(bool value);
    // The network identity seen at the last evaluation; "" before the first.
    std::string ipAddress() const;
    void setIpAddress(const std::string& value);
    std::string notificationName() const;
    void setNotificationName(const std::string& value);

    // Reachable, and either no connection is required or one comes up by itself (on traffic or
    // on demand) without the user's intervention.
    static bool isReachableWithFlags(uint32_t flags);

    // One evaluation with new flags, under the monitor's lock; then, with the lock released,
    // posts the notification when the flags or the network identity changed, or on the first
    // evaluation.
    void onReachabilityFlagsChanged(uint32_t flags);

  private:
    explicit KTReachabilityMonitor(std::shared_ptr<NetworkEnvironment> environment);

    // Records an evaluation's result; the notification name to post, "" for none.
    std::string recordFlagsLocked(uint32_t flags);

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<NetworkEnvironment> environment_;
    std::unique_ptr<NetworkEnvironment::Watch> watch_;
    uint32_t flags_ = 0;
    bool reachable_ = false;
    bool initialized_ = false;
    std::optional<std::string> ipAddress_;
    std::string notificationName_;
};
