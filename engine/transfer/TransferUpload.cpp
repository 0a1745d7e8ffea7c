/*
 * Uploads one local file in chunks, with the device's answers deciding where each chunk starts.
 * run() checks path and permission, opens the file, asks how many bytes the device holds, then
 * sends from there; the offset in each reply becomes the next start until a reply says complete.
 * job.task carries the state along: total, bytes so far and speed. Replies pass through
 * readReply(), whose defaults of -1 make a missing or mistyped code or offset fail the checks in
 * run().
 */
#include "engine/transfer/TransferUpload.h"

#include "platform/TextEncoding.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

using json = nlohmann::ordered_json;

struct FileService {
    int64_t code = -1;
    int64_t offset = -1;
    bool complete = false;
};

FileService readReply(const json& body) {
    FileService out;
    if (!body.is_object()) return out;
    auto code = body.find("code");
    if (code != body.end() && code->is_number_integer()) out.code = code->get<int64_t>();
    auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
        auto offset = data->find("offset");
        if (offset != data->end() && offset->is_number_integer()) {
            out.offset = offset->get<int64_t>();
        }
        auto complete = data->find("complete");
        out.complete = complete != data->end() && complete->is_boolean() && complete->get<bool>();
    }
    return out;
}

std::string encodeQuery(const std::string& text) {
    return text_encoding::percentEncoded(text, text_encoding::keep::kPathSlashes);
}

std::string devicePathFor(const TransferTask& task) {
    // "/docs" and "/docs/" with the name a.txt both give "/docs/a.txt"; an empty des gives
    // "/a.txt".
    std::string folder = task.des.empty() ? "/" : task.des;
    if (folder.back() != '/') folder += '/';
    return folder + task.name;
}

}  // namespace

bool TransferUpload::isPlainAbsolutePath(const std::string& path) {
    if (path.size() < 2 || path[0] != '/') return false;
    size_t start = 1;
    // The bound is <= so that a trailing slash yields one last, empty part: for "/a/" start
    // reaches 3, the size, and the path is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    // open() stops at a zero byte, so a path holding one would open something other than the
    // string the permission was asked about.
    return path.find('\0') == std::string::npos;
}

TransferOutcome TransferUpload::run(TransferJobContext& job) {
    TransferTask& task = job.task;
    if (task.isDir) {
        return TransferOutcome::failed(TransferTask::kErrFolderUnsupported,
                                       "folder uploads are not supported");
    }
    // Only what the person chose may be read.
    if (!isPlainAbsolutePath(task.src) || !job.reader.openPermission(task.src)) {
        return TransferOutcome::failed(TransferTask::kErrPermission,
                                       "no permission to read " + task.src);
    }
    // O_NOFOLLOW refuses a symbolic link as the last component, so a granted name does not lead to
    // another file that way.
    UniqueFd file(::open(task.src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return TransferOutcome::failed(
            errno == ENOENT ? TransferTask::kErrNotFound : TransferTask::kErrLocalFile,
            "cannot read " + task.src);
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    task.totalBytes = size;

    std::string base = job.deviceBase();
    if (base.empty())
        return TransferOutcome::failed(TransferTask::kErrNetwork, "no device address");
    std::string devicePath = devicePathFor(task);
    TransferHttpClient::Headers headers = {{"Authorization", "Bearer " + job.reader.deviceToken()}};

    auto asked =
        job.http.requestJson("POST", base + kOffsetPath, {{"path", devicePath}, {"size", size}},
                             headers, job.cancellable);
    if (asked.cancelled) return TransferOutcome::stopped();
    if (!asked.transportOk) {
        return TransferOutcome::failed(TransferTask::kErrNetwork, "offset request: " + asked.error);
    }
    FileService state = readReply(asked.body);
    // An offset beyond size would make size - offset wrap round below. One equal to size is
    // allowed: the device may hold all bytes already.
    if (state.code != 0 || state.offset < 0 || static_cast<uint64_t>(state.offset) > size) {
        return TransferOutcome::failed(
            TransferTask::kErrDevice,
            "the file service refused the upload (status " + std::to_string(asked.status) + ")");
    }
    uint64_t offset = static_cast<uint64_t>(state.offset);
    task.completedBytes = offset;
    bool complete = state.complete;
    // Counts refused chunks over the whole upload, not in a row: three are followed, the fourth
    // ends it.
    int resyncs = 0;
    TransferSpeedMeter meter;
    uint64_t reported = 0;
    // An empty file also passes through here unless the device already calls it complete: size 0
    // gives a chunk of length 0, whose reply can report completion.
    while (!complete) {
        uint64_t length = std::min<uint64_t>(job.uploadChunkBytes, size - offset);
        std::string url = base + kChunkPath + "?path=" + encodeQuery(devicePath) +
                          "&offset=" + std::to_string(offset) + "&size=" + std::to_string(size);
        auto began = std::chrono::steady_clock::now();
        // Progress while the chunk goes out, not only once the device confirmed it.
        auto sent = job.http.sendFileRange(
            "PUT", url, file.get(), offset, length, headers,
            [&, chunkStart = offset](uint64_t bytes) {
                task.completedBytes = chunkStart + bytes;
                // bytes counts from the start of this chunk while the meter is given the increase:
                // 100 and then 250 add 100 and 150. The answer of progress() is not used here; a
                // stop through it takes effect after the chunk.
                if (meter.add(bytes - reported, task.speed)) job.progress();
                reported = bytes;
            },
            job.cancellable);
        // The next chunk counts from 0 again; a leftover value would make the unsigned difference
        // wrap.
        reported = 0;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (sent.cancelled) return TransferOutcome::stopped();
        if (sent.localReadFailed) {
            return TransferOutcome::failed(TransferTask::kErrLocalFile,
                                           "cannot read " + task.src + ": " + sent.error);
        }
        if (!sent.transportOk) {
            return TransferOutcome::failed(TransferTask::kErrNetwork,
                                           "upload broke off: " + sent.error);
        }
        FileService reply = readReply(sent.body);
        if (reply.offset < 0 || static_cast<uint64_t>(reply.offset) > size) {
            return TransferOutcome::failed(
                TransferTask::kErrDevice,
                "the file service answered " + std::to_string(sent.status));
        }
        if (reply.code != 0) {
            // The device holds another offset: continue from there, a few times at most.
            if (++resyncs > 3) {
                return TransferOutcome::failed(
                    reply.code == 2 ? TransferTask::kErrSizeMismatch : TransferTask::kErrDevice,
                    "the file service refused a chunk");
            }
        }
        if (reply.code == 0 && seconds > 0) {
            // Bytes the device confirmed over the time of this chunk: 8,000,000 in 2 seconds give
            // 4,000,000. The cap of 4e9 is below the largest uint32_t.
            task.speed = static_cast<uint32_t>(std::min<double>(
                static_cast<double>(reply.offset - static_cast<int64_t>(offset)) / seconds, 4e9));
        }
        offset = static_cast<uint64_t>(reply.offset);
        complete = reply.complete;
        task.completedBytes = offset;
        if (!job.progress()) return TransferOutcome::stopped();
        // Without this the loop would go on sending empty chunks to a device that holds all bytes
        // yet does not finish.
        if (!complete && offset == size) {
            return TransferOutcome::failed(TransferTask::kErrSizeMismatch,
                                           "the device did not take the whole file");
        }
    }
    task.completedBytes = size;
    return TransferOutcome{};
}
