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
#include "services/ZMHttpRequest.h"
#include "services/ZMResponseInfo.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the network watch last found. The values are the numbers the status has always had
// (logs and the pages' decisions read them as such), so the enumeration is a plain one that
// still reads as its number.
namespace network_status {
enum NetworkStatus : int64_t {
    kUnknown = 0,    // not yet evaluated
    kNoNetwork = 1,  // the internet is not reachable
    kReachable = 3,  // the internet is reachable
};
}  // namespace network_status
using NetworkStatus = network_status::NetworkStatus;

class KTReachabilityMonitor;
class NetworkEnvironment;
class ZMImage;
class ZMTutkEngine;

class ZMDeviceManager {
  public:
    using json = nlohmann::ordered_json;

    // The one instance, made on first use (the program makes it on the main thread at
    // start-up). Made on another thread, its network watch is still started on the main thread,
    // as soon as the main context runs.
    static ZMDeviceManager& shareDeviceManager();

    NetworkStatus networkStatus() const;

    // --- Network watch ---
    // The internet reachability monitor; nullptr when the system refused to make one (and
    // until the watch started on the main thread).
    std::shared_ptr<KTReachabilityMonitor> internetHostReach() const;
    void setInternetHostReach(std::shared_ptr<KTReachabilityMonitor> monitor);
    // kReachable when the monitor reports the internet reachable, otherwise kNoNetwork (also
    // without a monitor).
    NetworkStatus acquireNetworkStatus() const;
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

    // --- Device and account service requests (ZMDeviceManagerAccount.cpp) ----------------
    // Each completion runs once: on the main thread after an exchange, or at once on the
    // caller's thread when a request is refused without being sent. Failures are written to the
    // HTTP log (masked) and handed on unchanged.

    // The device's service ports ("nginx_port", "filecloud_transfer_port", "ws_server_port").
    void getDevicePortsInfoComplation(std::function<void(const ZMResponseInfo&)> complation);
    // Stores the ports of a ports reply's data where the link needs them: each present port in
    // the tunnel engine (when there is one), and "nginx_port" as the current device's
    // `devicePort`. Ports outside 1..65535 are ignored.
    void storeDevicePortsInfo(const json& data, ZMTutkEngine* tunnelEngine);
    // The latest error-code table for the pages (a signed GET).
    void getLatestErrCodeDetailResponseBlock(
        std::function<void(const ZMResponseInfo&)> responseBlock);
    // Uploads an avatar picture as JPEG of at most 1 MiB; data "avatar" is its address. Refused
    // with -10004 without an access token. A null picture is sent as an upload without data.
    void upDateDeviceAccountIconWithIcon(const ZMImage* icon,
                                         std::function<void(const ZMResponseInfo&)> responseBlock);
    // Updates the account profile; only the given members are sent. Refused with -10004 without
    // an access token.
    void upDateDeviceAccountInfoWithNickName(
        const std::optional<std::string>& nickName, const std::optional<std::string>& iconPath,
        std::function<void(const ZMResponseInfo&)> responseBlock);
    // The device's photo-album setting (data "defaultPath", "saveType").
    void acquirePhotoAlbumSetInfoWithResponseBlock(
        std::function<void(const ZMResponseInfo&)> responseBlock);
    // Registers device folders as photo albums.
    void createPhotoAlbumWithPaths(const std::vector<std::string>& paths,
                                   std::function<void(const ZMResponseInfo&)> responseBlock);
    // Runs `complate` at once, on the calling thread, with an empty dictionary; sends nothing.
    void acquireGlobalDomainWithComplate(const std::function<void(const json&)>& complate);
    // The avatar size limit: 1 MiB.
    static constexpr int64_t kAvatarMaxBytes = 1048576;

    // Tests set the network status directly, by its number.
    void setNetworkStatusForTesting(int64_t status);

    // --- Login chain, disk status and space paths, account bind list ------------------------
    // (ZMDeviceManagerLoginChain.cpp.) Each operation may start on any thread and calls its
    // completion exactly once, on the main context. A request base ("requestPath", "baseUrl",
    // "requestUrl") is the cloud API base or a base naming the device, without a trailing "/".
    using ResponseBlock = ZMHttpRequest::ResponseBlock;

    // The login chain: identity (its failure is tolerated), detail record, function list and,
    // on devices with "supportGlobalMode", the local user. `deviceInfo` is updated in place from
    // the identity reply. On success the record's data is {"detailInfo": the detail reply's data
    // object (read it with detailInfoFromLoginChainData), "func"?, "userInfo"?}.
    void getDeviceDetailInfoWithDeviceInfo(const std::shared_ptr<ZMDeviceInfo>& deviceInfo,
                                           const std::string& requestPath, const std::string& kid,
                                           ResponseBlock complation);
    // The device identity request alone.
    void getConnectDeviceInfoWithRequestUrl(const std::string& requestUrl, const std::string& kid,
                                            ResponseBlock complate);
    // The function list; without a base it asks the device request base.
    void getDeviceFunctionListWithDeviceType(const std::string& deviceType,
                                             const std::string& deviceFwVersion,
                                             const std::optional<std::string>& requestPath,
                                             ResponseBlock responseBlock);
    // The device's local user.
    void getLoginUserInfoWithRequestUrl(const std::string& requestUrl, const std::string& deviceId,
                                        const std::string& kid, ResponseBlock complate);
    // The disk status (skipped for devices with a storage pool) and then the space path. A disk
    // that is not ready ends with -40002. `cloudAccessToken` takes no part.
    void getDeviceStatusWithCloudAccessToken(const std::string& cloudAccessToken,
                                             const std::string& kid, const std::string& deviceId,
                                             bool supportStorageTool, bool supportNimSpaceList,
                                             const std::string& requestPath,
                                             ResponseBlock complation);
    // Finds the user's own space on the device; on success stores mySpacePath and
    // secretSpacePath ("<path>/.efs") and answers code 0 with the path as data.
    void getMySpacePathWithSupportStorageTool(bool supportStorageTool, bool supportNimSpaceList,
                                              const std::string& kid, const std::string& deviceId,
                                              const std::string& baseUrl, ResponseBlock complation);
    // Whether the account has the device bound (first page of at most 100 entries only): data
    // {"allowUser": true, "deviceInfo": entry} or {"allowUser": false}.
    void userDevicesContainCurrentConnectDeviceWithAccesstoken(const std::string& accessToken,
                                                               const std::string& currentDeviceId,
                                                               ResponseBlock complate);
    // The detail record of a successful login chain's data; none without one.
    static std::optional<ZMDeviceDetailInfo> detailInfoFromLoginChainData(
        const ZMResponseInfo::Data& data);
    // --- End of the login chain ---------------------------------------------------------------

  private:
    ZMDeviceManager();
    ~ZMDeviceManager();
    // Makes the reachability monitor of the network watch (main thread).
    void startNetworkWatch();
    bool hasFeature(const char* key, const json* functions, bool withoutList) const;

    mutable std::mutex mutex_;
    NetworkStatus networkStatus_ = network_status::kUnknown;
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
