/*
 * Brings one remote file into a part file next to its destination and renames it once the received
 * size agrees with the expected one. run() asks the device for an address, vets it with
 * addressFrom(), settles a local path with freeLocalPath(), then streams the body to disk. The
 * reply callbacks share `offset`, which is the resume point, the write position and the progress
 * count at once. The task is changed in place and passed on through job.commit() and
 * job.progress(); when either answers false, the run stops. A failed or stopped run leaves the
 * part where it is, so a later one can go on from its size.
 */
#include "engine/transfer/TransferDownload.h"

#include "platform/GObjectRef.h"
#include "platform/JsonFields.h"
#include "platform/PathComponent.h"
#include "platform/TextEncoding.h"
#include "platform/UniqueFd.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// lstat does not follow links, so a dangling symbolic link still counts as a taken name.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Full file system, file size limit and used-up quota are reported alike, as kErrDiskFull.
bool diskFullErrno(int error) {
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// The device's answer turned into an address on the device: a path of the device's server, or a
// full address on the same host. Characters an address may not hold are escaped.
std::string addressFrom(const std::string& base, const std::string& given) {
    std::string address;
    if (given.rfind("http://", 0) == 0 || given.rfind("https://", 0) == 0) {
        // G_URI_FLAGS_ENCODED leaves escapes such as %2F in the parsed parts as they were sent.
        GUriRef uri(g_uri_parse(given.c_str(), G_URI_FLAGS_ENCODED, nullptr));
        GUriRef ours(g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, nullptr));
        // A text that does not parse gives a null reference and so fails the test. Host names are
        // compared as exact text; scheme and port play no part in it.
        bool sameHost = uri && ours && g_uri_get_host(uri.get()) && g_uri_get_host(ours.get()) &&
                        std::string(g_uri_get_host(uri.get())) == g_uri_get_host(ours.get());
        if (!sameHost) return std::string();
        address = given;
    } else if (!given.empty() && given[0] == '/') {
        address = base + given;
    } else {
        return std::string();
    }
    // A percent sign is taken to mean that the address is escaped already. Escaping it twice would
    // turn "%20" into "%2520" and ask for another file.
    if (address.find('%') != std::string::npos) return address;
    return text_encoding::percentEncoded(address, text_encoding::keep::kWholeAddress);
}

}  // namespace

std::string TransferDownload::freeLocalPath(const std::string& folder, const std::string& name) {
    std::string candidate = folder + "/" + name;
    // The part name is tested as well, because a download under way has claimed its name while
    // just the part exists on disk.
    if (!exists(candidate) && !exists(candidate + kPartSuffix)) return candidate;
    // The last dot splits the name: "a.tar.gz" becomes "a.tar (1).gz". A leading dot starts no
    // extension, so ".profile" becomes ".profile (1)".
    size_t dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    std::string ext = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
    for (int n = 1;; ++n) {
        candidate =
            folder + "/" + path_component::safe(stem + " (" + std::to_string(n) + ")" + ext);
        if (!exists(candidate) && !exists(candidate + kPartSuffix)) return candidate;
    }
}

// The kernel checks for the target and renames in one step, so a file created at the last moment
// is not overwritten. On failure errno is left for the caller, and run() depends on it to tell a
// taken name from other errors.
bool TransferDownload::renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without that flag: a hard link fails when the name is taken.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    // After link() both names lead to the same file. Should this removal fail, the file still has
    // its final name, so the move counts as done.
    unlink(from.c_str());
    return true;
}

