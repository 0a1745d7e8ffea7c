/*
 * Answers JSON operations on a stored task list and carries out waiting tasks on a fixed set of
 * worker threads. Operations change the store and wake the workers; workerLoop() takes a task and
 * enters it in running_, and runJob() works on its own copy without the lock, then writes the
 * result back. mutex_ guards running_ and the init and stop flags. A running task is not ended
 * directly: its entry in running_ notes what should become of it, its cancellable is triggered,
 * and runJob() acts on the note when the job returns. No task is taken before "init".
 */
#include "engine/transfer/TransferEngineCore.h"

#include "engine/transfer/TransferDownload.h"
#include "engine/transfer/TransferFolder.h"
#include "engine/transfer/TransferHttpClient.h"
#include "engine/transfer/TransferUpload.h"
#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/JsonFields.h"
#include "platform/PathComponent.h"

#include <gio/gio.h>

#include <unistd.h>
#include <ctime>

namespace {

using json = nlohmann::ordered_json;

// The common form of a reply; without data it carries an empty object rather than null.
json reply(int code, const std::string& message, json data = json::object()) {
    return json{{"error_code", code}, {"error_msg", message}, {"data", std::move(data)}};
}

// A text as a JSON string (bytes that are not UTF-8 replaced).
void appendString(std::string& out, const std::string& text) {
    // Plain ASCII with nothing to escape is copied as it is, which covers names like "a.txt". One
    // quote, backslash, control character or byte from 0x80 up sends the whole text through the
    // JSON library.
    bool plain = true;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// One task as the list gives it, written straight as text: the list of a poll can hold many
// thousands of them.
void appendEntry(std::string& out, const TransferTask& t) {
    // Both helpers write a leading comma, so they work only after the id, which opens the object
    // without one. Keys are not escaped and must be plain literals.
    auto number = [&](const char* key, auto value) {
        out += ",\"";
        out += key;
        out += "\":";
        out += std::to_string(value);
    };
    auto text = [&](const char* key, const std::string& value) {
        out += ",\"";
        out += key;
        out += "\":";
        appendString(out, value);
    };
    out += "{\"id\":";
    out += std::to_string(t.id);
    text("task_name", t.name);
    text("src", t.src);
    text("des", t.des);
    number("is_dir", t.isDir ? 1 : 0);
    number("status", t.status);
    number("err_no", t.errNo);
    number("type", t.type);
    number("completed_size", t.completedBytes);
    number("total_size", t.totalBytes);
    number("completed_files", t.completedFiles);
    number("total_files", t.totalFiles);
    number("completed_date", t.completedDate);
    number("speed", t.speed);
    text("local_path", t.localPath);
    out += '}';
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
json idArray(const std::vector<int64_t>& ids) {
    json out = json::array();
    for (int64_t id : ids) out.push_back(id);
    return out;
}

}  // namespace

std::unique_ptr<TransferEngineCore> TransferEngineCore::create(
    const std::string& dbPath, std::shared_ptr<OVPPCDataReader> reader, Log log, int workers) {
    auto store = TransferTaskStore::open(dbPath, log);
    // A store that does not open gives a null engine, and no thread is started.
    if (!store) return nullptr;
    std::unique_ptr<TransferEngineCore> core(
        new TransferEngineCore(std::move(store), std::move(reader), std::move(log)));
    // Set before the first worker starts, because workers read it without a lock.
    core->journalFolder_ = dbPath + "/" + kJournalFolderName;
    // At least one worker runs, even for a count of 0 or less. The raw pointer stays valid for the
    // threads because the destructor joins them before the members go.
    for (int i = 0; i < std::max(1, workers); ++i) {
        core->workers_.emplace_back([raw = core.get()] { raw->workerLoop(); });
    }
    return core;
}

// A null reader is replaced by an empty one, which answers "", 0 or false, so later calls need no
// null test.
TransferEngineCore::TransferEngineCore(std::unique_ptr<TransferTaskStore> store,
                                       std::shared_ptr<OVPPCDataReader> reader, Log log)
    : store_(std::move(store)),
      reader_(reader ? std::move(reader) : std::make_shared<OVPPCDataReader>()),
      log_(std::move(log)) {}

TransferEngineCore::~TransferEngineCore() {
    {
        // Set under the lock, so a worker between its test of stopping_ and its wait cannot miss
        // the wake-up. Interrupted tasks go back to waiting, so that they can be taken up again
        // after the next start.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& [id, running] : running_) {
            running.statusAfterStop = TransferTask::kWaiting;
            g_cancellable_cancel(running.cancellable);
        }
        wake_.notify_all();
    }
    // The lock has to be released by now: a worker needs it to finish runJob(). The flush comes
    // after the joins so that it includes the states they wrote last.
    for (std::thread& worker : workers_) worker.join();
    store_->flush();
}

void TransferEngineCore::logLine(const std::string& line) const {
    if (log_) log_(line);
}

bool TransferEngineCore::isInitialised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_;
}

