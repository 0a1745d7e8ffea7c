// The transfer engine behind its middleware: the operations on the task list ("set_device_info",
// "init", "deinit", "get_list", "add", "start", "stop", "clear", "retry", "del") and the workers
// that move the bytes, a bounded number at a time, while the engine is initialised.
//
// Replies follow {"error_code": 0, "error_msg": "", "data": {...}}. Request members beyond those
// the program's transfer manager sends (which ops read which members) are:
//   "get_list": "task_status" (1: every status, else that status), "task_type" (2: both
//               directions), "offset", "len", "user_id", "device_id" (empty: any);
//               data {"total", "task_list": [{"id", "task_name", "src", "des", "is_dir",
//               "status", "err_no", "type", "completed_size", "total_size", "completed_files",
//               "total_files", "completed_date", "speed", "local_path"}]}
//   "start", "stop", "retry", "del": "task_ids" (array) or "task_id", or "all": 1 (with an
//               optional "task_type"); data {"task_ids": the tasks acted on}
//   "clear": removes finished tasks ("task_type" optional); data {"task_ids"}
//   "add": data {"task_ids": the new tasks, in order}; an entry with "is_dir" 1 is a whole
//               folder (TransferFolder), its sizes and file counts those of its tree
#pragma once

#include "engine/transfer/OVPPCDataReader.h"
#include "engine/transfer/TransferTaskStore.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GCancellable GCancellable;

class TransferEngineCore {
  public:
    using json = nlohmann::ordered_json;
    using Log = std::function<void(const std::string& line)>;

    static constexpr int kDefaultWorkers = 3;
    // The folder beside the database that keeps folder tasks' journals of finished files.
    static constexpr const char* kJournalFolderName = "folder-tasks";
    // The most entries one "add" may carry, and the most tasks one "get_list" answers.
    static constexpr size_t kMaxAddEntries = 10'000;
    static constexpr size_t kMaxListLength = 100'000;

    // Error codes of the replies.
    static constexpr int kCodeBadRequest = 1;
    static constexpr int kCodeUnknownOperation = 2;

    // Opens the task database in `dbPath`; null when no database can be kept there.
    static std::unique_ptr<TransferEngineCore> create(const std::string& dbPath,
                                                      std::shared_ptr<OVPPCDataReader> reader,
                                                      Log log, int workers = kDefaultWorkers);
    // Stops the workers (running transfers stop where they are and wait for the next run).
    ~TransferEngineCore();
    TransferEngineCore(const TransferEngineCore&) = delete;
    TransferEngineCore& operator=(const TransferEngineCore&) = delete;

    // Answers one middleware operation with the reply's JSON text. Safe from any thread.
    std::string handle(const std::string& op, const json& body);

    TransferTaskStore& store() { return *store_; }
    bool isInitialised() const;
    // Safe from any thread; a transfer that already started keeps the size it started with.
    void setUploadChunkBytes(uint64_t bytes) { uploadChunkBytes_.store(bytes); }

  private:
    struct Running {
        GCancellable* cancellable = nullptr;
        int statusAfterStop = 2;  // TransferTask::kWaiting
        bool removed = false;
    };

    TransferEngineCore(std::unique_ptr<TransferTaskStore> store,
                       std::shared_ptr<OVPPCDataReader> reader, Log log);
    void workerLoop();
    void runJob(TransferTask task, GCancellable* cancellable, class TransferHttpClient& http);

    json opAdd(const json& body);
    std::string opGetList(const json& body) const;
    json handleOther(const std::string& op, const json& body);
    // "start" (stopped and failed tasks) and "retry" (failed ones) make tasks wait again.
    json requeue(const json& body, bool pausedToo);
    json opStop(const json& body);
    json opDel(const json& body);
    json opClear(const json& body);
    std::vector<int64_t> selectedIds(const json& body) const;
    void cancelRunning(int64_t id, int statusAfterStop, bool removed);
    // What a task that is removed leaves behind: partial files, a folder task's journal.
    void discardPartial(const TransferTask& task) const;
    std::string journalOf(int64_t id) const;
    void logLine(const std::string& line) const;

    std::unique_ptr<TransferTaskStore> store_;
    std::shared_ptr<OVPPCDataReader> reader_;
    Log log_;
    std::atomic<uint64_t> uploadChunkBytes_{64ull * 1024 * 1024};
    std::string journalFolder_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool initialised_ = false;
    std::string userId_;
    std::string deviceId_;
    std::map<int64_t, Running> running_;
    std::vector<std::thread> workers_;
};
