// In-process notifications: observers register for a name; posting calls every observer of that
// name synchronously, on the posting thread, with the posted object.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class NotificationCenter {
  public:
    using Object = nlohmann::ordered_json;
    using Observer = std::function<void(const Object& object)>;
    using Token = uint64_t;

    static NotificationCenter& defaultCenter();

    Token addObserver(const std::string& name, Observer observer);
    void removeObserver(Token token);
    // Calls the observers registered for `name` at the time of posting, in registration order.
    // An observer may add or remove observers; removal takes effect for later posts.
    void post(const std::string& name, const Object& object = nullptr);

  private:
    struct Entry {
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    Token next_ = 1;
    std::map<Token, Entry> observers_;
};
