// The process-wide holder of the device connection state: the signed-in account, the chosen
// device with its detail record, function list and tokens, the LAN flag, the user's space paths
// and the network status. Every property is read and written whole under the manager's lock, so
// any thread may use it.
#pragma once

#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceDetailInfo.h"
#include "services/ZMDeviceInfo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ZMDeviceManager {
public:
    using json = nlohmann::ordered_json;

    // The one instance, made on first use from any thread.
    static ZMDeviceManager& shareDeviceManager();

    // 0 not yet known, 1 no network, 3 internet reachable.
    int64_t networkStatus() const;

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
};
