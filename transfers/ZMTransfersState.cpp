/*
 * Each streamed download gets a new file on disk, which is filled as data arrives and kept or
 * deleted when the transfer ends. make() ties a session to the state, and the session then calls
 * back in order: the response opens the file and records the announced size, each chunk is written
 * and counted, and completion closes the file and compares the counts. All three callbacks find
 * their entry by task identifier and hold downloadMutex_ while they use the table. An image entry
 * stays in the table afterwards with its final status and message, whereas a log entry is erased.
 */
#include "transfers/ZMTransfersState.h"

#include "platform/PathComponent.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kImageMode = 0644;  // readable, never executable
constexpr int kLogMode = 0600;    // a container's log is nobody else's business
constexpr int kMaxNameAttempts = 10'000;

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Creates `path` as a new file (never through a link, never over an existing file). The handle,
// or none with errno set.
UniqueFd createNew(const std::string& path, int mode) {
    // O_EXCL makes the test for an existing name and the creation one atomic step, so two
    // downloads picking the same name cannot share a file; the loser gets EEXIST.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) ::fchmod(fd.get(), static_cast<mode_t>(mode));  // whatever the umask says
    return fd;
}

// Writes every byte or fails: a short write that cannot be completed is a failure.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // write() may take fewer bytes than asked, so the loop advances by what was taken: with
        // 1000 bytes and a first write of 600, the next call gets the remaining 400. A call
        // interrupted by a signal before writing anything is repeated. A size of 0 succeeds
        // without a write.
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// "name(n).ext" beside "name.ext" ("name(n)" for a name without extension).
std::string numberedImageName(const std::string& name, int n) {
    // Only the last dot counts, so "a.tar.gz" with n = 1 gives "a.tar(1).gz". A leading dot is not
    // taken for an extension: ".conf" gives ".conf(1)".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "(" + std::to_string(n) + ")";
    return name.substr(0, dot) + "(" + std::to_string(n) + ")." + name.substr(dot + 1);
}

// Creates the first free name of the sequence in `folder`. The handle and path, or none.
template <typename NameAt>
UniqueFd createFirstFree(const std::string& folder, const std::string& name, NameAt nameAt,
                         int mode, std::string& pathOut) {
    // The plain name is tried first as n = 0, then numbers 1 to kMaxNameAttempts. There is no
    // separate existence check; creating the file is itself the test.
    for (int n = 0; n <= kMaxNameAttempts; ++n) {
        std::string path = folder + "/" + (n == 0 ? name : nameAt(n));
        UniqueFd fd = createNew(path, mode);
        if (fd) {
            pathOut = path;
            return fd;
        }
        // Only a taken name is worth another number. Other errors, such as a missing folder or a
        // full disk, would repeat for every name, so they end the search with errno left for the
        // caller's message.
        if (errno != EEXIST) return UniqueFd();
    }
    errno = EEXIST;
    return UniqueFd();
}

}  // namespace

std::shared_ptr<ZMTransfersState> ZMTransfersState::make() {
    // The constructor is private, which rules out make_shared. The shared pointer has to exist
    // before the session is built, because the session gets a weak pointer to it; a strong one
    // would form a cycle, since the state owns the session.
    std::shared_ptr<ZMTransfersState> state(new ZMTransfersState());
    state->downloadSession_ =
        std::make_unique<ZMDownloadSession>(std::weak_ptr<ZMDownloadSession::Delegate>(state));
    return state;
}

ZMTransfersState::~ZMTransfersState() {
    // The session first: it may still be writing through the entries' handles.
    downloadSession_.reset();
    downloadTaskInfo_.clear();
}

// The table is sorted by task identifier, not by age, so every image entry is compared by `order`.
// The pointer stays valid until that entry is erased, but its fields may change once the lock is
// released.
ZMTransfersState::DownloadEntry* ZMTransfersState::latestAppImageEntry() {
    DownloadEntry* latest = nullptr;
    for (auto& [identifier, entry] : downloadTaskInfo_) {
        if (entry.type == 1 && (!latest || entry.order > latest->order)) latest = &entry;
    }
    return latest;
}

