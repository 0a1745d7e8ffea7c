// The process-wide holder of the device connection state: the signed-in account, the chosen
// device with its detail record, function list and tokens, the LAN flag, the user's space paths
// and the network status. Every property is read and written whole under the manager's lock, so
// any thread may use it.
//
// Its creation starts the network watch: the internet reachability monitor posts
// ZMMacInternetChangedNotificationName on the main thread, and the manager decides from a
// background thread whether to tell the rest of the program (OVNetworkChangedNotificationKey).
// Tests install a fake NetworkEnvironment::setShared() before the first shareDeviceManager().
#pragma once

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceDetailInfo.h"
#include "services/ZMDeviceInfo.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class KTReachabilityMonitor;
class NetworkEnvironment;

class ZMDeviceManager {
public:
    using json = nlohmann::ordered_json;

    // The one instance, made on first use from any thread.
    static ZMDeviceManager& shareDeviceManager();

    // 0 not yet known, 1 no network, 3 internet reachable.
    int64_t networkStatus() const;

    // --- Network watch ---
    // The internet reachability monitor; nullptr when the system refused to make one.
    std::shared_ptr<KTReachabilityMonitor> internetHostReach() const;
    void setInternetHostReach(std::shared_ptr<KTReachabilityMonitor> monitor);
    // 3 when the monitor reports the internet reachable, otherwise 1 (also without a monitor).
    int64_t acquireNetworkStatus() const;
    // Registers (once) and unregisters networkChangedNotification() for
    // ZMMacInternetChangedNotificationName from any sender.
    void addNotification();
    void removeNotification();
    // A network change, on the posting (main) thread: cancels a pending no-network report and
    // decides on a high-priority background thread what to tell the program.
    void networkChangedNotification();
    // The no-network report, 3 s after a loss that did not come back.
    void dalayReplyNoneNetworkAction();
    // Network-change decisions finished so far, so tests can tell that one ran to its end
    // without posting anything.
    uint64_t networkDecisionCountForTesting() const;

    std::string nowGatewayIp() const;
    void setNowGatewayIp(const std::string& value);

    std::shared_ptr<const ZMCloudAccountModel> cloudAccountModel() const;
    void setCloudAccountModel(std::shared_ptr<const ZMCloudAccountModel> model);
    std::shared_ptr<const ZMDeviceInfo> currentConnectDevice() const;
    void setCurrentConnectDevice(std::shared_ptr<const ZMDeviceInfo> device);
    std::shared_ptr<const ZMDeviceDetailInfo> currentConnectDetailDevice() const;
    void setCurrentConnectDetailDevice(std::shared_ptr<const ZMDeviceDetailInfo> detail);
    // The function list: the object under "func" of the function-list reply; only keys count.
    std::optional<json> deviceSupportFunctionsDic() const;
    void setDeviceSupportFunctionsDic(std::optional<json> functions);

    std::string refreshToken() const;
    void setRefreshToken(const std::string& value);
    std::string accessToken() const;
    void setAccessToken(const std::string& value);
    // "" when none is set.
    std::string deviceToken() const;
    void setDeviceToken(const std::string& value);
    bool isLocalAreaDevice() const;
    void setIsLocalAreaDevice(bool value);
    std::string mySpacePath() const;
    void setMySpacePath(const std::string& value);
    std::string secretSpacePath() const;
    void setSecretSpacePath(const std::string& value);
    std::optional<json> globalDomain() const;
    void setGlobalDomain(std::optional<json> value);

    // Feature flags: on when the key is present in the given dictionary, else in the stored
    // function list. Without a stored list only "new_p2ptun" is on.
    bool supportNewTunnelDomain() const;
    bool supportTranscoder() const;
    bool supportNewUploadDownload() const;
    bool supportStorageTool(const json* functions = nullptr) const;
    bool supportNimSpaceList(const json* functions = nullptr) const;
    bool supportFinalLocal(const json* functions = nullptr) const;
    bool supportNgWebsocket() const;

    // Tests set the network status directly.
    void setNetworkStatusForTesting(int64_t status);

private:
    ZMDeviceManager();
    ~ZMDeviceManager();
    bool hasFeature(const char* key, const json* functions, bool withoutList) const;

    mutable std::mutex mutex_;
    int64_t networkStatus_ = 0;
    std::string nowGatewayIp_;
    std::shared_ptr<const ZMCloudAccountModel> cloudAccountModel_;
    std::shared_ptr<const ZMDeviceInfo> currentConnectDevice_;
    std::shared_ptr<const ZMDeviceDetailInfo> currentConnectDetailDevice_;
    std::optional<json> deviceSupportFunctionsDic_;
    std::string refreshToken_;
    std::string accessToken_;
    std::string deviceToken_;
    bool isLocalAreaDevice_ = false;
    std::string mySpacePath_;
    std::string secretSpacePath_;
    std::optional<json> globalDomain_;

    std::shared_ptr<NetworkEnvironment> networkEnvironment_;
    std::shared_ptr<KTReachabilityMonitor> internetHostReach_;
    std::optional<NotificationCenter::Token> internetChangedObserver_;
    // The pending no-network report; scheduled and cancelled on the main context.
    dispatch::DelayedCallSlot noneNetworkReport_;
    // Counts network changes (main thread), so a decision overtaken by a later change does not
    // schedule a report after that change's cancel.
    std::atomic<uint64_t> networkChangeGeneration_{0};
    std::atomic<uint64_t> networkDecisions_{0};
};
