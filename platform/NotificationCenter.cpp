#include "platform/NotificationCenter.h"

#include <vector>

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    Token token = next_++;
    observers_.emplace(token, Entry{name, std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(token);
}

void NotificationCenter::post(const std::string& name, const Object& object) {
    std::vector<Observer> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [token, entry] : observers_) {
            if (entry.name == name) targets.push_back(entry.observer);
        }
    }
    for (const auto& observer : targets) observer(object);
}
