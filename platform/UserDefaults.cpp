#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults* instance =
        new UserDefaults(folders::userConfigHome() + "/Orvalle/preferences.json");
    return *instance;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
    // Preferences are small; a file too large to be ours reads as empty, like a broken one.
    constexpr int64_t kMaxPreferencesBytes = 16 * 1024 * 1024;
    auto text = atomic_file::readTextBounded(path_, kMaxPreferencesBytes);
    if (!text) return;
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_object()) values_ = std::move(parsed);
}

void UserDefaults::registerDefaults(const json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, value] : defaults.items()) defaults_[key] = value;
}

std::optional<UserDefaults::json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return *it;
    if (auto it = defaults_.find(key); it != defaults_.end()) return *it;
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    if (value->is_string()) {
        const auto& s = value->get_ref<const std::string&>();
        return s == "YES" || s == "yes" || s == "true" ||
               (!s.empty() && s[0] >= '1' && s[0] <= '9');
    }
    return false;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    if (value->is_number_integer()) return value->get<int64_t>();
    if (value->is_number_float()) return static_cast<int64_t>(value->get<double>());
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_string())
        return std::strtoll(value->get_ref<const std::string&>().c_str(), nullptr, 10);
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return 0.0;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_string())
        return std::strtod(value->get_ref<const std::string&>().c_str(), nullptr);
    return 0.0;
}

std::string UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value && value->is_string()) return value->get<std::string>();
    return {};
}

UserDefaults::json UserDefaults::arrayForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value && value->is_array()) return *value;
    return json::array();
}

UserDefaults::json UserDefaults::dictionaryForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value && value->is_object()) return *value;
    return json::object();
}

bool UserDefaults::setObject(const std::string& key, const json& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.is_null()) {
        values_.erase(key);
    } else {
        values_[key] = value;
    }
    return writeLocked();
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
    return setObject(key, nullptr);
}

void UserDefaults::setBeforeRenameHookForTesting(std::function<bool()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeRename_ = std::move(hook);
}

bool UserDefaults::writeLocked() {
    std::string text = values_.dump(2, ' ', false, json::error_handler_t::replace);
    text.push_back('\n');
    return atomic_file::write(path_, text, 0600, beforeRename_);
}
