#include "platform/KeepWakeAssertion.h"

KeepWakeAssertion& KeepWakeAssertion::shared() {
    static KeepWakeAssertion instance(std::make_shared<ScreenSaverInhibitor>());
    return instance;
}

KeepWakeAssertion::KeepWakeAssertion(std::shared_ptr<PowerAssertionBackend> backend)
    : backend_(std::move(backend)) {}

KeepWakeAssertion::~KeepWakeAssertion() = default;

void KeepWakeAssertion::take(KeepWakeReason reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reasons_ |= static_cast<uint8_t>(reason);
    }
    queue_.async([this] { reconcile(); });
}

void KeepWakeAssertion::release(KeepWakeReason reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reasons_ &= static_cast<uint8_t>(~static_cast<uint8_t>(reason));
    }
    queue_.async([this] { reconcile(); });
}

void KeepWakeAssertion::releaseAll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reasons_ = 0;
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
