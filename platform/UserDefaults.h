// The program's preferences store: one JSON object in a file.
//
// Reads fall back to registered defaults. A change is visible to every reader at once; the file is
// written behind, by a writer thread of the store (started by the first change), atomically and
// soon after the change (several changes made while a write runs go out together in the next one).
// synchronize() waits for the file; the store's destruction and, for the program's own store, the
// process's normal exit write whatever is still pending. Safe to use from several threads.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class UserDefaults {
  public:
    using json = nlohmann::ordered_json;

    // The program's store: $XDG_CONFIG_HOME/Orvalle/preferences.json. Its first use (at start-up)
    // removes temporary files that an interrupted write of an earlier run left beside the file;
    // pending changes are written when the process exits normally. A path that ends the process
    // without running exit handlers calls synchronize() first.
    static UserDefaults& standardUserDefaults();

    // A store backed by the given file; the file is read now (a missing or broken file is empty).
    explicit UserDefaults(std::string path);
    // Writes pending changes, then stops the writer.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return path_; }

    // Values used when the store holds nothing for a key. Merged into earlier registrations.
    void registerDefaults(const json& defaults);

    // The stored value, else the registered default, else nothing.
    std::optional<json> objectForKey(const std::string& key) const;
    // Typed reads. A missing key or a value of another type gives the stated fallback:
    // bool false, integer 0, double 0.0, empty string, empty array/object. A real number beyond
    // the integer range reads as the nearest end of that range.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const;
    json arrayForKey(const std::string& key) const;
    json dictionaryForKey(const std::string& key) const;

    // Stores a value (null removes the key). Returns at once; the file follows behind.
    void setObject(const std::string& key, const json& value);
    void removeObjectForKey(const std::string& key);

    // Writes every change made before the call, on the calling thread, unless the file already
    // holds them. True when it does; false when the write failed (the next change or call tries
    // again; the values stay in memory either way).
    [[nodiscard]] bool synchronize();

    // Writes what is pending and stops the writer; later changes are written at once, on the
    // thread that makes them. For the end of the process.
    void stopWriter();

    // Test hook: called after the temporary file is written and synced, before the rename, on the
    // thread that writes. When it returns false the write stops there, as if the process died at
    // that point.
    void setBeforeRenameHookForTesting(std::function<bool()> hook);

  private:
    void writerLoop();
    bool writePending();

    std::string path_;
    mutable std::mutex mutex_;
    json values_ = json::object();
    json defaults_ = json::object();
    std::function<bool()> beforeRename_;

    // Changes are numbered; the writer thread wakes when a change has not been written yet.
    uint64_t changes_ = 0;
    uint64_t written_ = 0;    // the change the file holds
    uint64_t attempted_ = 0;  // the change the writer thread last tried to write
    bool writerStopping_ = false;
    bool writerStopped_ = false;
    std::once_flag writerStop_;
    std::condition_variable changed_;
    // Serialises whole-file writes between the writer thread and synchronize().
    std::mutex writeMutex_;
    std::thread writer_;
};
