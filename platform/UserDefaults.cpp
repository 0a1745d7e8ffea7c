/*
 * Keeps preferences as a JSON object in memory, over a second layer of registered defaults, and
 * saves the whole object in the background. A setter changes the values, raises a change counter
 * and wakes the writer thread, which saves through writePending; synchronize, and setters after
 * the writer has stopped, save on the calling thread. writeMutex_ puts file writes in a row and is
 * taken before mutex_, which guards the values and is not held during file work. The counters
 * changes_, attempted_ and written_ tell what is new, tried and saved.
 */
#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/BoundedJson.h"
#include "platform/Folders.h"
#include "platform/NumericClamp.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

UserDefaults& UserDefaults::standardUserDefaults() {
    // Never deleted, so code that runs late at exit can still use the store; the exit handler
    // stops the thread and saves what is pending.
    static UserDefaults* instance = [] {
        const std::string path = folders::userConfigHome() + "/Orvalle/preferences.json";
        // Nothing of this run writes the file yet, so any temporary file beside it is left over
        // from a run that ended in the middle of a write.
        atomic_file::removeStaleTemporaries(path);
        auto* store = new UserDefaults(path);
        std::atexit([] { standardUserDefaults().stopWriter(); });
        return store;
    }();
    return *instance;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
    // Preferences are small; a file too large to be ours reads as empty, like a broken one.
    constexpr int64_t kMaxPreferencesBytes = 16 * 1024 * 1024;
    if (auto text = atomic_file::readTextBounded(path_, kMaxPreferencesBytes)) {
        json parsed = bounded_json::parse<json>(*text);
        // Anything but an object is ignored.
        if (parsed.is_object()) values_ = std::move(parsed);
    }
}

UserDefaults::~UserDefaults() {
    stopWriter();
}

void UserDefaults::registerDefaults(const json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Merged key by key: a later registration replaces the same keys and keeps the rest. Defaults
    // are not part of what writePending saves.
    for (const auto& [key, value] : defaults.items()) defaults_[key] = value;
}

std::optional<UserDefaults::json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stored value hides the default of the same key. The result is a copy, so callers use it
    // without the lock.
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
        // The match is exact apart from the leading digit: "1x" is true, while "Yes", "TRUE" and
        // "01" are false.
        return s == "YES" || s == "yes" || s == "true" ||
               (!s.empty() && s[0] >= '1' && s[0] <= '9');
    }
    return false;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    // Must come before the next test, which is true for unsigned numbers as well; a value of 2^63
    // read as int64_t there would not keep its value.
    if (value->is_number_unsigned()) return numeric_clamp::toInt64(value->get<uint64_t>());
    if (value->is_number_integer()) return value->get<int64_t>();
    if (value->is_number_float()) return numeric_clamp::toInt64(value->get<double>());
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
    // Numbers and booleans are not converted; they read as an empty string, like a missing key.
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

void UserDefaults::setObject(const std::string& key, const json& value) {
    bool writeHere;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Null erases the key, which lets a registered default show again; removeObjectForKey
        // relies on this.
        if (value.is_null()) {
            values_.erase(key);
        } else {
            values_[key] = value;
        }
        ++changes_;
        // Once the writer has stopped, no thread would pick up the change, so this call saves it.
        // That happens after the lock is released, because writePending takes mutex_ itself.
        writeHere = writerStopped_;
        // The writer starts with the first change, so a store that is only read has no thread.
        if (!writerStopping_ && !writer_.joinable())
            writer_ = std::thread([this] { writerLoop(); });
    }
    if (writeHere) {
        (void)writePending();  // a failure leaves the change pending for the next write
    } else {
        changed_.notify_one();
    }
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    setObject(key, nullptr);
}

// True when everything set before the call is on disk, including when nothing was pending; it
// waits for a write already under way.
bool UserDefaults::synchronize() {
    return writePending();
}

void UserDefaults::stopWriter() {
    std::call_once(writerStop_, [this] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writerStopping_ = true;
        }
        changed_.notify_all();
        // No writer starts once stopping is set, so writer_ no longer changes.
        if (writer_.joinable()) writer_.join();
        // A setter that ran between the two flags neither started a writer nor saved its change;
        // the writePending below, after writerStopped_ is set, picks it up.
        std::lock_guard<std::mutex> lock(mutex_);
        writerStopped_ = true;
    });
    (void)writePending();
}

void UserDefaults::setBeforeRenameHookForTesting(std::function<bool()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeRename_ = std::move(hook);
}

void UserDefaults::writerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        // Compared with attempted_, not written_, so that a failed write does not loop: with
        // changes_ and attempted_ at 3 and written_ at 2, the thread sleeps until change 4.
        changed_.wait(lock, [this] { return writerStopping_ || changes_ > attempted_; });
        if (writerStopping_) return;  // stopWriter() writes what is left
        // Recorded before unlocking, so a change made during the write satisfies the wait at once
        // even though its notification found nobody waiting. Changes that pile up meanwhile share
        // one write.
        attempted_ = changes_;
        lock.unlock();
        (void)writePending();  // a failure is tried again with the next change
        lock.lock();
    }
}

bool UserDefaults::writePending() {
    // Held from snapshot to rename, so an older snapshot cannot replace a newer file.
    std::lock_guard<std::mutex> writing(writeMutex_);
    json snapshot;
    uint64_t change;
    std::function<bool()> beforeRename;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (written_ == changes_) return true;
        snapshot = values_;
        change = changes_;
        beforeRename = beforeRename_;
    }
    std::string text = snapshot.dump(2, ' ', false, json::error_handler_t::replace);
    text.push_back('\n');
    // The preferences name the person's folders and devices: their folder is the owner's only.
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    if (!folder.empty()) static_cast<void>(folders::ensurePrivateFolder(folder));
    if (!atomic_file::write(path_, text, 0600, beforeRename)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Records the change the snapshot held, not the current count: if changes_ went from 5 to 6
    // during the write, written_ becomes 5 and change 6 stays pending.
    written_ = std::max(written_, change);
    return true;
}
