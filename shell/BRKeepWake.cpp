/*
 * Listens for sleep and wake notices; on a sleep notice, if keepWake() is true, it creates a power
 * assertion and releases it at once. Listening starts when the instance is first made, and wake
 * notices are only logged.
 */
#include "shell/BRKeepWake.h"

#include "platform/KeepWakeAssertion.h"
#include "services/ZMSDKTools.h"

BRKeepWake& BRKeepWake::shareManager() {
    static BRKeepWake* instance = new BRKeepWake();  // lives to the end of the process
    return *instance;
}

BRKeepWake::BRKeepWake() {
    watcher_ = std::make_unique<SleepNoticeWatcher>([this](bool sleeping) {
        if (sleeping) {
            receiveSleepNote();
        } else {
            receiveWakeNote("PrepareForSleep");
        }
    });
}

void BRKeepWake::receiveSleepNote() {
    if (!keepWake()) return;
    // A backend set for testing takes precedence over the shared one.
    auto backend = backend_ ? backend_ : KeepWakeAssertion::shared().backend();
    if (!backend) return;
    if (uint32_t id = backend->create(kSleepAssertionType, kSleepAssertionName)) {
        backend->release(id);
    }
}

void BRKeepWake::receiveWakeNote(const std::string& name) {
    ZMSDKTools::consoleLog("receiveWakeNote: " + name);
}

void BRKeepWake::setBackendForTesting(std::shared_ptr<PowerAssertionBackend> backend) {
    backend_ = std::move(backend);
}
