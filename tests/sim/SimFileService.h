// The device's file service in the simulator: files under a folder on disk stand for the device's
// files (device path "/a/b" is <root>/a/b).
//
//   GET  /gateway/api/v1/file/download?path=<device path>   the file, with Range support; asked
//        for a thumbnail ("type=1"), the picture kept at kThumbnails + <device path> + ".jpg"
//        when there is one (a song's cover)
//   POST /filesvc/v1/upload/offset {"path", "size"}         bytes already held for that upload
//   PUT  /filesvc/v1/upload/chunk?path=&offset=&size=       the bytes from offset on, streamed to
//                                                           disk; the file takes its name when it
//                                                           holds exactly "size" bytes
//   POST /filesvc/v1/folder/list {"path", "offset", "limit"} one level of a folder, by name:
//        {"total": N, "entries": [{"name", "is_dir", "size", "mtime", "kind"}]} (at most 1000
//        per reply; "mtime" in seconds since 1970; "kind" one of "folder", "picture", "video",
//        "music", "document", "archive", "other"; partial uploads are not listed); code 7 when
//        the path is not a folder. Its token may also come as "kid" in the body.
//   POST /filesvc/v1/folder/create {"path"}                 makes the folder and its parents
//        (an existing folder is fine); code 5 when a file holds that name
//
// Replies follow {"code", "msg", "data"}. A test can make downloads stall after some bytes (until
// released), answer failures on demand, require a token, and read the Range headers it saw.
//
// While it serves, it also answers the address service "/gateway/api/v1/file/downloadUrls" of
// its server (in place of SimDeviceServices' answer there, which the download path shadows):
// {"paths": [...]} -> {"code": 0, "data": {"pathMap": {path: "<download path>?path=<path>"}}}.
#pragma once

#include "sim/SimServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class SimFileService {
  public:
    static constexpr const char* kDownloadPath = "/gateway/api/v1/file/download";
    static constexpr const char* kAddressPath = "/gateway/api/v1/file/downloadUrls";
    static constexpr const char* kUploadOffsetPath = "/filesvc/v1/upload/offset";
    static constexpr const char* kUploadChunkPath = "/filesvc/v1/upload/chunk";
    static constexpr const char* kUploadSuffix = ".upload";
    static constexpr const char* kFolderListPath = "/filesvc/v1/folder/list";
    static constexpr const char* kFolderCreatePath = "/filesvc/v1/folder/create";
    static constexpr size_t kMaxListEntries = 1000;
    // The device folder of the thumbnails the download path gives for "type=1".
    static constexpr const char* kThumbnails = "/.thumbnails";

    // Serves the files under `root` on `server` (which must be running and outlive this object).
    SimFileService(SimServer& server, std::string root);
    ~SimFileService();
    SimFileService(const SimFileService&) = delete;
    SimFileService& operator=(const SimFileService&) = delete;

    const std::string& root() const;
    // The local file of a device path.
    std::string localPath(const std::string& devicePath) const;

    // Each download reply stops after sending this many bytes (0: never) until released.
    void stallDownloadsAfter(uint64_t bytes);
    // Lets every stalled download go on (and stalls no more until set again).
    void releaseStalledDownloads();
    size_t stalledDownloads() const;
    // The next `count` download requests are answered with `status` and no body.
    void failNextDownloads(unsigned status, int count = 1);
    // Uploads must carry "Authorization: Bearer <token>" (empty: anything goes).
    void requireToken(const std::string& token);

    // The address the address service gives for a device path (instead of the download path).
    void setFileAddress(const std::string& devicePath, const std::string& address);
    // The bodies of the address requests, in order.
    std::vector<json> addressRequests() const;

    // Lists `entry` ({"name", "is_dir", "size"}) in the folder `devicePath` besides what is on
    // disk (a name no disk could hold).
    void addListedEntry(const std::string& devicePath, const json& entry);
    // The next `count` listings are answered {"code": code, "msg": message} instead.
    void failNextLists(int count, int code, const std::string& message);
    // The bodies of the listing requests, in order.
    std::vector<json> listRequests() const;
    // The folders made through the folder service, in order.
    std::vector<std::string> foldersCreated() const;

    // The Range header of every download request, in order ("" when it had none).
    std::vector<std::string> rangesSeen() const;
    // The offsets of every upload chunk request, in order.
    std::vector<uint64_t> chunkOffsetsSeen() const;

    // A small fixed file tree for the tests that browse a device (the demo's own files are
    // SimDemoFiles'): a few folders with pictures, documents and a video-sized file (sparse).
    static void populateDemoTree(const std::string& root);

    struct State;

  private:
    SimServer& server_;
    std::shared_ptr<State> state_;
};

}  // namespace sim
