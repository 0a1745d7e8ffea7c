// A process-wide, replaceable object: the program installs the real one (or makes it on first
// use), tests install fakes. Reading and replacing are safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

template <typename T>
class SharedSlot {
  public:
    std::shared_ptr<T> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    // The installed object; when there is none, `make()` makes it and it stays installed.
    std::shared_ptr<T> getOrMake(const std::function<std::shared_ptr<T>()>& make) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!value_) value_ = make();
        return value_;
    }
    void set(std::shared_ptr<T> value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};