// The list is answered without taking mutex_, so a poll does not wait behind other operations. A
// body that is not an object goes to handleOther(), which refuses it.
std::string TransferEngineCore::handle(const std::string& op, const json& body) {
    if (body.is_object() && op == "get_list") return opGetList(body);
    return handleOther(op, body).dump(-1, ' ', false, json::error_handler_t::replace);
}

TransferEngineCore::json TransferEngineCore::handleOther(const std::string& op, const json& body) {
    if (!body.is_object()) return reply(kCodeBadRequest, "the body must be a JSON object");
    // Held for the whole operation. The op methods, requeue() and cancelRunning() rely on it and
    // must not lock again. Log lines are written under it too, so the log callback must not send
    // an operation back in.
    std::lock_guard<std::mutex> lock(mutex_);
    if (op == "set_device_info") {
        // Tasks copy these ids when they are added; a later change does not touch tasks already in
        // the store.
        userId_ = json_fields::textOr(body, "user_id");
        deviceId_ = json_fields::textOr(body, "device_id");
        logLine("set_device_info user " + userId_ + " device " + deviceId_);
        return reply(0, "");
    }
    if (op == "init") {
        // Workers may have been asleep since create(), even with waiting tasks in the store, so
        // they are woken here.
        initialised_ = true;
        logLine("init " + body.dump(-1, ' ', false, json::error_handler_t::replace));
        wake_.notify_all();
        return reply(0, "");
    }
    if (op == "deinit") {
        // Cleared before the cancels, so a worker that comes back from its job takes no further
        // task. The tasks return to waiting and resume after the next "init".
        initialised_ = false;
        for (auto& [id, running] : running_) {
            running.statusAfterStop = TransferTask::kWaiting;
            g_cancellable_cancel(running.cancellable);
        }
        logLine("deinit");
        return reply(0, "");
    }
    if (op == "add") return opAdd(body);
    // "start" takes up paused and failed tasks, "retry" just the failed ones.
    if (op == "start") return requeue(body, true);
    if (op == "stop") return opStop(body);
    if (op == "retry") return requeue(body, false);
    if (op == "del") return opDel(body);
    if (op == "clear") return opClear(body);
    return reply(kCodeUnknownOperation, "unknown operation");
}

