// Endpoint table: cloud bases per environment, the device request base and page routes.
#include "services/ZMHttpURL.h"

#include "platform/BuildSettings.h"
#include "services/ZMSDKTools.h"

#include <atomic>

namespace {

bool isProduction() { return ZMSDKTools::getEnvironment() == 4; }

std::atomic<bool> gCloudBaseLogged{false};

}  // namespace

std::string ZMHttpURL::appCloudImageDomain() {
    const BuildSettings& s = BuildSettings::shared();
    return isProduction() ? s.cloudImageBaseProduction : s.cloudImageBaseTest;
}

std::string ZMHttpURL::appCloudRequestDomain(int64_t domainType) {
    if (domainType != 0) return {};
    const BuildSettings& s = BuildSettings::shared();
    std::string base = isProduction() ? s.cloudApiBaseProduction : s.cloudApiBaseTest;
    if (!gCloudBaseLogged.exchange(true)) {
        ZMSDKTools::writeHttpResponseToDownloadDir("云端请求域名:" + base + "\n");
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
    if (type >= sizeof kRoutes / sizeof kRoutes[0]) return {};
    return std::string(useLocalWeb ? "/rozo/index.html" : "/rozo") + kRoutes[type];
}
