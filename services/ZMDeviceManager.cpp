/*
 * Holds the process-wide state about the account, the chosen device and the network, and turns raw
 * reachability signals into one program-wide notification. A signal from the monitor reaches
 * networkChangedNotification, which reads the status in the background and either announces the
 * change at once or, when the network is gone, schedules a delayed report on the main thread. The
 * stored properties share one mutex, so they can be read and written from different threads. A
 * feature query looks for a key in the device's function list.
 */
#include "services/ZMDeviceManager.h"
#include "services/SharedStateResets.h"

#include "platform/NetworkEnvironment.h"
#include "platform/ThreadCheck.h"
#include "services/KTIPAddressManager.h"
#include "services/KTReachabilityMonitor.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace {

// Seconds between finding the network gone and reporting it; a change notification within that
// time cancels the report, so a short drop goes unreported.
constexpr double kNoneNetworkReportDelay = 3.0;

// The one instance; replaced only by tests (retireSharedDeviceManagerForTesting).
std::atomic<ZMDeviceManager*> gShared{nullptr};
// Serialises making the instance and taking it away; the atomic pointer alone would let two first
// callers each make one.
std::mutex gSharedMutex;

// Instances that tests have retired: they watch and tell nothing any more.
std::mutex gRetiredMutex;
// The set is built on first call, which avoids depending on initialisation order between source
// files. Callers must hold gRetiredMutex while they use the reference.
std::set<const ZMDeviceManager*>& retiredManagers() {
    static std::set<const ZMDeviceManager*> retired;
    return retired;
}

bool isRetired(const ZMDeviceManager* manager) {
    std::lock_guard<std::mutex> lock(gRetiredMutex);
    return retiredManagers().count(manager) > 0;
}

}  // namespace

// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the finished object without locking. Callers that find null queue on the mutex and look again,
// since another may have made the instance meanwhile.
ZMDeviceManager& ZMDeviceManager::shareDeviceManager() {
    // Never destroyed: background work may still read it while the process exits, so the
    // delayed and background work below may hold `this`.
    if (ZMDeviceManager* made = gShared.load(std::memory_order_acquire)) return *made;
    std::lock_guard<std::mutex> lock(gSharedMutex);
    ZMDeviceManager* made = gShared.load(std::memory_order_relaxed);
    if (!made) {
        made = new ZMDeviceManager();
        gShared.store(made, std::memory_order_release);
    }
    return *made;
}

void retireSharedDeviceManagerForTesting() {
    ZMDeviceManager* retired = nullptr;
    {
        std::lock_guard<std::mutex> lock(gSharedMutex);
        // Swapping in null under the creation lock hands the old pointer to exactly one caller;
        // the next shareDeviceManager() then makes a fresh manager.
        retired = gShared.exchange(nullptr, std::memory_order_acq_rel);
    }
    if (!retired) return;
    // Kept alive, as the shared one always is: work already queued may still hold it.
    {
        std::lock_guard<std::mutex> lock(gRetiredMutex);
        // Marked before the watch is torn down, so queued work that runs in between already sees
        // the mark and stays silent.
        retiredManagers().insert(retired);
    }
    retired->removeNotification();
    retired->setInternetHostReach(nullptr);
}

ZMDeviceManager::ZMDeviceManager() : networkEnvironment_(NetworkEnvironment::shared()) {
    // The observer is registered before the monitor exists, so a signal the monitor gives right
    // after it starts is not missed.
    addNotification();
    // The network monitor signals on the context it was made on: the watch is always made on
    // the main thread, also when the first use of the manager comes from another thread.
    if (dispatch::isMainThread()) {
        startNetworkWatch();
    } else {
        // Until this block runs there is no monitor, and acquireNetworkStatus() answers
        // kNoNetwork.
        dispatch::main([this] { startNetworkWatch(); });
    }
}

void ZMDeviceManager::startNetworkWatch() {
    ORVALLE_ASSERT_MAIN_THREAD();
    // A start queued from another thread can run after the manager was retired; without this check
    // it would install a monitor again.
    if (isRetired(this)) return;
    auto monitor = KTReachabilityMonitor::reachabilityToInternet(networkEnvironment_);
    // The name must be the one addNotification() observes, otherwise the monitor's signals never
    // reach this manager.
    if (monitor) monitor->setNotificationName(ZMMacInternetChangedNotificationName);
    setInternetHostReach(std::move(monitor));
}