bool ZMTransfersState::didReceiveResponse(uint64_t taskIdentifier,
                                          const ZMDownloadSession::Response& response) {
    // A status of 0 passes, as do 200 to 399. Others, such as 404, are refused before a file is
    // created or the entry is touched.
    if (response.status != 0 && (response.status < 200 || response.status > 399)) return false;
    std::lock_guard<std::mutex> lock(downloadMutex_);
    auto it = downloadTaskInfo_.find(taskIdentifier);
    if (it == downloadTaskInfo_.end()) return false;
    DownloadEntry& entry = it->second;
    // Lengths below 1, negative ones included, are stored as 0 so that the cast to unsigned cannot
    // turn -1 into a huge size.
    uint64_t expected = response.expectedContentLength < 1
                            ? 0
                            : static_cast<uint64_t>(response.expectedContentLength);

    // Images take the name already stored in the entry, and a taken "app.bin" leads to
    // "app(1).bin". needTotalSize is left alone here, as completion checks against it separately.
    if (entry.type == 1) {
        std::string path;
        UniqueFd fd = createFirstFree(
            entry.desPath, entry.fileName,
            [&](int n) { return numberedImageName(entry.fileName, n); }, kImageMode, path);
        if (!fd) {
            ZMSDKTools::writeTransmitFileToDownloadDir("app image: cannot create a file in " +
                                                       entry.desPath + ": " + std::strerror(errno));
            return false;
        }
        entry.handle = std::move(fd);
        entry.status = 0;
        entry.totalSize = expected;
        entry.receiveSize = 0;
        entry.errMsg.clear();
        entry.cachePath = path;
        return true;
    }
    if (entry.type == 0) {
        // The log's name comes from the response, so it goes through path_component::safe before
        // it is joined to the folder. Numbers go in front here: "1_container.log".
        std::string name = path_component::safe(response.suggestedFilename, "container.log");
        std::string path;
        UniqueFd fd = createFirstFree(
            entry.desPath, name, [&](int n) { return std::to_string(n) + "_" + name; }, kLogMode,
            path);
        if (!fd) {
            ZMSDKTools::writeTransmitFileToDownloadDir("container log: cannot create a file in " +
                                                       entry.desPath + ": " + std::strerror(errno));
            return false;
        }
        entry.handle = std::move(fd);
        entry.total = expected;
        entry.receive = 0;
        entry.filePath = path;
        return true;
    }
    return false;
}

bool ZMTransfersState::didReceiveData(uint64_t taskIdentifier, const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(downloadMutex_);
    auto it = downloadTaskInfo_.find(taskIdentifier);
    if (it == downloadTaskInfo_.end()) return false;
    DownloadEntry& entry = it->second;
    // Data for other types is accepted and dropped.
    if (entry.type != 0 && entry.type != 1) return true;
    if (!entry.handle) {
        downloadTaskInfo_.erase(it);
        return false;
    }
    // The write runs under the lock, so anyone else needing the table waits for the disk. On
    // failure the byte count is not raised and the entry stays in place.
    if (!writeAll(entry.handle.get(), data, size)) {
        ZMSDKTools::writeTransmitFileToDownloadDir(
            std::string(entry.type == 1 ? "app image" : "container log") +
            ": write failed: " + std::strerror(errno));
        return false;
    }
    if (entry.type == 1) {
        entry.status = 0;
        entry.receiveSize += size;
    } else {
        entry.receive += size;
    }
    return true;
}

void ZMTransfersState::didCompleteWithError(uint64_t taskIdentifier,
                                            const std::optional<std::string>& error) {
    std::lock_guard<std::mutex> lock(downloadMutex_);
    auto it = downloadTaskInfo_.find(taskIdentifier);
    if (it == downloadTaskInfo_.end()) return;
    DownloadEntry& entry = it->second;
    std::optional<std::string> failure = error;
    // Remembered before close() empties the handle: it tells a download whose file was opened from
    // one that never got that far.
    bool hadHandle = static_cast<bool>(entry.handle);
    // Closing comes before any verdict because some write errors surface only then. An error
    // passed in by the session takes precedence over a close error.
    if (!entry.handle.close() && !failure) failure = "the file could not be closed";

    if (entry.type == 1) {
        if (failure) {
            if (!entry.cachePath.empty()) ::unlink(entry.cachePath.c_str());
            entry.status = -1;
            // An error may be present with empty text; it still counts as a failure and is shown
            // as the general network message.
            entry.errMsg = failure->empty() ? localized("web_none_network_tip") : *failure;
            ZMSDKTools::writeTransmitFileToDownloadDir("app image download failed: " + *failure);
        } else if (hadHandle && entry.receiveSize == entry.totalSize) {
            // Matching the announced length is not enough. If 500 bytes were announced and
            // received but needTotalSize is 600, the status is -1.
            if (entry.receiveSize == entry.needTotalSize) {
                entry.status = 1;
                entry.errMsg.clear();
            } else {
                entry.status = -1;
                entry.errMsg = localized("file_judge_error");
                ZMSDKTools::writeTransmitFileToDownloadDir(
                    "app image: received " + std::to_string(entry.receiveSize) +
                    " bytes, expected " + std::to_string(entry.needTotalSize));
            }
        } else {
            if (!entry.cachePath.empty()) ::unlink(entry.cachePath.c_str());
            entry.status = -1;
            entry.errMsg = localized("unknow_error");
            ZMSDKTools::writeTransmitFileToDownloadDir(
                "app image: received " + std::to_string(entry.receiveSize) + " bytes, announced " +
                std::to_string(entry.totalSize));
        }
        return;  // the entry stays with its final status
    }
    if (entry.type == 0) {
        // A log has no second expected size, so the announced length alone decides. A partial log
        // is deleted.
        if (failure || entry.receive != entry.total) {
            if (!entry.filePath.empty()) ::unlink(entry.filePath.c_str());
            ZMSDKTools::writeTransmitFileToDownloadDir(
                "container log export failed: " +
                (failure ? *failure
                         : "received " + std::to_string(entry.receive) + " bytes, announced " +
                               std::to_string(entry.total)));
        }
        // Erased on success and failure alike, so the outcome of a log export cannot be read from
        // the table later.
        downloadTaskInfo_.erase(it);
    }
}
