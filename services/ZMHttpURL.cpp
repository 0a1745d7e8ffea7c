// Endpoint table: cloud bases per environment, the device request base and page routes.
#include "services/ZMHttpURL.h"

#include "platform/BuildSettings.h"
#include "services/SharedStateResets.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMSDKTools.h"

#include <mutex>

namespace {

// The environment is asked for on each call and not kept here, so the bases below follow whatever
// getEnvironment() returns at that moment.
bool isProduction() {
    return ZMSDKTools::getEnvironment() == ZMSDKTools::kProductionEnvironment;
}

// One lock for what the endpoint table logs, so concurrent callers write one entry per change.
std::mutex& logStateMutex() {
    static std::mutex m;
    return m;
}
// Guarded by logStateMutex(), like the text below. It stays set when the environment changes, so a
// later cloud base is returned but not logged.
bool gCloudBaseLogged = false;
std::string gLastLoggedDeviceBase;

}  // namespace

void forgetLoggedRequestBasesForTesting() {
    std::lock_guard<std::mutex> lock(logStateMutex());
    gCloudBaseLogged = false;
    gLastLoggedDeviceBase.clear();
}

std::string ZMHttpURL::appCloudImageDomain() {
    const BuildSettings& s = BuildSettings::shared();
    return isProduction() ? s.cloudImageBaseProduction : s.cloudImageBaseTest;
}

// Any type but 0 returns before the log state is touched, so it does not use up the one log entry.
std::string ZMHttpURL::appCloudRequestDomain(int64_t domainType) {
    if (domainType != 0) return {};
    const BuildSettings& s = BuildSettings::shared();
    std::string base = isProduction() ? s.cloudApiBaseProduction : s.cloudApiBaseTest;
    // The lock covers both the test of the flag and the write, so two first callers cannot both
    // log. It is not recursive: what runs under it must not call back into the functions here that
    // take it.
    std::lock_guard<std::mutex> lock(logStateMutex());
    if (!gCloudBaseLogged) {
        gCloudBaseLogged = true;
        ZMSDKTools::writeHttpResponseToDownloadDir("云端请求域名:" + base + "\n");
    }
    return base;
}

std::string ZMHttpURL::appDeviceRequestDomain() {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    std::string base;
    if (!manager.supportFinalLocal()) {
        // This call takes and releases the log lock itself, so it has to come before the lock
        // further down; under that lock it would deadlock.
        base = appCloudRequestDomain(0);
    } else {
        auto device = manager.currentConnectDevice();
        ZMDeviceInfo none;
        const ZMDeviceInfo& info = device ? *device : none;
        bool direct = info.connectType == 0 || (manager.isLocalAreaDevice() &&
                                                !info.deviceIp.empty() && !info.devicePort.empty());
        base = direct ? "http://" + info.deviceIp + ":" + info.devicePort
                      : "https://" + info.remoteDomain;
    }
    std::lock_guard<std::mutex> lock(logStateMutex());
    // Compared with the last base alone, so a change from A to B and back to A writes three
    // entries, while repeated calls for A write one.
    if (base != gLastLoggedDeviceBase) {
        gLastLoggedDeviceBase = base;
        ZMSDKTools::writeHttpResponseToDownloadDir("设备请求域名:" + base + "\n");
    }
    return base;
}

std::string ZMHttpURL::webRelatePathFromType(uint64_t type, bool useLocalWeb) {
    static const char* kRoutes[] = {"",
                                    "/#/desktop",
                                    "/#/image-preview/index",
                                    "/#/updateApp",
                                    "/#/login-feedback",
                                    "/#/realtime-monitor",
                                    "/#/login-guide",
                                    "/#/web-login"};
    // The bound follows the table: type 7 is the last route and type 8 gives "". Type 2 gives
    // "/rozo/index.html/#/image-preview/index" locally and "/rozo/#/image-preview/index" remotely.
    if (type >= sizeof kRoutes / sizeof kRoutes[0]) return {};
    return std::string(useLocalWeb ? "/rozo/index.html" : "/rozo") + kRoutes[type];
}

std::string ZMHttpURL::withAccessTokenAndDeviceId(const std::string& address,
                                                  const std::string& accessToken,
                                                  const std::string& deviceId) {
    // The "?" is added unconditionally, so `address` must come without a query of its own.
    return address + "?accessToken=" + ZMSDKTools::urlEncodeQueryValue(accessToken) +
           "&deviceId=" + ZMSDKTools::urlEncodeQueryValue(deviceId);
}
