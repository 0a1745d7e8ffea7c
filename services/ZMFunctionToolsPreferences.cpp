// Preferences of the service object: closing the main window quits, start at login, zoom factor.
#include "services/ZMFunctionTools.h"

#include "platform/AppIdentity.h"
#include "platform/LoginItem.h"
#include "platform/NumericClamp.h"
#include "platform/UserDefaults.h"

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

void ZMFunctionTools::updateAutoStartApp(bool autoStart) {
    // The entry's result is not reported: the flag records what the user asked for.
    static_cast<void>(login_item::setEnabled(app_identity::kApplicationId,
                                             app_identity::kApplicationName,
                                             login_item::currentProgramPath(), autoStart));
    UserDefaults::standardUserDefaults().setObject(kAutoLaunchKey, autoStart);
}

double ZMFunctionTools::mainWindowZoomFactor() const {
    double factor = UserDefaults::standardUserDefaults().doubleForKey(kMainWindowFactorKey);
    return factor > 0.0 ? factor : 1.0;
}

void ZMFunctionTools::updateMainWindowZoomFactor(double factor) {
    UserDefaults::standardUserDefaults().setObject(
        kMainWindowFactorKey, static_cast<double>(numeric_clamp::toFloat(factor)));
}
