// The program's preferences store: one JSON object in a file, written atomically on every change.
//
// Reads fall back to registered defaults. Safe to use from several threads.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class UserDefaults {
  public:
    using json = nlohmann::ordered_json;

    // The program's store: $XDG_CONFIG_HOME/Orvalle/preferences.json.
    static UserDefaults& standardUserDefaults();

    // A store backed by the given file; the file is read now (a missing or broken file is empty).
    explicit UserDefaults(std::string path);

    const std::string& path() const { return path_; }

    // Values used when the store holds nothing for a key. Merged into earlier registrations.
    void registerDefaults(const json& defaults);

    // The stored value, else the registered default, else nothing.
    std::optional<json> objectForKey(const std::string& key) const;
    // Typed reads. A missing key or a value of another type gives the stated fallback:
    // bool false, integer 0, double 0.0, empty string, empty array/object.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const;
    json arrayForKey(const std::string& key) const;
    json dictionaryForKey(const std::string& key) const;

    // Stores a value (null removes the key) and writes the file. False when the write failed;
    // the value is kept in memory either way.
    bool setObject(const std::string& key, const json& value);
    bool removeObjectForKey(const std::string& key);

    // Test hook: called after the temporary file is written and synced, before the rename. When it
    // returns false the write stops there, as if the process died at that point.
    void setBeforeRenameHookForTesting(std::function<bool()> hook);

  private:
    bool writeLocked();

    std::string path_;
    mutable std::mutex mutex_;
    json values_ = json::object();
    json defaults_ = json::object();
    std::function<bool()> beforeRename_;
};
