#include "platform/NotificationCenter.h"

#include <algorithm>
#include <thread>
#include <vector>

struct NotificationCenter::Registration {
    explicit Registration(Observer fn) : observer(std::move(fn)) {}

    const Observer observer;
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    // Threads running the observer now (a thread appears once per nested call).
    std::vector<std::thread::id> callers;

    // Calls the observer unless it was removed; the call is counted while it runs.
    void call(const Object& object) {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (removed) return;
            callers.push_back(self);
        }
        observer(object);
        {
            std::lock_guard<std::mutex> lock(mutex);
            callers.erase(std::find(callers.begin(), callers.end(), self));
        }
        idle.notify_all();
    }

    // Marks the registration removed and waits until no other thread is inside the observer.
    // Calls on this thread (the observer removing itself) are not waited for: they are below us
    // on our own stack.
    void remove() {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mutex);
        removed = true;
        idle.wait(lock, [&] {
            return std::all_of(callers.begin(), callers.end(),
                               [&](std::thread::id caller) { return caller == self; });
        });
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    Token token = next_++;
    observers_.emplace(token, Entry{name, std::make_shared<Registration>(std::move(observer))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::shared_ptr<Registration> registration;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = observers_.find(token);
        if (it == observers_.end()) return;
        registration = std::move(it->second.registration);
        observers_.erase(it);
    }
    registration->remove();
}

void NotificationCenter::post(const std::string& name, const Object& object) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [token, entry] : observers_) {
            if (entry.name == name) targets.push_back(entry.registration);
        }
    }
    for (const auto& registration : targets) registration->call(object);
}