TransferEngineCore::json TransferEngineCore::opAdd(const json& body) {
    auto list = body.find("task_list");
    if (list == body.end() || !list->is_array()) return reply(kCodeBadRequest, "no task_list");
    if (list->size() > kMaxAddEntries) return reply(kCodeBadRequest, "too many tasks");
    int type = json_fields::integerOr(body, "task_type", 0) == 1 ? TransferTask::kUpload
                                                                 : TransferTask::kDownload;
    std::string des = json_fields::textOr(body, "des_path");
    if (des.empty()) return reply(kCodeBadRequest, "no des_path");
    // Tasks are gathered first and stored together at the end, so one entry without a path refuses
    // the whole request and adds nothing.
    std::vector<TransferTask> tasks;
    tasks.reserve(list->size());
    for (const json& entry : *list) {
        std::string path = json_fields::textOr(entry, "path");
        if (path.empty()) return reply(kCodeBadRequest, "a task has no path");
        TransferTask t;
        t.type = type;
        t.src = path;
        t.des = des;
        t.isDir = json_fields::integerOr(entry, "is_dir", 0) == 1;
        // For a single-file download this is provisional; TransferDownload::run() puts in the name
        // it chose on disk.
        t.name = path_component::last(path);
        t.userId = userId_;
        t.deviceId = deviceId_;
        tasks.push_back(std::move(t));
    }
    auto ids = store_->add(std::move(tasks));
    wake_.notify_all();
    return reply(0, "", json{{"task_ids", idArray(ids)}});
}

std::string TransferEngineCore::opGetList(const json& body) const {
    // Status 1 and type 2 stand for "no filter", and are also the defaults. An empty user or
    // device likewise matches every task.
    int64_t status = json_fields::integerOr(body, "task_status", 1);
    int64_t type = json_fields::integerOr(body, "task_type", 2);
    int64_t offset = std::max<int64_t>(0, json_fields::integerOr(body, "offset", 0));
    int64_t len = json_fields::integerOr(body, "len", 1000);
    if (len < 0) len = 0;
    std::string user = json_fields::textOr(body, "user_id");
    std::string device = json_fields::textOr(body, "device_id");
    // Written straight from the store: a poll of thousands of tasks copies none of them.
    std::string out = "{\"error_code\":0,\"error_msg\":\"\",\"data\":{\"total\":";
    // The total is known only after the visit, so its place is remembered and the number inserted
    // at the end. Entries are appended behind that place, which therefore stays valid.
    const size_t totalAt = out.size();
    out += ",\"task_list\":[";
    const size_t listAt = out.size();
    // Room for about 256 bytes an entry. The smaller of len and the store size counts, so a huge
    // len reserves little: len 1000 with 3 tasks gives 3 * 256 + 96 = 864 bytes.
    out.reserve(std::min<size_t>(static_cast<size_t>(len), store_->size()) * 256 + 96);
    size_t total = store_->visit(
        [&](const TransferTask& t) {
            if (status != 1 && t.status != status) return false;
            if (type != 2 && t.type != type) return false;
            if (!user.empty() && t.userId != user) return false;
            if (!device.empty() && t.deviceId != device) return false;
            return true;
        },
        static_cast<size_t>(offset), std::min<size_t>(static_cast<size_t>(len), kMaxListLength),
        [&](const TransferTask& t) {
            // Text beyond the opening bracket means that an entry is there already, so a comma is
            // due.
            if (out.size() > listAt) out += ',';
            appendEntry(out, t);
        });
    out += "]}}";
    out.insert(totalAt, std::to_string(total));
    return out;
}

// With "all" set to 1 the listed ids are ignored. Otherwise task_ids and task_id are joined, and
// an id given twice stays in twice.
std::vector<int64_t> TransferEngineCore::selectedIds(const json& body) const {
    if (json_fields::integerOr(body, "all", 0) == 1) {
        int64_t type = json_fields::integerOr(body, "task_type", 2);
        return store_->ids([type](const TransferTask& t) { return type == 2 || t.type == type; });
    }
    std::vector<int64_t> ids;
    auto list = body.find("task_ids");
    if (list != body.end() && list->is_array()) {
        for (const json& item : *list) {
            // The element is wrapped in an object so that the field helper can read it by the same
            // rules as task_id. What it cannot read becomes -1 and is dropped.
            int64_t id = json_fields::integerOr(json{{"id", item}}, "id", -1);
            if (id > 0) ids.push_back(id);
        }
    }
    int64_t one = json_fields::integerOr(body, "task_id", -1);
    if (one > 0) ids.push_back(one);
    return ids;
}

