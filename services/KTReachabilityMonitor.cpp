/*
 * Keeps the last known reachability flags and network identity, and announces when either changes.
 * The factory starts a watch and queues one evaluation with the current flags; both routes end in
 * onReachabilityFlagsChanged, which records the result under the mutex and posts after releasing
 * it. The accessors take the same mutex, so they can be called from other threads.
 */
#include "services/KTReachabilityMonitor.h"

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "services/KTIPAddressManager.h"
#include "services/ZMSDKTools.h"

namespace {

const char* trueFalse(bool value) {
    return value ? "true" : "false";
}

}  // namespace

KTReachabilityMonitor::KTReachabilityMonitor(std::shared_ptr<NetworkEnvironment> environment)
    : environment_(std::move(environment)) {}

KTReachabilityMonitor::~KTReachabilityMonitor() = default;

std::shared_ptr<KTReachabilityMonitor> KTReachabilityMonitor::reachabilityToInternet() {
    return reachabilityToInternet(NetworkEnvironment::shared());
}

std::shared_ptr<KTReachabilityMonitor> KTReachabilityMonitor::reachabilityToInternet(
    std::shared_ptr<NetworkEnvironment> environment) {
    if (!environment) {
        ZMSDKTools::consoleLog(
            "reachabilityToInternet: error: the destination 0.0.0.0 could not be resolved");
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it. This is the one lasting owner
    // until the function returns; each nullptr return below therefore drops the monitor together
    // with its watch.
    std::shared_ptr<KTReachabilityMonitor> monitor(new KTReachabilityMonitor(environment));
    // The watch carries the monitor weakly: it never keeps the monitor alive.
    std::weak_ptr<KTReachabilityMonitor> weak = monitor;
    auto watch = environment->watchFlags([weak](uint32_t flags) {
        if (auto strong = weak.lock()) strong->onReachabilityFlagsChanged(flags);
    });
    if (!watch) {
        ZMSDKTools::consoleLog("reachabilityToInternet: error: watchFlags was refused");
        return nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(monitor->mutex_);
        monitor->watch_ = std::move(watch);
    }
    std::optional<uint32_t> flags = environment->currentFlags();
    if (!flags) {
        ZMSDKTools::consoleLog("reachabilityToInternet: error: currentFlags was refused");
        return nullptr;
    }
    // A caller on the main thread gets the monitor back before this runs and can set
    // notificationName first. With the name still empty, the evaluation is recorded but nothing is
    // posted. If the caller has dropped the monitor by then, nothing happens.
    dispatch::main([weak, value = *flags] {
        if (auto strong = weak.lock()) strong->onReachabilityFlagsChanged(value);
    });
    return monitor;
}

// Each generated setter writes its field and nothing more: reachable is not recomputed and no
// notification goes out. The values still count in the next evaluation; setInitialized(false), for
// instance, makes it report even if nothing changed. Separate getter calls lock separately, so
// together they are not one consistent snapshot.
#define KT_MONITOR_PROPERTY(Type, ParamType, getter, setter, field) \
    Type KTReachabilityMonitor::getter() const {                    \
        std::lock_guard<std::recursive_mutex> lock(mutex_);         \
        return field;                                               \
    }                                                               \
    void KTReachabilityMonitor::setter(ParamType value) {           \
        std::lock_guard<std::recursive_mutex> lock(mutex_);         \
        field = value;                                              \
    }

KT_MONITOR_PROPERTY(bool, bool, reachable, setReachable, reachable_)
KT_MONITOR_PROPERTY(uint32_t, uint32_t, flags, setFlags, flags_)
KT_MONITOR_PROPERTY(bool, bool, initialized, setInitialized, initialized_)
KT_MONITOR_PROPERTY(std::string, const std::string&, notificationName, setNotificationName,
                    notificationName_)

#undef KT_MONITOR_PROPERTY

std::string KTReachabilityMonitor::ipAddress() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ipAddress_.value_or("");
}

void KTReachabilityMonitor::setIpAddress(const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Setting "" is not the same as never having set it: a stored "" equals the identity of a
    // failed lookup, whereas an absent value matches nothing.
    ipAddress_ = value;
}

bool KTReachabilityMonitor::isReachableWithFlags(uint32_t flags) {
    using namespace reachability_flag;
    if (!(flags & kReachable)) return false;
    if (!(flags & kConnectionRequired)) return true;
    // With kReachable and kConnectionRequired set the answer is false; adding kConnectionOnDemand
    // makes it true, and adding kInterventionRequired as well makes it false again.
    return !(flags & kInterventionRequired) &&
           (flags & (kConnectionOnTraffic | kConnectionOnDemand)) != 0;
}

void KTReachabilityMonitor::onReachabilityFlagsChanged(uint32_t flags) {
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        name = recordFlagsLocked(flags);
    }
    // Observers run synchronously; they may read this monitor from other threads while they
    // do, so they are told without the lock held.
    if (!name.empty()) NotificationCenter::defaultCenter().post(name);
}

// The caller must hold mutex_. The network lookup runs under that lock too, so getters on other
// threads wait for it.
std::string KTReachabilityMonitor::recordFlagsLocked(uint32_t flags) {
    bool wasInitialized = initialized_;
    std::string identity = KTIPAddressManager::getGatewayIPAddress(*environment_);
    // Compared before the next line overwrites the old identity. An absent value counts as
    // different, so the first lookup is a change even when it yields "".
    bool sameIdentity = ipAddress_ && *ipAddress_ == identity;
    ipAddress_ = identity;
    bool flagsChanged = flags != flags_;
    ZMSDKTools::consoleLog(std::string("onReachabilityFlagsChanged____\n(flags != flags)__") +
                           trueFalse(flagsChanged) + "\n(!wasInitialized)___" +
                           trueFalse(!wasInitialized) + "___(!ipAddressIsSame)___" +
                           trueFalse(!sameIdentity));
    if (sameIdentity && wasInitialized && !flagsChanged) return {};
    flags_ = flags;
    reachable_ = isReachableWithFlags(flags);
    initialized_ = true;
    return notificationName_;
}
