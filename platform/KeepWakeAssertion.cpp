#include "platform/KeepWakeAssertion.h"

#include "platform/DisplayIdleInhibitor.h"

KeepWakeAssertion& KeepWakeAssertion::shared() {
    static KeepWakeAssertion instance(std::make_shared<DisplayIdleInhibitor>());
    return instance;
}

KeepWakeAssertion::KeepWakeAssertion(std::shared_ptr<PowerAssertionBackend> backend)
    : backend_(std::move(backend)) {}

KeepWakeAssertion::~KeepWakeAssertion() = default;

void KeepWakeAssertion::take(KeepWakeReason reason) {
    setReasons([reason](uint8_t reasons) { return reasons | static_cast<uint8_t>(reason); });
}

void KeepWakeAssertion::release(KeepWakeReason reason) {
    setReasons([reason](uint8_t reasons) {
        return static_cast<uint8_t>(reasons & ~static_cast<uint8_t>(reason));
    });
}

void KeepWakeAssertion::releaseAll() {
    setReasons([](uint8_t) { return uint8_t{0}; });
}

void KeepWakeAssertion::setReasons(const std::function<uint8_t(uint8_t)>& change) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t before = reasons_;
        reasons_ = change(reasons_);
        // The transfer poll repeats its take or release every few seconds: when the reasons stay
        // as they were and the assertion already matches them, the queue has nothing to do. A
        // create or release that failed leaves them apart, so the next call still tries again.
        if (reasons_ == before && (reasons_ != 0) == (assertionId_ != 0)) return;
    }
    queue_.async([this] { reconcile(); });
}

bool KeepWakeAssertion::holds(KeepWakeReason reason) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (reasons_ & static_cast<uint8_t>(reason)) != 0;
}

bool KeepWakeAssertion::isAsserted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return assertionId_ != 0;
}

void KeepWakeAssertion::flush() {
    queue_.sync([] {});
}

std::shared_ptr<PowerAssertionBackend> KeepWakeAssertion::backend() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return backend_;
}

void KeepWakeAssertion::setBackend(std::shared_ptr<PowerAssertionBackend> backend) {
    flush();
    std::lock_guard<std::mutex> lock(mutex_);
    backend_ = std::move(backend);
    assertionId_ = 0;
    reasons_ = 0;
}

void KeepWakeAssertion::reconcile() {
    std::shared_ptr<PowerAssertionBackend> backend;
    bool wanted = false;
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        backend = backend_;
        wanted = reasons_ != 0;
        id = assertionId_;
    }
    if (!backend) return;
    // Only this queue changes the id, so it cannot move while the backend is called unlocked.
    if (wanted && id == 0) {
        const uint32_t made = backend->create(kAssertionType, kAssertionName);
        std::lock_guard<std::mutex> lock(mutex_);
        assertionId_ = made;
    } else if (!wanted && id != 0) {
        if (backend->release(id)) {
            std::lock_guard<std::mutex> lock(mutex_);
            assertionId_ = 0;
        }
    }
}
