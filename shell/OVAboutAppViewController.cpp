/*
 * Builds the About window's strings from localised texts and the app info, asking for them again
 * on each call, so nothing here holds on to an earlier language.
 */
#include "shell/OVAboutAppViewController.h"

#include "services/ZMFunctionTools.h"

#include <algorithm>

std::string OVAboutAppViewController::versionText(const std::string& versionPrefix,
                                                  const std::string& shortVersion) {
    // Only this copy is changed: "1.2-3" after the prefix "V" gives "V1.2.3", and dashes in the
    // prefix stay.
    std::string version = shortVersion;
    std::replace(version.begin(), version.end(), '-', '.');
    return versionPrefix + version;
}

OVAboutAppViewController::Texts OVAboutAppViewController::loadTexts() {
    const auto& tools = ZMFunctionTools::shareFunctionTools();
    return {tools.localizedStringFromKeyString("app_name"),
            versionText(tools.localizedStringFromKeyString("version"),
                        ZMFunctionTools::appInfoWithType(1)),
            tools.localizedStringFromKeyString("copyright")};
}
