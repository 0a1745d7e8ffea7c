// In-process notifications: observers register for a name; posting calls every observer of that
// name synchronously, on the posting thread, with the posted object.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class NotificationCenter {
  public:
    using Object = nlohmann::ordered_json;
    using Observer = std::function<void(const Object& object)>;
    using Token = uint64_t;

    static NotificationCenter& defaultCenter();

    Token addObserver(const std::string& name, Observer observer);
    // Once this returns, the observer is never called again: calls already running on other
    // threads are waited for. An observer may remove itself (or another observer that is
    // running on the same thread) from inside its call without waiting on itself.
    void removeObserver(Token token);
    // Calls the observers registered for `name` at the time of posting, in registration order,
    // skipping those removed meanwhile. An observer may add or remove observers.
    void post(const std::string& name, const Object& object = nullptr);

  private:
    // One registration; its calls in flight are counted so removal can wait for them.
    struct Registration;
    struct Entry {
        std::string name;
        std::shared_ptr<Registration> registration;
    };
    std::mutex mutex_;
    Token next_ = 1;
    std::map<Token, Entry> observers_;
};