ZMDeviceManager::~ZMDeviceManager() {
    removeNotification();
}

// ---------------------------------------------------------------------------
// Network watch

std::shared_ptr<KTReachabilityMonitor> ZMDeviceManager::internetHostReach() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return internetHostReach_;
}

void ZMDeviceManager::setInternetHostReach(std::shared_ptr<KTReachabilityMonitor> monitor) {
    std::lock_guard<std::mutex> lock(mutex_);
    internetHostReach_ = std::move(monitor);
}

NetworkStatus ZMDeviceManager::acquireNetworkStatus() const {
    // Works on its own shared pointer, so the monitor stays alive during the query even if it is
    // replaced meanwhile, and mutex_ is not held while it is asked. No monitor counts as no
    // network.
    auto monitor = internetHostReach();
    return monitor && monitor->reachable() ? network_status::kReachable
                                           : network_status::kNoNetwork;
}

void ZMDeviceManager::addNotification() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call keeps the existing registration, so one signal is not handled twice.
    if (internetChangedObserver_) return;
    internetChangedObserver_ = NotificationCenter::defaultCenter().addObserver(
        ZMMacInternetChangedNotificationName,
        [this](const NotificationCenter::Object&) { networkChangedNotification(); });
}

void ZMDeviceManager::removeNotification() {
    std::optional<NotificationCenter::Token> token;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes the token out under the lock, so that repeated or concurrent calls remove the
        // observer once; the destructor can therefore call this after an earlier removal.
        token = std::exchange(internetChangedObserver_, std::nullopt);
    }
    if (token) NotificationCenter::defaultCenter().removeObserver(*token);
}

// Each change cancels the pending report and takes a new generation number. If change 1 finds no
// network but change 2 arrives before its main-thread block runs, that block compares 1 with 2 and
// schedules nothing.
void ZMDeviceManager::networkChangedNotification() {
    noneNetworkReport_.cancel();
    uint64_t generation = ++networkChangeGeneration_;
    dispatch::background([this, generation] {
        const NetworkStatus status = acquireNetworkStatus();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            networkStatus_ = status;
        }
        // Only whether a gateway address was found matters here. Reachable without one, as may
        // happen while an interface is still being configured, posts nothing and schedules no
        // report.
        std::string identity = KTIPAddressManager::getGatewayIPAddress(*networkEnvironment_);
        if (isRetired(this)) {
            // Counted on this early exit too, so a test waiting for the number of decisions does
            // not wait forever.
            ++networkDecisions_;
            return;
        }
        if (status == network_status::kReachable && !identity.empty()) {
            ZMSDKTools::consoleLog("网络变更，有网络");
            NotificationCenter::defaultCenter().post(OVNetworkChangedNotificationKey);
        } else {
            ZMSDKTools::consoleLog("网络切换，无网络");
            if (status == network_status::kNoNetwork) {
                // Scheduling hops to the main thread, where the generation is compared again
                // because time has passed since the status was read.
                dispatch::main([this, generation] {
                    // A later change has already cancelled reports and decides for itself.
                    if (generation != networkChangeGeneration_.load() || isRetired(this)) return;
                    noneNetworkReport_.schedule(kNoneNetworkReportDelay,
                                                [this] { dalayReplyNoneNetworkAction(); });
                });
            }
        }
        // Raised after the posting, but a delayed report may still be outstanding when the count
        // changes.
        ++networkDecisions_;
    });
}

void ZMDeviceManager::dalayReplyNoneNetworkAction() {
    dispatch::background([this] {
        if (isRetired(this)) return;
        // Cleared before the posting, so observers that compare gateways find an empty address
        // instead of the one from the lost network.
        setNowGatewayIp("");
        NotificationCenter::defaultCenter().post(OVNetworkChangedNotificationKey);
    });
}

uint64_t ZMDeviceManager::networkDecisionCountForTesting() const {
    return networkDecisions_.load();
}

// ---------------------------------------------------------------------------
// Properties

#define ORVALLE_LOCKED_PROPERTY(Type, getter, setter, field) \
    Type ZMDeviceManager::getter() const {                   \
        std::lock_guard<std::mutex> lock(mutex_);            \
        return field;                                        \
    }                                                        \
    void ZMDeviceManager::setter(Type value) {               \
        std::lock_guard<std::mutex> lock(mutex_);            \
        field = std::move(value);                            \
    }

NetworkStatus ZMDeviceManager::networkStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return networkStatus_;
}

