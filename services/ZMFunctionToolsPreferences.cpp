// Preferences of the service object: closing the main window quits, start at login, zoom factor.
#include "services/ZMFunctionTools.h"

#include "platform/AppIdentity.h"
#include "platform/LoginItem.h"
#include "platform/NumericClamp.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

bool ZMFunctionTools::mainWindowCloseQuitApp() {
    return UserDefaults::standardUserDefaults().boolForKey(kMainWindowCloseQuitAppKey);
}

void ZMFunctionTools::updateMainWindowCloseQuitApp(bool quit) {
    // The store's writer starts writing the file at once, behind the caller; the process's exit
    // waits for it.
    UserDefaults::standardUserDefaults().setObject(kMainWindowCloseQuitAppKey, quit);
}

bool ZMFunctionTools::autoStartApp() const {
    return UserDefaults::standardUserDefaults().boolForKey(kAutoLaunchKey);
}

bool ZMFunctionTools::updateAutoStartApp(bool autoStart) {
    const bool switched =
        login_item::setEnabled(app_identity::kApplicationId, app_identity::kApplicationName,
                               login_item::currentProgramPath(), autoStart);
    // The flag says what holds: when the entry could not be switched it keeps its state.
    UserDefaults::standardUserDefaults().setObject(
        kAutoLaunchKey, switched ? autoStart : login_item::isEnabled(app_identity::kApplicationId));
    return switched;
}

double ZMFunctionTools::clampedZoomFactor(double factor) {
    if (std::isnan(factor)) return 1.0;
    return std::clamp(factor, kMinZoomFactor, kMaxZoomFactor);
}

double ZMFunctionTools::mainWindowZoomFactor() const {
    const double factor = UserDefaults::standardUserDefaults().doubleForKey(kMainWindowFactorKey);
    return factor > 0.0 ? clampedZoomFactor(factor) : 1.0;
}

void ZMFunctionTools::updateMainWindowZoomFactor(double factor) {
    UserDefaults::standardUserDefaults().setObject(
        kMainWindowFactorKey,
        static_cast<double>(numeric_clamp::toFloat(clampedZoomFactor(factor))));
}
