// The transfer engine's task list: kept in memory for quick listing and written behind, in order,
// to an SQLite database (WAL) by one writer thread with prepared statements only, so that queued,
// running, stopped and finished tasks and each download's confirmed offset survive a crash or a
// kill of the process. A damaged database is moved aside (with a log line) and a fresh one begun.
#pragma once

#include "engine/transfer/TransferTask.h"
#include "platform/Dispatch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct sqlite3 sqlite3;

class TransferTaskStore {
  public:
    using Log = std::function<void(const std::string& line)>;
    static constexpr const char* kFileName = "transfer-tasks.db";

    // Opens (or creates) the database in `folder` and loads its tasks; tasks that were running
    // when the process ended wait again. Null only when the folder cannot hold a database at all.
    static std::unique_ptr<TransferTaskStore> open(const std::string& folder, Log log);
    ~TransferTaskStore();
    TransferTaskStore(const TransferTaskStore&) = delete;
    TransferTaskStore& operator=(const TransferTaskStore&) = delete;

    // Adds the tasks (their ids are given here, in order) and returns the ids.
    std::vector<int64_t> add(std::vector<TransferTask> tasks);
    // Writes a changed task back (matched by id); false when it is gone.
    bool update(const TransferTask& task);
    // Removes tasks; returns the removed ones.
    std::vector<TransferTask> remove(const std::vector<int64_t>& ids);

    std::optional<TransferTask> task(int64_t id) const;
    // Tasks in id order that pass `filter`, `offset` of them skipped and at most `limit` given;
    // `total` receives how many passed.
    std::vector<TransferTask> list(const std::function<bool(const TransferTask&)>& filter,
                                   size_t offset, size_t limit, size_t* total = nullptr) const;
    // Like list(), handing each task to `fn` in place instead of copying it (under the store's
    // lock: `fn` must not call the store); returns how many passed.
    size_t visit(const std::function<bool(const TransferTask&)>& filter, size_t offset,
                 size_t limit, const std::function<void(const TransferTask&)>& fn) const;
    // Ids of the tasks that pass `filter`.
    std::vector<int64_t> ids(const std::function<bool(const TransferTask&)>& filter) const;
    // The waiting task with the lowest id, marked running; none when nothing waits.
    std::optional<TransferTask> takeNextWaiting();
    size_t size() const;

    // Waits until everything changed so far is on disk.
    void flush();

  private:
    struct DatabaseClose {
        void operator()(sqlite3* db) const;
    };
    using Database = std::unique_ptr<sqlite3, DatabaseClose>;

    TransferTaskStore(Database db, Log log);
    static Database openChecked(const std::string& path, std::string& why);
    void write(std::function<void(sqlite3*)> change);
    void track(const TransferTask& task, const TransferTask* before);

    Database db_;
    Log log_;
    mutable std::mutex mutex_;
    std::map<int64_t, TransferTask> tasks_;
    std::set<int64_t> waiting_;
    int64_t nextId_ = 1;
    dispatch::SerialQueue writer_{"transfer-db"};
};
