#include "services/ZMDeviceManager.h"

ZMDeviceManager& ZMDeviceManager::shareDeviceManager() {
    // Never destroyed: background work may still read it while the process exits.
    static ZMDeviceManager* instance = new ZMDeviceManager();
    return *instance;
}

ZMDeviceManager::ZMDeviceManager() = default;

#define ORVALLE_LOCKED_PROPERTY(Type, getter, setter, field)   \
    Type ZMDeviceManager::getter() const {                     \
        std::lock_guard<std::mutex> lock(mutex_);              \
        return field;                                          \
    }                                                          \
    void ZMDeviceManager::setter(Type value) {                 \
        std::lock_guard<std::mutex> lock(mutex_);              \
        field = std::move(value);                              \
    }

int64_t ZMDeviceManager::networkStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return networkStatus_;
}

void ZMDeviceManager::setNetworkStatusForTesting(int64_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    networkStatus_ = status;
}

std::string ZMDeviceManager::nowGatewayIp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowGatewayIp_;
}

void ZMDeviceManager::setNowGatewayIp(const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nowGatewayIp_ != value) nowGatewayIp_ = value;
}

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

#define ORVALLE_TEXT_PROPERTY(getter, setter, field)                  \
    std::string ZMDeviceManager::getter() const {                     \
        std::lock_guard<std::mutex> lock(mutex_);                     \
        return field;                                                 \
    }                                                                 \
    void ZMDeviceManager::setter(const std::string& value) {          \
        std::lock_guard<std::mutex> lock(mutex_);                     \
        field = value;                                                \
    }

ORVALLE_TEXT_PROPERTY(refreshToken, setRefreshToken, refreshToken_)
ORVALLE_TEXT_PROPERTY(accessToken, setAccessToken, accessToken_)
ORVALLE_TEXT_PROPERTY(deviceToken, setDeviceToken, deviceToken_)
ORVALLE_TEXT_PROPERTY(mySpacePath, setMySpacePath, mySpacePath_)
ORVALLE_TEXT_PROPERTY(secretSpacePath, setSecretSpacePath, secretSpacePath_)

#undef ORVALLE_TEXT_PROPERTY

bool ZMDeviceManager::hasFeature(const char* key, const json* functions, bool withoutList) const {
    if (functions) return functions->is_object() && functions->contains(key);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deviceSupportFunctionsDic_) return withoutList;
    return deviceSupportFunctionsDic_->is_object() && deviceSupportFunctionsDic_->contains(key);
}

bool ZMDeviceManager::supportNewTunnelDomain() const { return hasFeature("new_p2ptun", nullptr, true); }
bool ZMDeviceManager::supportTranscoder() const { return hasFeature("transcoder", nullptr, false); }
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
bool ZMDeviceManager::supportNgWebsocket() const { return supportFinalLocal(nullptr); }
