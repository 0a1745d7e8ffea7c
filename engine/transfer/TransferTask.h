// One task of the transfer engine as its middleware lists it and its database keeps it.
#pragma once

#include <cstdint>
#include <string>

struct TransferTask {
    // Directions.
    static constexpr int kDownload = 0;
    static constexpr int kUpload = 1;

    // Statuses: a task runs, waits for a worker, was stopped, failed or is done.
    static constexpr int kRunning = 0;
    static constexpr int kWaiting = 2;
    static constexpr int kPaused = 3;
    static constexpr int kFailed = 4;
    static constexpr int kFinished = 5;

    // Error numbers ("err_no").
    static constexpr int kErrNone = 0;
    static constexpr int kErrNetwork = 1;            // the device could not be reached or hung up
    static constexpr int kErrDevice = 2;             // the device refused or answered nonsense
    static constexpr int kErrPermission = 3;         // the local file was never granted to us
    static constexpr int kErrLocalFile = 4;          // the local file could not be read or written
    static constexpr int kErrDiskFull = 5;           // no space left for the download
    static constexpr int kErrSizeMismatch = 6;       // the bytes received differ from the size
    static constexpr int kErrNotFound = 7;           // the source does not exist
    static constexpr int kErrFolderUnsupported = 8;  // a folder reached a single-file transfer

    int64_t id = 0;
    int type = kDownload;
    int status = kWaiting;
    bool isDir = false;
    std::string name;  // shown name: the source's last component
    std::string src;   // device path (download) or local path (upload)
    std::string des;   // local folder (download) or device folder (upload)
    std::string userId;
    std::string deviceId;
    std::string localPath;  // download: the chosen local file (its ".part" beside it)
    int errNo = kErrNone;
    uint64_t completedBytes = 0;  // confirmed bytes
    uint64_t totalBytes = 0;
    int completedFiles = 0;
    int totalFiles = 1;
    int64_t completedDate = 0;  // seconds since 1970, 0 until done
    uint32_t speed = 0;         // bytes per second while running
};
