// Preferences of the service object: closing the main window quits, start at login, zoom factor.
#include "services/ZMFunctionTools.h"

#include "platform/AppIdentity.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"

bool ZMFunctionTools::mainWindowCloseQuitApp() {
    return UserDefaults::standardUserDefaults().boolForKey(kMainWindowCloseQuitAppKey);
}

void ZMFunctionTools::updateMainWindowCloseQuitApp(bool quit) {
    // setObject writes the store out at once.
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
    UserDefaults::standardUserDefaults().setObject(kMainWindowFactorKey,
                                                   static_cast<double>(static_cast<float>(factor)));
}