// This is a request: the job ends later, on its worker. A task that is not running is left alone.
void TransferEngineCore::cancelRunning(int64_t id, int statusAfterStop, bool removed) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    it->second.statusAfterStop = statusAfterStop;
    // Once set, the mark stays, so a stop that follows a deletion cannot bring the task back.
    it->second.removed = it->second.removed || removed;
    g_cancellable_cancel(it->second.cancellable);
}

TransferEngineCore::json TransferEngineCore::requeue(const json& body, bool pausedToo) {
    std::vector<int64_t> acted;
    for (int64_t id : selectedIds(body)) {
        auto t = store_->task(id);
        // Other tasks are skipped without an error; the reply lists the ids that were changed. A
        // repeated id is waiting by its second turn and is skipped too.
        if (!t || !(t->status == TransferTask::kFailed ||
                    (pausedToo && t->status == TransferTask::kPaused))) {
            continue;
        }
        // The progress and the local path are kept, so a download can continue from its part.
        t->status = TransferTask::kWaiting;
        t->errNo = TransferTask::kErrNone;
        store_->update(*t);
        acted.push_back(id);
    }
    wake_.notify_all();
    return reply(0, "", json{{"task_ids", idArray(acted)}});
}

TransferEngineCore::json TransferEngineCore::opStop(const json& body) {
    std::vector<int64_t> acted;
    for (int64_t id : selectedIds(body)) {
        auto t = store_->task(id);
        if (!t) continue;
        if (t->status == TransferTask::kWaiting) {
            t->status = TransferTask::kPaused;
            t->speed = 0;
            store_->update(*t);
        } else if (t->status == TransferTask::kRunning) {
            // The stored status stays "running" until the worker lets go; runJob() then writes the
            // paused state.
            cancelRunning(id, TransferTask::kPaused, false);
        } else {
            continue;
        }
        // The answer is not used. The callback runs with mutex_ held, so it must not send an
        // operation back into the engine.
        if (t->type == TransferTask::kUpload) reader_->pausePermission(t->src);
        acted.push_back(id);
    }
    return reply(0, "", json{{"task_ids", idArray(acted)}});
}

TransferEngineCore::json TransferEngineCore::opDel(const json& body) {
    std::vector<int64_t> ids = selectedIds(body);
    for (int64_t id : ids) {
        // Waiting is passed although the task is going: runJob() puts that status on its copy, and
        // discardPartial() then sees an unfinished download and removes its part.
        if (running_.count(id)) cancelRunning(id, TransferTask::kWaiting, true);
    }
    std::vector<int64_t> acted;
    for (const TransferTask& t : store_->remove(ids)) {
        acted.push_back(t.id);
        // A running task's partial files go when its worker lets go of them.
        if (!running_.count(t.id)) discardPartial(t);
        if (t.type == TransferTask::kUpload) reader_->closePermission(t.src);
    }
    logLine("del " + std::to_string(acted.size()) + " task(s)");
    return reply(0, "", json{{"task_ids", idArray(acted)}});
}

TransferEngineCore::json TransferEngineCore::opClear(const json& body) {
    int64_t type = json_fields::integerOr(body, "task_type", 2);
    auto ids = store_->ids([type](const TransferTask& t) {
        return t.status == TransferTask::kFinished && (type == 2 || t.type == type);
    });
    auto removed = store_->remove(ids);
    std::vector<int64_t> acted;
    for (const TransferTask& t : removed) {
        acted.push_back(t.id);
        // A finished folder can still have its journal. A finished single file has none, and its
        // part was renamed away.
        if (t.isDir) discardPartial(t);
    }
    return reply(0, "", json{{"task_ids", idArray(acted)}});
}

// Named by task id, for example "42.done", so tasks do not share a journal.
std::string TransferEngineCore::journalOf(int64_t id) const {
    return journalFolder_ + "/" + std::to_string(id) + ".done";
}

