// One transfer task: what the task queue sends with "add", and what a "get_list" reply says of a
// task the middleware keeps.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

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
    // The "task_list" member of an "add" request: {"path", "is_dir"}.
    json addEntry() const;
    // Every field under its own name, for notifications and logs.
    json toJson() const;

    bool isRunning() const { return taskStatus == 0; }
};
