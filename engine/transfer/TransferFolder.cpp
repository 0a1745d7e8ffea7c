/*
 * Moves a whole folder tree between the local disk and a device, in either direction. A run first
 * reads the source tree into a flat list, then loads the task's journal of finished files and
 * works out the totals from both. Next it makes the folders, and then it moves the missing files
 * one at a time, each as a small task of its own handed to TransferUpload or TransferDownload.
 * Each finished file is noted in the journal, so a run that stops or fails can be taken up later.
 * The journal is removed only once the whole list is through.
 */
#include "engine/transfer/TransferFolder.h"

#include "engine/transfer/TransferDownload.h"
#include "engine/transfer/TransferUpload.h"
#include "platform/GObjectRef.h"
#include "platform/JsonFields.h"
#include "platform/PathComponent.h"
#include "platform/UniqueFd.h"

#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
using Failure = std::optional<TransferOutcome>;

// The same suffix TransferDownload uses, so the names uniqueName reserves and removeParts deletes
// are those of its partial files.
constexpr const char* kPartSuffix = TransferDownload::kPartSuffix;
// A journal larger than this is not read (the task then starts over).
constexpr gsize kMaxJournalBytes = 64 * 1024 * 1024;

// One file or folder of a task's tree; folders come before what they hold.
struct Entry {
    // Also the key under which the journal notes a finished file.
    std::string rel;       // below the task's folder, on the source's side ("a/b.txt")
    // Differs from rel where a device name had to be changed to be usable or unique locally;
    // walkLocal sets both alike.
    std::string localRel;  // download: where it lands below the local folder
    bool isDir = false;
    // Stays 0 for folders, and for a device file listed without an unsigned size.
    uint64_t size = 0;
};

// What walkLocal and listDevice fill. Both add a folder before they descend into it, so a single
// pass over the entries can make each folder after its parent. Bytes and files leave folders out.
struct Tree {
    std::vector<Entry> entries;
    uint64_t bytes = 0;
    int files = 0;
};

// An empty side adds no slash: "" and "a" give "a", "/x" and "" give "/x", "/" and "a" give "/a".
// Relative paths therefore never start with a slash at the top level.
std::string join(const std::string& folder, const std::string& rel) {
    if (rel.empty()) return folder;
    if (folder.empty()) return rel;
    if (folder.back() == '/') return folder + rel;
    return folder + "/" + rel;
}