void TransferEngineCore::discardPartial(const TransferTask& task) const {
    if (task.isDir) return TransferFolder::discard(task, journalOf(task.id));
    // An empty local path means that the download had not chosen a name yet; without the test,
    // unlink() would be given a bare ".part". Single uploads have no part to remove.
    if (task.type == TransferTask::kDownload && !task.localPath.empty() &&
        task.status != TransferTask::kFinished) {
        unlink((task.localPath + TransferDownload::kPartSuffix).c_str());
    }
}

void TransferEngineCore::workerLoop() {
    dispatch::nameThisThread("transfer-worker");
    // The client belongs to this thread and is used again from one job to the next.
    TransferHttpClient http;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        std::optional<TransferTask> next;
        // The search and the wait happen under the same lock as the adding of tasks, so a wake-up
        // between them is not lost.
        if (initialised_) next = store_->takeNextWaiting();
        if (!next) {
            wake_.wait(lock);
            continue;
        }
        GObjectRef<GCancellable> cancellable = adoptRef(g_cancellable_new());
        // Entered before the lock is released, so a stop or deletion can find the job from its
        // first moment. The entry borrows the cancellable, which `cancellable` keeps alive until
        // runJob() has erased the entry.
        running_[next->id] = Running{cancellable.get(), TransferTask::kWaiting, false};
        lock.unlock();
        runJob(std::move(*next), cancellable.get(), http);
        lock.lock();
    }
}

// The job refers to this copy of the task, and both report callbacks write it to the store. The
// second also flushes, for changes that must outlast a restart, such as a newly chosen local path.
void TransferEngineCore::runJob(TransferTask task, GCancellable* cancellable,
                                TransferHttpClient& http) {
    // Jobs report progress about once a second (or once a chunk); each report is written back.
    TransferJobContext job{task,
                           *reader_,
                           http,
                           cancellable,
                           log_,
                           [&]() { return store_->update(task); },
                           [&]() {
                               bool kept = store_->update(task);
                               store_->flush();
                               return kept;
                           },
                           uploadChunkBytes_.load()};
    logLine(std::string(task.type == TransferTask::kUpload ? "upload " : "download ") +
            std::to_string(task.id) + " starts: " + task.src);
    TransferOutcome outcome;
    if (task.isDir) {
        outcome = task.type == TransferTask::kUpload
                      ? TransferFolder::upload(job, journalOf(task.id))
                      : TransferFolder::download(job, journalOf(task.id));
    } else {
        outcome = task.type == TransferTask::kUpload ? TransferUpload::run(job)
                                                     : TransferDownload::run(job);
    }
    // The entry is dropped and the final status written under one lock, so an operation sees the
    // task either as running or with its result.
    std::lock_guard<std::mutex> lock(mutex_);
    Running running = running_[task.id];
    running_.erase(task.id);
    // A cancel outranks the reported outcome, so a job that failed because it was cut short is not
    // recorded as an error.
    bool cancelled = g_cancellable_is_cancelled(cancellable) || outcome.cancelled;
    task.speed = 0;
    if (cancelled) {
        // Stopped from outside: the part stays for the next run (unless the task is gone).
        task.status = running.statusAfterStop;
        task.errNo = TransferTask::kErrNone;
    } else {
        task.status = outcome.status;
        task.errNo = outcome.errNo;
    }
    if (task.status == TransferTask::kFinished) {
        task.completedFiles = task.totalFiles;
        task.completedDate = static_cast<int64_t>(std::time(nullptr));
    }
    // A removed task is not written back. An update the store refuses is treated the same way, and
    // what is left of the transfer is discarded.
    bool kept = !running.removed && store_->update(task);
    if (!kept) discardPartial(task);
    logLine("task " + std::to_string(task.id) + " ends: status " + std::to_string(task.status) +
            " err_no " + std::to_string(task.errNo) +
            (outcome.reason.empty() ? std::string() : " (" + outcome.reason + ")"));
    // A task back in the queue may be taken by an idle worker, which has to be woken for it.
    if (task.status == TransferTask::kWaiting) wake_.notify_all();
}
