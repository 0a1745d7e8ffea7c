/*
 * Runs a SimServer named "cloud" and redirects the program's cloud API and image addresses to it.
 */
#include "sim/SimCloud.h"

namespace sim {

SimCloud::SimCloud() : SimServer("cloud") {}

BuildSettings SimCloud::settingsPointingHere(BuildSettings base) const {
    base.cloudApiBaseProduction = baseUrl();
    base.cloudApiBaseTest = baseUrl();
    base.cloudImageBaseProduction = baseUrl() + "/public";
    base.cloudImageBaseTest = baseUrl() + "/public";
    return base;
}

// Starts from the current shared settings, so values other than those four addresses carry over.
void SimCloud::pointBuildSettingsHere() const {
    BuildSettings::replaceSharedForTesting(settingsPointingHere(BuildSettings::shared()));
}

}  // namespace sim