// "a/b.txt" gives "a"; "b.txt" gives "", which join then turns into the task's folder itself.
std::string parentOf(const std::string& rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// "/a/b//" becomes "/a/b", while "/" stays as it is.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A file size limit (EFBIG) and a used-up quota (EDQUOT) are reported like a full disk.
bool diskFullErrno(int error) {
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// The log function may be empty, and calling an empty std::function would throw.
void logLine(const TransferJobContext& job, const std::string& line) {
    if (job.log) job.log("task " + std::to_string(job.task.id) + ": " + line);
}

// A reply without a code yields -1, so it can't pass for success, which is 0.
int64_t codeOf(const json& body) {
    return json_fields::integerOr(body, "code", -1);
}

// The finished files of one task, kept as NUL-terminated records after a first record that names
// the task, so that a journal left behind by another task is never taken for this one's.
class Journal {
  public:
    // Loads what earlier runs noted. On each early return (no file, too large, unreadable, no
    // record, another task's identity) fresh_ stays true and nothing counts as done, so the first
    // note starts the file anew.
    Journal(std::string path, std::string identity)
        : path_(std::move(path)), identity_(std::move(identity)) {
        gchar* contents = nullptr;
        gsize length = 0;
        struct stat st;
        if (stat(path_.c_str(), &st) != 0 || static_cast<gsize>(st.st_size) > kMaxJournalBytes ||
            !g_file_get_contents(path_.c_str(), &contents, &length, nullptr)) {
            return;
        }
        // Takes over the GLib buffer, so it is freed on the early return below too.
        GCharPtr held(contents);
        std::vector<std::string> records;
        size_t start = 0;
        // A record cut short by a crash has no NUL and is left out.
        for (size_t i = 0; i < length; ++i) {
            if (contents[i] != '\0') continue;
            records.emplace_back(contents + start, i - start);
            start = i + 1;
        }
        if (records.empty() || records.front() != identity_) return;
        // The first record is the identity, not a file, so it is skipped.
        done_.insert(records.begin() + 1, records.end());
        fresh_ = false;
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    bool has(const std::string& rel) const { return done_.count(rel) > 0; }

    // Notes a finished file; false when the note could not be written (the file would then be
    // sent again by a later run, nothing worse).
    bool note(const std::string& rel) {
        // Remembered before the write, so the file counts as done for the rest of this run even if
        // the disk refuses the note.
        done_.insert(rel);
        if (broken_) return false;
        // The file is opened at the first note only. A run that finishes nothing leaves the
        // journal on disk untouched.
        if (!fd_) {
            g_mkdir_with_parents(takeChars(g_path_get_dirname(path_.c_str())).c_str(), 0700);
            // A fresh journal is truncated, which drops the records of another task; otherwise new
            // records go after the old ones.
            fd_.reset(open(path_.c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (fresh_ ? O_TRUNC : 0),
                           0600));
            // The identity has to be the first record, because the constructor compares the front
            // one before it accepts the rest.
            if (!fd_ || (fresh_ && !append(identity_))) return fail();
            fresh_ = false;
        }
        return append(rel) || fail();
    }

    void remove() {
        fd_.reset();
        unlink(path_.c_str());
    }

  private:
    // Writes the record with its closing NUL, going on after short writes and interrupted calls. A
    // NUL can't occur inside a noted path: local names are C strings, and listedEntry refuses
    // device names that hold one.
    bool append(const std::string& record) {
        std::string bytes = record;
        bytes.push_back('\0');
        const char* data = bytes.data();
        size_t size = bytes.size();
        while (size > 0) {
            ssize_t wrote = write(fd_.get(), data, size);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            data += wrote;
            size -= static_cast<size_t>(wrote);
        }
        return true;
    }
    // After one failure nothing more is written in this run, so no record is put behind one that
    // may be half written.
    bool fail() {
        broken_ = true;
        return false;
    }

    std::string path_;
    std::string identity_;
    std::set<std::string> done_;
    UniqueFd fd_;
    // True while the file on disk holds nothing usable for this task; decides between truncating
    // and appending.
    bool fresh_ = true;
    bool broken_ = false;
};

// Direction, source and destination together. If one of them differs, the journal found is ignored
// and replaced.
std::string identityOf(const TransferTask& task) {
    return std::to_string(task.type) + "\n" + task.src + "\n" + task.des;
}

// --- Counting -------------------------------------------------------------------------------

// Sizes and file counts of the whole tree, with what earlier runs finished counted as done.
void startTotals(TransferTask& task, const Tree& tree, const Journal& journal) {
    // All four counts are set anew from the tree and the journal, so journal records whose file
    // has since left the tree are not counted. With files of 10, 20 and 30 bytes and the second
    // one noted, the task starts at 20 of 60 bytes and 1 of 3 files.
    task.totalBytes = tree.bytes;
    task.totalFiles = tree.files;
    task.completedBytes = 0;
    task.completedFiles = 0;
    for (const Entry& entry : tree.entries) {
        if (entry.isDir || !journal.has(entry.rel)) continue;
        task.completedBytes += entry.size;
        ++task.completedFiles;
    }
}

// Counts one more finished file (of `size` bytes, where the tree said `listed`) and notes it.
bool finishFile(TransferJobContext& job, Journal& journal, const Entry& entry, uint64_t size) {
    TransferTask& task = job.task;
    // Swaps the listed size for the real one: with a total of 60, a file listed with 20 that
    // turned out to be 25 makes it 65. The total already contains the listed size, so the
    // subtraction can't go below zero.
    task.totalBytes = task.totalBytes - entry.size + size;
    task.completedBytes += size;
    ++task.completedFiles;
    task.speed = 0;
    // A failed note is only logged; the file itself has arrived.
    if (!journal.note(entry.rel)) logLine(job, "cannot note " + entry.rel + " as done");
    // False means the run should stop, and the callers turn it into a stopped outcome. The file is
    // already counted and noted by then.
    return job.progress();
}

// Runs one file of the tree as a task of its own, its progress counted into the folder's task.
TransferOutcome runFile(TransferJobContext& job, TransferTask& file) {
    TransferTask& folder = job.task;
    // Bytes of the files finished before this one. Each report adds the file's own progress to
    // this fixed base instead of to the last report: with 100 before and the file at 40, the
    // folder shows 140.
    const uint64_t before = folder.completedBytes;
    auto report = [&folder, &file, before] {
        folder.completedBytes = before + file.completedBytes;
        folder.speed = file.speed;
    };
    // Shares the folder job's reader, connection, cancellable and log, but works on the file's
    // task. Both callbacks copy the file's numbers into the folder's task first, so what is
    // reported or committed is the folder.
    TransferJobContext fileJob{file,
                               job.reader,
                               job.http,
                               job.cancellable,
                               job.log,
                               [&] {
                                   report();
                                   return job.progress();
                               },
                               [&] {
                                   report();
                                   return job.commit();
                               },
                               job.uploadChunkBytes};
    TransferOutcome outcome = file.type == TransferTask::kUpload ? TransferUpload::run(fileJob)
                                                                 : TransferDownload::run(fileJob);
    // Takes the file's bytes out again. finishFile adds them for a finished file, which would
    // otherwise count twice, and a file that failed leaves no partial bytes in the sum.
    folder.completedBytes = before;
    return outcome;
}

// The outcome of a file that did not finish, for the folder's task.
TransferOutcome fileFailed(const Entry& entry, TransferOutcome outcome) {
    // A cancelled run is no failure of this entry, so its outcome passes through without the path
    // in front.
    if (outcome.cancelled) return outcome;
    outcome.reason = entry.rel + ": " + outcome.reason;
    return outcome;
}

// Moves one file of the tree and counts it done; the outcome for the folder's task when it did
// not finish.
Failure moveFile(TransferJobContext& job, Journal& journal, const Entry& entry,
                 TransferTask& file) {
    TransferOutcome outcome = runFile(job, file);
    if (outcome.cancelled || outcome.status != TransferTask::kFinished) {
        return fileFailed(entry, outcome);
    }
    // Counts the size the file's own task ended with, which can differ from the listed one if the
    // file changed in between.
    if (!finishFile(job, journal, entry, file.totalBytes)) return TransferOutcome::stopped();
    return std::nullopt;
}

// --- Local side -----------------------------------------------------------------------------

// Reads the tree below the open folder `fd` (taken over), names in byte order. Links are left
// out: they could lead anywhere, outside the folder that was chosen too.
bool walkLocal(TransferJobContext& job, UniqueFd fd, const std::string& rel, int depth, Tree& tree,
               std::string& error) {
    // The directory handle owns the descriptor from here on. Children are looked up and opened
    // relative to it, so moving or replacing a parent folder meanwhile doesn't lead the walk
    // elsewhere.
    DirRef dir = adoptDir(std::move(fd));
    if (!dir) {
        error = "cannot read the folder " + (rel.empty() ? "itself" : rel);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* item = readdir(dir.get())) {
        std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // readdir promises no order; sorting makes each run go through the same tree in the same
    // order.
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const std::string& name : names) {
        std::string childRel = join(rel, name);
        struct stat st;
        // Without AT_SYMLINK_NOFOLLOW the call would describe the link's target, and the link
        // check below would never match.
        if (fstatat(dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = "cannot read " + childRel;
            ok = false;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            logLine(job, "leaves out the link " + childRel + " (links are not followed)");
            continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            logLine(job, "leaves out " + childRel + " (neither a file nor a folder)");
            continue;
        }
        // Checked before adding, and files and folders both count, so the tree never grows past
        // the limit.
        if (tree.entries.size() >= TransferFolder::kMaxEntries) {
            error = "the folder holds more than " + std::to_string(TransferFolder::kMaxEntries) +
                    " items";
            ok = false;
            break;
        }
        if (S_ISREG(st.st_mode)) {
            auto size = static_cast<uint64_t>(st.st_size);
            tree.entries.push_back(Entry{childRel, childRel, false, size});
            tree.bytes += size;
            ++tree.files;
            continue;
        }
        // The task's own folder has depth 1. A folder at the greatest depth may hold files but no
        // further folder. As each level keeps its directory open while it descends, this also
        // bounds the open descriptors.
        if (depth >= TransferFolder::kMaxDepth) {
            error = "the folder is nested too deeply at " + childRel;
            ok = false;
            break;
        }
        tree.entries.push_back(Entry{childRel, childRel, true, 0});
        // The name may have become a link since fstatat looked at it; O_NOFOLLOW makes the open
        // fail then.
        UniqueFd child(openat(dirfd(dir.get()), name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            error = "cannot read the folder " + childRel;
            ok = false;
            break;
        }
        if (!walkLocal(job, std::move(child), childRel, depth + 1, tree, error)) {
            ok = false;
            break;
        }
    }
    return ok;
}

// Makes one level only, so the parent must exist already; the callers go through the tree parents
// first.
Failure makeLocalFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0) return std::nullopt;
    // Saved at once, because the lstat below may overwrite errno before the message is built.
    int error = errno;
    struct stat st;
    // A folder of ours from an earlier run; anything else in its place is not taken over.
    if (error == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return TransferOutcome::failed(
        diskFullErrno(error) ? TransferTask::kErrDiskFull : TransferTask::kErrLocalFile,
        "cannot make the folder " + path + ": " + g_strerror(error));
}

// Removes the ".part" files below the open folder `fd` (taken over), following no link.
void removeParts(UniqueFd fd, int depth) {
    DirRef dir = adoptDir(std::move(fd));
    if (!dir) return;
    // Names are gathered first and removed afterwards, because changing a directory while readdir
    // goes through it leaves open which entries it still returns.
    std::vector<std::pair<std::string, bool>> items;
    while (dirent* item = readdir(dir.get())) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Clearing up is best effort: an item that can't be examined is passed over and the rest
        // goes on.
        if (fstatat(dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && path_component::hasSuffixAfterStem(name, kPartSuffix)) {
            items.emplace_back(name, false);
        } else if (S_ISDIR(st.st_mode) && depth < TransferFolder::kMaxDepth) {
            items.emplace_back(name, true);
        }
    }
    for (const auto& [name, isDir] : items) {
        if (!isDir) {
            unlinkat(dirfd(dir.get()), name.c_str(), 0);
            continue;
        }
        UniqueFd child(openat(dirfd(dir.get()), name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child) removeParts(std::move(child), depth + 1);
    }
}

// --- Device side ----------------------------------------------------------------------------

struct Device {
    // Held by reference, so a Device must not outlive the job it was made from.
    TransferJobContext& job;
    std::string base;
    TransferHttpClient::Headers headers;

    TransferHttpClient::Result post(const char* path, const json& body) {
        return job.http.requestJson("POST", base + path, body, headers, job.cancellable);
    }

    Failure makeFolder(const std::string& path) {
        auto reply = post(TransferFolder::kCreatePath, {{"path", path}});
        // Asked before transportOk, so a cancelled request ends as stopped and not as a network
        // error.
        if (reply.cancelled) return TransferOutcome::stopped();
        if (!reply.transportOk) {
            return TransferOutcome::failed(TransferTask::kErrNetwork,
                                           "folder request: " + reply.error);
        }
        // Any code but 0 fails, and so does a reply without one, since codeOf gives -1 for it.
        if (codeOf(reply.body) != 0) {
            return TransferOutcome::failed(TransferTask::kErrDevice,
                                           "the device did not make the folder " + path +
                                               " (status " + std::to_string(reply.status) + ")");
        }
        return std::nullopt;
    }

    struct Listed {
        std::string name;
        bool isDir = false;
        uint64_t size = 0;
    };

    // One level of a device folder, page by page.
    Failure list(const std::string& path, std::vector<json>& out) {
        // The offset is the number of entries gathered so far, so `out` must be empty at the start
        // and keep entries that listedEntry refuses later; dropping them here would shift the
        // pages. With a total of 250 and pages of 100, the offsets are 0, 100 and 200.
        for (;;) {
            auto reply = post(
                TransferFolder::kListPath,
                {{"path", path}, {"offset", out.size()}, {"limit", TransferFolder::kListPage}});
            if (reply.cancelled) return TransferOutcome::stopped();
            if (!reply.transportOk) {
                return TransferOutcome::failed(TransferTask::kErrNetwork,
                                               "listing request: " + reply.error);
            }
            int64_t code = codeOf(reply.body);
            if (code == 7) {
                return TransferOutcome::failed(TransferTask::kErrNotFound,
                                               "the device has no folder " + path);
            }
            // Both pointers lead into reply.body and hold for this round only. They stay null if
            // the code isn't 0 or a member is missing or of the wrong kind, which the check below
            // reports as one device error.
            const json* data = nullptr;
            if (code == 0) {
                auto it = reply.body.find("data");
                if (it != reply.body.end() && it->is_object()) data = &*it;
            }
            const json* entries = nullptr;
            if (data) {
                auto it = data->find("entries");
                if (it != data->end() && it->is_array()) entries = &*it;
            }
            if (!entries) {
                return TransferOutcome::failed(TransferTask::kErrDevice,
                                               "the device did not list " + path + " (status " +
                                                   std::to_string(reply.status) + ")");
            }
            for (const json& entry : *entries) out.push_back(entry);
            // Checked after each page, so a device that keeps announcing more can't make the list
            // grow without end.
            if (out.size() > TransferFolder::kMaxEntries) {
                return TransferOutcome::failed(TransferTask::kErrDevice,
                                               "the folder holds more than " +
                                                   std::to_string(TransferFolder::kMaxEntries) +
                                                   " items");
            }
            auto total = data->find("total");
            bool more = total != data->end() && total->is_number_unsigned() &&
                        total->get<uint64_t>() > out.size();
            // An empty page ends the listing even if the total promises more; the same offset
            // would otherwise be asked for again and again. Without a usable total, the first page
            // is taken as the whole.
            if (entries->empty() || !more) return std::nullopt;
        }
    }
};

// A device's entry as a name that can be asked for again and a kind; none for what no folder
// could hold ("", ".", "..", a "/" or a NUL inside).
std::optional<Device::Listed> listedEntry(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    Device::Listed out;
    out.name = name->get<std::string>();
    if (out.name.empty() || out.name == "." || out.name == ".." ||
        out.name.find('/') != std::string::npos || out.name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    auto isDir = entry.find("is_dir");
    // Both true and the number 1 mark a folder; anything else, a missing member included, is
    // treated as a file.
    out.isDir =
        isDir != entry.end() && ((isDir->is_boolean() && isDir->get<bool>()) ||
                                 (isDir->is_number_integer() && isDir->get<int64_t>() == 1));
    auto size = entry.find("size");
    if (!out.isDir && size != entry.end() && size->is_number_unsigned()) {
        out.size = size->get<uint64_t>();
    }
    return out;
}

// A local name for `wanted` that no other entry of the same folder has: neither the name nor
// its ".part" is taken, so two device files never share a partial file.
std::string uniqueName(std::set<std::string>& used, const std::string& wanted) {
    // Two device files "a" and "a.part" show why both are checked: "a" reserves "a" and "a.part",
    // so the second one becomes "a (1).part".
    auto taken = [&](const std::string& name) {
        return used.count(name) > 0 || used.count(name + kPartSuffix) > 0;
    };
    std::string name = wanted;
    if (taken(name)) {
        size_t dot = wanted.rfind('.');
        // A name without a dot, or with its only dot in front, has no extension: ".profile"
        // becomes ".profile (1)", while "b.txt" becomes "b (1).txt".
        std::string stem = (dot == std::string::npos || dot == 0) ? wanted : wanted.substr(0, dot);
        std::string ext = (dot == std::string::npos || dot == 0) ? "" : wanted.substr(dot);
        for (int n = 1; taken(name); ++n) {
            name = path_component::safe(stem + " (" + std::to_string(n) + ")" + ext);
        }
    }
    used.insert(name);
    used.insert(name + kPartSuffix);
    return name;
}

// Reads the device's tree below `path` into `tree`.
Failure listDevice(Device& device, const std::string& path, const std::string& rel,
                   const std::string& localRel, int depth, Tree& tree) {
    std::vector<json> raw;
    if (auto failure = device.list(path, raw)) return failure;
    std::vector<Device::Listed> items;
    for (const json& entry : raw) {
        if (auto item = listedEntry(entry)) {
            items.push_back(std::move(*item));
        } else {
            logLine(device.job, "leaves out an entry of " + path + " that names no file");
        }
    }
    // Sorting brings equal names together for the removal below. It also makes uniqueName give out
    // the same local names in each run over an unchanged folder, so a later run looks for its
    // files where the earlier one put them.
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    items.erase(std::unique(items.begin(), items.end(),
                            [](const auto& a, const auto& b) { return a.name == b.name; }),
                items.end());
    // One set for each folder: names only have to differ from those beside them.
    std::set<std::string> used;
    for (const Device::Listed& item : items) {
        if (tree.entries.size() >= TransferFolder::kMaxEntries) {
            return TransferOutcome::failed(TransferTask::kErrDevice,
                                           "the folder holds more than " +
                                               std::to_string(TransferFolder::kMaxEntries) +
                                               " items");
        }
        // Keeps the device's own name, since the file is requested and noted under it; only the
        // local path gets the adapted one.
        std::string childRel = join(rel, item.name);
        std::string childLocal = join(localRel, uniqueName(used, path_component::safe(item.name)));
        tree.entries.push_back(Entry{childRel, childLocal, item.isDir, item.size});
        if (!item.isDir) {
            tree.bytes += item.size;
            ++tree.files;
            continue;
        }
        if (depth >= TransferFolder::kMaxDepth) {
            return TransferOutcome::failed(TransferTask::kErrDevice,
                                           "the folder is nested too deeply at " + childRel);
        }
        if (auto failure =
                listDevice(device, join(path, item.name), childRel, childLocal, depth + 1, tree)) {
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace

TransferOutcome TransferFolder::upload(TransferJobContext& job, const std::string& journalPath) {
    TransferTask& task = job.task;
    // Only a folder the person chose may be read, and only through no link.
    if (!TransferUpload::isPlainAbsolutePath(task.src) || !job.reader.openPermission(task.src)) {
        return TransferOutcome::failed(TransferTask::kErrPermission,
                                       "no permission to read " + task.src);
    }
    UniqueFd root(open(task.src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        return TransferOutcome::failed(
            errno == ENOENT ? TransferTask::kErrNotFound : TransferTask::kErrLocalFile,
            "cannot read the folder " + task.src);
    }
    Tree tree;
    std::string error;
    if (!walkLocal(job, std::move(root), "", 1, tree, error)) {
        return TransferOutcome::failed(TransferTask::kErrLocalFile, error);
    }
    // Loaded after the walk, as the totals need both the tree and what is already done.
    Journal journal(journalPath, identityOf(task));
    startTotals(task, tree, journal);
    if (!job.progress()) return TransferOutcome::stopped();

    Device device{job, job.deviceBase(), {{"Authorization", "Bearer " + job.reader.deviceToken()}}};
    if (device.base.empty()) {
        return TransferOutcome::failed(TransferTask::kErrNetwork, "no device address");
    }
    // An empty destination means the device's top folder: "" and a task named "Photos" give
    // "/Photos".
    const std::string deviceRoot = join(task.des.empty() ? "/" : task.des, task.name);
    if (auto failure = device.makeFolder(deviceRoot)) return *failure;
    // Folders aren't noted in the journal, so a later run asks for all of them again. Making them
    // apart from the files also brings over empty ones.
    for (const Entry& entry : tree.entries) {
        if (!entry.isDir) continue;
        if (auto failure = device.makeFolder(join(deviceRoot, entry.rel))) {
            return fileFailed(entry, *failure);
        }
    }
    for (const Entry& entry : tree.entries) {
        if (entry.isDir || journal.has(entry.rel)) continue;
        TransferTask file;
        file.id = task.id;
        file.type = TransferTask::kUpload;
        // For "a/b.txt" below "/Photos" the file's task gets the destination "/Photos/a" and the
        // name "b.txt".
        file.src = join(task.src, entry.rel);
        file.des = join(deviceRoot, parentOf(entry.rel));
        file.name = path_component::last(entry.rel);
        if (auto failure = moveFile(job, journal, entry, file)) return *failure;
    }
    // Reached only when no file is left to send; the returns above keep the journal for the next
    // run.
    journal.remove();
    return TransferOutcome{};
}

TransferOutcome TransferFolder::download(TransferJobContext& job, const std::string& journalPath) {
    TransferTask& task = job.task;
    Device device{job, job.deviceBase(), {{"Authorization", "Bearer " + job.reader.deviceToken()}}};
    if (device.base.empty()) {
        return TransferOutcome::failed(TransferTask::kErrNetwork, "no device address");
    }
    // Without this, a source such as "/a/b/" would end in an empty last component, and the
    // folder's local name is taken from that component.
    const std::string source = withoutTrailingSlashes(task.src);
    Tree tree;
    if (auto failure = listDevice(device, source, "", "", 1, tree)) return *failure;
    Journal journal(journalPath, identityOf(task));
    startTotals(task, tree, journal);

    // The local folder: a new one, chosen once and kept with the task so that a later run goes on
    // in it.
    if (task.localPath.empty()) {
        // The destination itself is never made here. stat follows links, so a link to a folder is
        // accepted.
        struct stat st;
        if (stat(task.des.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return TransferOutcome::failed(TransferTask::kErrLocalFile,
                                           "destination folder missing: " + task.des);
        }
        task.localPath = TransferDownload::freeLocalPath(
            task.des, path_component::safe(path_component::last(source), "download"));
        // The free path may end in another name than the source, so the task takes over the name
        // really used.
        task.name = path_component::last(task.localPath);
        // Committed before the folder is made, so that a run cut off right after making it doesn't
        // leave behind a folder the task doesn't know of.
        if (!job.commit()) return TransferOutcome::stopped();
    } else if (!job.progress()) {
        return TransferOutcome::stopped();
    }
    if (auto failure = makeLocalFolder(task.localPath)) return *failure;
    for (const Entry& entry : tree.entries) {
        if (!entry.isDir) continue;
        if (auto failure = makeLocalFolder(join(task.localPath, entry.localRel))) return *failure;
    }
    for (const Entry& entry : tree.entries) {
        if (entry.isDir || journal.has(entry.rel)) continue;
        std::string local = join(task.localPath, entry.localRel);
        // A regular file of the listed size with no partial file beside it is taken as done. The
        // last lstat reuses `st`, so type and size have to be compared before it.
        struct stat st;
        // Finished by an earlier run that ended before it noted so.
        if (lstat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) == entry.size &&
            lstat((local + kPartSuffix).c_str(), &st) != 0) {
            // Real and listed size are equal here, so the total stays as it is.
            if (!finishFile(job, journal, entry, entry.size)) return TransferOutcome::stopped();
            continue;
        }
        TransferTask file;
        file.id = task.id;
        file.type = TransferTask::kDownload;
        file.src = join(source, entry.rel);
        file.des = join(task.localPath, parentOf(entry.localRel));
        // Set beforehand, so the file's task carries the place listDevice chose for it.
        file.localPath = local;
        file.name = path_component::last(entry.localRel);
        file.totalBytes = entry.size;
        if (auto failure = moveFile(job, journal, entry, file)) return *failure;
    }
    journal.remove();
    return TransferOutcome{};
}

void TransferFolder::discard(const TransferTask& task, const std::string& journal) {
    // The journal goes for both directions and whatever the status; a missing one is no error.
    unlink(journal.c_str());
    // The partial files looked for here are those of an unfinished download that had already
    // chosen its folder.
    if (task.type != TransferTask::kDownload || task.status == TransferTask::kFinished ||
        task.localPath.empty()) {
        return;
    }
    UniqueFd fd(open(task.localPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Starts at depth 1 like the listing. Only partial files are deleted; folders and files that
    // arrived whole stay.
    if (fd) removeParts(std::move(fd), 1);
}