void ZMDeviceManager::setNetworkStatusForTesting(int64_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    networkStatus_ = static_cast<NetworkStatus>(status);
}

std::string ZMDeviceManager::nowGatewayIp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowGatewayIp_;
}

void ZMDeviceManager::setNowGatewayIp(const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nowGatewayIp_ != value) nowGatewayIp_ = value;
}

// Getters return copies made under the lock. For the shared pointers to const records this gives
// the caller a snapshot that stays valid and unchanged while a setter swaps in another record.
ORVALLE_LOCKED_PROPERTY(std::shared_ptr<const ZMCloudAccountModel>, cloudAccountModel,
                        setCloudAccountModel, cloudAccountModel_)
ORVALLE_LOCKED_PROPERTY(std::shared_ptr<const ZMDeviceInfo>, currentConnectDevice,
                        setCurrentConnectDevice, currentConnectDevice_)
ORVALLE_LOCKED_PROPERTY(std::shared_ptr<const ZMDeviceDetailInfo>, currentConnectDetailDevice,
                        setCurrentConnectDetailDevice, currentConnectDetailDevice_)
ORVALLE_LOCKED_PROPERTY(std::optional<ZMDeviceManager::json>, deviceSupportFunctionsDic,
                        setDeviceSupportFunctionsDic, deviceSupportFunctionsDic_)
ORVALLE_LOCKED_PROPERTY(bool, isLocalAreaDevice, setIsLocalAreaDevice, isLocalAreaDevice_)
ORVALLE_LOCKED_PROPERTY(std::optional<ZMDeviceManager::json>, globalDomain, setGlobalDomain,
                        globalDomain_)

#undef ORVALLE_LOCKED_PROPERTY

#define ORVALLE_TEXT_PROPERTY(getter, setter, field)         \
    std::string ZMDeviceManager::getter() const {            \
        std::lock_guard<std::mutex> lock(mutex_);            \
        return field;                                        \
    }                                                        \
    void ZMDeviceManager::setter(const std::string& value) { \
        std::lock_guard<std::mutex> lock(mutex_);            \
        field = value;                                       \
    }

ORVALLE_TEXT_PROPERTY(refreshToken, setRefreshToken, refreshToken_)
ORVALLE_TEXT_PROPERTY(accessToken, setAccessToken, accessToken_)
ORVALLE_TEXT_PROPERTY(deviceToken, setDeviceToken, deviceToken_)
ORVALLE_TEXT_PROPERTY(mySpacePath, setMySpacePath, mySpacePath_)
ORVALLE_TEXT_PROPERTY(secretSpacePath, setSecretSpacePath, secretSpacePath_)

#undef ORVALLE_TEXT_PROPERTY

bool ZMDeviceManager::hasFeature(const char* key, const json* functions, bool withoutList) const {
    // A list passed in takes precedence over the stored one and needs no lock. Only the key's
    // presence counts: {"transcoder": false} still answers true.
    if (functions) return functions->is_object() && functions->contains(key);
    std::lock_guard<std::mutex> lock(mutex_);
    // With no list stored yet the caller's default decides; a stored value that is not an object
    // answers false instead.
    if (!deviceSupportFunctionsDic_) return withoutList;
    return deviceSupportFunctionsDic_->is_object() && deviceSupportFunctionsDic_->contains(key);
}

bool ZMDeviceManager::supportNewTunnelDomain() const {
    // The one query that assumes support before a list is known; once a list is stored, the key
    // must be in it.
    return hasFeature("new_p2ptun", nullptr, true);
}
bool ZMDeviceManager::supportTranscoder() const {
    return hasFeature("transcoder", nullptr, false);
}
bool ZMDeviceManager::supportNewUploadDownload() const {
    return hasFeature("newUploadMode", nullptr, false);
}
bool ZMDeviceManager::supportStorageTool(const json* functions) const {
    return hasFeature("storage_pool", functions, false);
}
bool ZMDeviceManager::supportNimSpaceList(const json* functions) const {
    return hasFeature("spaceListV2", functions, false);
}
bool ZMDeviceManager::supportFinalLocal(const json* functions) const {
    return hasFeature("supportGlobalMode", functions, false);
}
bool ZMDeviceManager::supportNgWebsocket() const {
    // Has no key of its own: it follows "supportGlobalMode" in the stored list, so changing
    // supportFinalLocal() changes this answer too.
    return supportFinalLocal(nullptr);
}