TransferOutcome TransferDownload::run(TransferJobContext& job) {
    TransferTask& task = job.task;
    if (task.isDir) {
        return TransferOutcome::failed(TransferTask::kErrFolderUnsupported,
                                       "folder downloads are not supported");
    }
    std::string base = job.deviceBase();
    if (base.empty())
        return TransferOutcome::failed(TransferTask::kErrNetwork, "no device address");

    // The file's address on the device.
    nlohmann::ordered_json body = {{"paths", nlohmann::ordered_json::array({task.src})},
                                   {"kid", job.reader.deviceToken()}};
    auto reply = job.http.requestJson("POST", base + kAddressPath, body, {}, job.cancellable);
    if (reply.cancelled) return TransferOutcome::stopped();
    if (!reply.transportOk) {
        return TransferOutcome::failed(TransferTask::kErrNetwork,
                                       "address request: " + reply.error);
    }
    std::string given;
    // The result code may stand under "code" or "error_code". With neither, -1 counts as a refusal
    // and `given` stays empty.
    if (reply.body.is_object() &&
        json_fields::integerOr(reply.body, "code",
                               json_fields::integerOr(reply.body, "error_code", -1)) == 0) {
        auto data = reply.body.find("data");
        if (data != reply.body.end() && data->is_object()) {
            auto map = data->find("pathMap");
            if (map != data->end() && map->is_object()) {
                // The map is looked up by the path exactly as it was sent, so a reply that spells
                // the path differently gives no address.
                auto entry = map->find(task.src);
                if (entry != map->end() && entry->is_string()) given = entry->get<std::string>();
            }
        }
    }
    // A refusal, a missing entry and an address on another host all come out empty here and share
    // the one error below.
    std::string address = addressFrom(base, given);
    if (address.empty()) {
        return TransferOutcome::failed(
            TransferTask::kErrDevice,
            "the device gave no usable address (status " + std::to_string(reply.status) + ")");
    }

    // Where the file goes: chosen once, kept with the task so that a later run finds its part.
    if (task.localPath.empty()) {
        struct stat st;
        if (stat(task.des.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return TransferOutcome::failed(TransferTask::kErrLocalFile,
                                           "destination folder missing: " + task.des);
        }
        // The name on the device may be taken locally, so the chosen one can differ from it;
        // task.name then follows the file on disk, for example "a (1).txt".
        task.localPath = freeLocalPath(
            task.des, path_component::safe(path_component::last(task.src), "download"));
        task.name = path_component::last(task.localPath);
        // On disk before the part exists, so that a restart finds the part again.
        if (!job.commit()) return TransferOutcome::stopped();
    }
    std::string partPath = task.localPath + kPartSuffix;
    // No O_TRUNC, since the bytes already there are to be continued. O_APPEND must stay out too:
    // on Linux it makes pwrite() ignore its offset.
    UniqueFd part(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!part) {
        // Saved at once, because building the message could change errno.
        int error = errno;
        return TransferOutcome::failed(
            diskFullErrno(error) ? TransferTask::kErrDiskFull : TransferTask::kErrLocalFile,
            "cannot open " + partPath);
    }
    struct stat st;
    if (fstat(part.get(), &st) != 0) {
        return TransferOutcome::failed(TransferTask::kErrLocalFile, "cannot read " + partPath);
    }
    // The size of the part is the resume point; no other record of progress is consulted.
    uint64_t offset = static_cast<uint64_t>(st.st_size);
    // A part longer than the known total cannot be a beginning of this file, so it is emptied. A
    // total of 0 means that the size is not known yet.
    if (task.totalBytes > 0 && offset > task.totalBytes) {
        if (ftruncate(part.get(), 0) != 0) {
            return TransferOutcome::failed(TransferTask::kErrLocalFile, "cannot reset " + partPath);
        }
        offset = 0;
    }
    task.completedBytes = offset;

    // A part that is complete already, say after a failed rename, skips the request: a range
    // starting at the end of the file cannot be satisfied.
    bool needFetch = !(task.totalBytes > 0 && offset == task.totalBytes);
    int writeErrno = 0;
    std::string refusal;
    int refusalErr = TransferTask::kErrDevice;
    if (needFetch) {
        TransferHttpClient::Headers headers;
        // With 700 bytes on disk this asks for "bytes=700-".
        if (offset > 0) headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        TransferSpeedMeter meter;
        auto fetched = job.http.get(
            address, headers,
            [&](SoupMessage* msg) {
                unsigned status = soup_message_get_status(msg);
                SoupMessageHeaders* response = soup_message_get_response_headers(msg);
                if (status == SOUP_STATUS_PARTIAL_CONTENT) {
                    goffset start = 0, end = 0, total = 0;
                    // The range must begin exactly at `offset`, or the bytes would land in the
                    // wrong place. A negative total means that the server did not state the full
                    // size.
                    if (!soup_message_headers_get_content_range(response, &start, &end, &total) ||
                        static_cast<uint64_t>(start) != offset || total < 0) {
                        refusal = "unexpected range in the reply";
                        return false;
                    }
                    // The total covers the whole file, not the rest: "bytes 700-999/1000" gives
                    // 1000.
                    task.totalBytes = static_cast<uint64_t>(total);
                    return true;
                }
                if (status == SOUP_STATUS_OK) {
                    // The whole file again: begin the part anew.
                    if (offset > 0 && ftruncate(part.get(), 0) != 0) {
                        refusal = "cannot reset " + partPath;
                        refusalErr = TransferTask::kErrLocalFile;
                        return false;
                    }
                    offset = 0;
                    task.completedBytes = 0;
                    // Without a length the total becomes 0, and the size comparison after the
                    // fetch is passed over.
                    goffset length = soup_message_headers_get_content_length(response);
                    task.totalBytes = length > 0 ? static_cast<uint64_t>(length) : 0;
                    return true;
                }
                refusal = "the device answered " + std::to_string(status);
                if (status == SOUP_STATUS_NOT_FOUND) refusalErr = TransferTask::kErrNotFound;
                return false;
            },
            [&](const char* data, size_t size) {
                // pwrite() may take less than it was given, so the loop moves on by what was
                // written. The position is explicit, which is why emptying the part needs no seek,
                // just `offset` set to 0.
                while (size > 0) {
                    ssize_t wrote = pwrite(part.get(), data, size, static_cast<off_t>(offset));
                    if (wrote < 0 && errno == EINTR) continue;
                    if (wrote <= 0) {
                        // A write that takes nothing sets no errno; it is treated as a full disk.
                        writeErrno = wrote < 0 ? errno : ENOSPC;
                        return false;
                    }
                    offset += static_cast<uint64_t>(wrote);
                    data += wrote;
                    size -= static_cast<size_t>(wrote);
                    task.completedBytes = offset;
                    // When progress() answers false, neither writeErrno nor `refusal` is set, so
                    // the run ends as stopped and not as failed.
                    if (meter.add(static_cast<uint64_t>(wrote), task.speed) && !job.progress()) {
                        return false;
                    }
                }
                return true;
            },
            job.cancellable,
            [&]() {
                // A pause in the reply: what has come so far shows now, not when more comes.
                if (meter.quiet(task.speed)) job.progress();
            });
        // The order matters: a callback that returned false also broke off the transfer, so its
        // own reason has to be read before the general network error. A cancel comes before them
        // all.
        if (fetched.cancelled) return TransferOutcome::stopped();
        if (writeErrno != 0) {
            return TransferOutcome::failed(
                diskFullErrno(writeErrno) ? TransferTask::kErrDiskFull
                                          : TransferTask::kErrLocalFile,
                std::string("writing ") + partPath + " failed: " + g_strerror(writeErrno));
        }
        if (!refusal.empty()) return TransferOutcome::failed(refusalErr, refusal);
        if (fetched.stoppedBySink) return TransferOutcome::stopped();
        if (!fetched.transportOk || !fetched.complete) {
            return TransferOutcome::failed(TransferTask::kErrNetwork,
                                           "download broke off: " + fetched.error);
        }
    }
    if (task.totalBytes != 0 && offset != task.totalBytes) {
        return TransferOutcome::failed(TransferTask::kErrSizeMismatch,
                                       "received " + std::to_string(offset) + " of " +
                                           std::to_string(task.totalBytes) + " bytes");
    }
    // For a file of unknown size, this is where the real total is entered.
    task.totalBytes = offset;
    // The bytes are in the page cache once written: a crash or a kill of the program loses none
    // of them, so no flush to the disk is forced here (it would cost more than the transfer).
    if (!part.close()) {
        // Closing can report a write error that the file system had held back, so it is checked
        // before the part gets its final name.
        int error = errno;
        return TransferOutcome::failed(
            diskFullErrno(error) ? TransferTask::kErrDiskFull : TransferTask::kErrLocalFile,
            "cannot complete " + partPath);
    }
    // The final name; a file that appeared there meanwhile keeps its place.
    while (!renameNoReplace(partPath, task.localPath)) {
        if (errno != EEXIST) {
            return TransferOutcome::failed(TransferTask::kErrLocalFile,
                                           "cannot rename " + partPath);
        }
        // The part keeps its old name while a new target is sought. If "a.txt" has appeared, the
        // next try is "a (1).txt"; had the task held "a (1).txt", it would be "a (1) (1).txt".
        std::string folder = task.localPath.substr(0, task.localPath.rfind('/'));
        task.localPath = freeLocalPath(folder, path_component::last(task.localPath));
        task.name = path_component::last(task.localPath);
    }
    return TransferOutcome{};
}
