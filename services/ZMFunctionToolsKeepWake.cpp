// The service object's keep-awake operations, on the process-wide assertion.
#include "services/ZMFunctionTools.h"

void ZMFunctionTools::computerKeepWake(KeepWakeReason reason) {
    KeepWakeAssertion::shared().take(reason);
}

void ZMFunctionTools::destoryComputerKeepWakeAssertionID(KeepWakeReason reason) {
    KeepWakeAssertion::shared().release(reason);
}

void ZMFunctionTools::destoryComputerKeepWakeAssertionID() {
    KeepWakeAssertion::shared().releaseAll();
}
