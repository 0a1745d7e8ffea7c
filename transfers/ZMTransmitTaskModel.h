// One transfer task: what the task queue sends with "add", and what a "get_list" reply says of a
// task the middleware keeps.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One member value of a "get_list" entry as a parser sees it, in the kinds nlohmann's parser
// gives: a non-negative whole number is Unsigned, a negative one Integer, a number with a
// fraction or an exponent Float. `text` is NUL-terminated and `textSize` long (it may hold NULs).
struct ZMTaskEntryValue {
    enum class Kind { Absent, Unsigned, Integer, Float, Boolean, Text, Other };
    Kind kind = Kind::Absent;
    uint64_t unsignedNumber = 0;
    int64_t integerNumber = 0;
    double floatNumber = 0;
    bool boolean = false;
    const char* text = "";
    size_t textSize = 0;
};

struct ZMTransmitTaskModel {
    using json = nlohmann::ordered_json;

    // Every task this program creates is handled the same way.
    static constexpr uint64_t kHandleType = 2;

    uint64_t taskType = 0;    // 0 download (device to computer), 1 upload (computer to device)
    uint64_t taskStatus = 0;  // the middleware's status; 0 is running
    uint64_t handleType = 0;
    int32_t taskId = 0;
    int64_t completed_time = 0;
    uint32_t speed = 0;
    bool sourceFileIsDir = false;
    std::string userId;
    std::string deviceId;
    std::string fileName;
    std::string desPath;
    int32_t desBuckedId = 0;
    std::string srcPath;  // a device path for downloads, a local path for uploads
    int32_t srcBuckedId = 0;
    uint64_t completed_bytes = 0;
    uint64_t total_bytes = 0;
    int32_t completed_fileCount = 0;
    int32_t total_fileCount = 0;
    int32_t errorCode = 0;

    // The record of one entry of a "get_list" reply's "task_list". Numbers may come as JSON
    // numbers or as numeric texts; a missing or unreadable member reads as 0 or "".
    static ZMTransmitTaskModel modelWithTaskEntry(const json& entry);
    // Sets the field that the entry member `key` maps to (nothing for other keys). A record
    // made with this, member by member from a default record, equals modelWithTaskEntry() of the
    // same entry; a later member of the same key replaces an earlier one, as in a parsed object.
    void takeEntryMember(std::string_view key, const ZMTaskEntryValue& value);
    // The "task_list" member of an "add" request: {"path", "is_dir"}.
    json addEntry() const;
    // Every field under its own name, for notifications and logs.
    json toJson() const;

    bool isRunning() const { return taskStatus == 0; }
};
