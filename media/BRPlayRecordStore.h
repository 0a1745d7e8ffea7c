// Where each video stopped: an in-memory table of play records under the MD5 of the video's
// record path, at most 50 of them (the least recently stored goes first), written to the
// preferences as a whole when a video window closes and when the program terminates.
//
// All operations run on the main thread; the shared store is made once, from any thread.
#pragma once

#include "media/BRFileModel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

class UserDefaults;

class BRPlayRecordStore {
  public:
    using json = nlohmann::ordered_json;

    static constexpr const char* kOVMoviePlayRecordKey = "OVMoviePlayRecordKey";
    static constexpr size_t kMaxRecords = 50;

    // The program's store on the standard preferences; made on first use. It writes its records
    // when the program posts kApplicationWillTerminateNotification.
    static BRPlayRecordStore& sharePlayRecordHandle();

    // A store on the given preferences, filled from what they hold under the record key.
    explicit BRPlayRecordStore(UserDefaults& defaults);
    ~BRPlayRecordStore();
    BRPlayRecordStore(const BRPlayRecordStore&) = delete;
    BRPlayRecordStore& operator=(const BRPlayRecordStore&) = delete;

    // The path a video's record is kept under: the device path of a streamed device video, else
    // what is opened (its local path or address).
    static std::string savePathFromFileModel(const BRFileModel& model);

    // Stores {"recordTime", "recordPosition", "addTime"} for the path, replacing its record; past
    // 50 records the one with the smallest "addTime" goes. Memory only.
    void savePlayRecordToMemory(uint64_t timeMs, double position, const std::string& recordPath);
    // The path's record when it is a dictionary.
    std::optional<json> acquirePlayRecordInfoWithFilePath(const std::string& recordPath) const;
    void removePlayRecordWithFilePath(const std::string& recordPath);
    // Writes every record to the preferences.
    void realSaveAllRecord();
    void appWillTerminate() { realSaveAllRecord(); }

    const json& playerRecordsDic() const { return playerRecordsDic_; }
    void setPlayerRecordsDic(const json& records);

  private:
    static std::string recordKey(const std::string& recordPath);

    UserDefaults& defaults_;
    json playerRecordsDic_ = json::object();
    uint64_t terminateObserver_ = 0;
};
