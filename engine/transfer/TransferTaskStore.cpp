/*
 * Keeps the task list in a map guarded by mutex_ and mirrors its changes into an SQLite table.
 * Readers look at memory alone; add(), update() and remove() change memory under the lock, release
 * it, then queue a job on writer_ that carries its own copy of the data and runs the SQL. A write
 * that fails is logged, and memory keeps its state. open() checks the database, replaces one that
 * does not pass, loads the rows and rebuilds the set of waiting ids that takeNextWaiting() draws
 * from.
 */
#include "engine/transfer/TransferTaskStore.h"

#include "platform/Folders.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS tasks ("
    " id INTEGER PRIMARY KEY, type INTEGER NOT NULL, status INTEGER NOT NULL,"
    " is_dir INTEGER NOT NULL, name TEXT NOT NULL, src TEXT NOT NULL, des TEXT NOT NULL,"
    " user_id TEXT NOT NULL, device_id TEXT NOT NULL, local_path TEXT NOT NULL,"
    " err_no INTEGER NOT NULL, completed_bytes INTEGER NOT NULL, total_bytes INTEGER NOT NULL,"
    " completed_files INTEGER NOT NULL, total_files INTEGER NOT NULL,"
    " completed_date INTEGER NOT NULL)";

// This order is a contract: bindAll() and the UPDATE's parameters count it from 1, the row loop in
// open() from 0, so all must change together. src, for example, is bound at 6 and read at 5.
constexpr const char* kColumns =
    "id, type, status, is_dir, name, src, des, user_id, device_id, local_path, err_no,"
    " completed_bytes, total_bytes, completed_files, total_files, completed_date";

// One prepared statement, finalised when it goes.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void text(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void number(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    // Runs the statement to its end and makes it ready for the next bindings.
    bool run() {
        // The result is kept before the reset, which a loop needs in order to bind its next row.
        // Only SQLITE_DONE counts as success, so this fits statements that return no rows.
        int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return rc == SQLITE_DONE;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Serves the INSERT and the UPDATE alike, since the latter numbers its parameters ?1 to ?16 in
// this order. speed is not stored and is 0 again after a load.
void bindAll(Statement& s, const TransferTask& t) {
    s.number(1, t.id);
    s.number(2, t.type);
    s.number(3, t.status);
    s.number(4, t.isDir ? 1 : 0);
    s.text(5, t.name);
    s.text(6, t.src);
    s.text(7, t.des);
    s.text(8, t.userId);
    s.text(9, t.deviceId);
    s.text(10, t.localPath);
    s.number(11, t.errNo);
    s.number(12, static_cast<int64_t>(t.completedBytes));
    s.number(13, static_cast<int64_t>(t.totalBytes));
    s.number(14, t.completedFiles);
    s.number(15, t.totalFiles);
    s.number(16, t.completedDate);
}

// The task list names the person's files and the device's addresses: the database (and the
// journal files SQLite makes beside it with the database's mode) is its owner's only, also when
// an earlier run left it readable by others.
void keepPrivate(const std::string& path) {
    // Creating the file here with 0600 means SQLite finds it already private. This must come
    // before the database is opened: closing a descriptor drops the process's POSIX locks on that
    // file, also those of an open SQLite connection. O_NOFOLLOW refuses a symbolic link as the
    // last component; an old mode such as 0644 becomes 0600.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && (st.st_mode & 077) != 0)
        static_cast<void>(::fchmod(fd.get(), st.st_mode & 0700));
    for (const char* extra : {"-wal", "-shm"}) {
        const std::string beside = path + extra;
        if (::lstat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
            static_cast<void>(::chmod(beside.c_str(), st.st_mode & 0700));
    }
}

}  // namespace

void TransferTaskStore::DatabaseClose::operator()(sqlite3* db) const {
    // sqlite3_close() refuses while a statement is still unfinalised, so each Statement must be
    // gone before its Database is.
    sqlite3_close(db);
}

// Opens the database and checks it; null when it is damaged or not a database.
TransferTaskStore::Database TransferTaskStore::openChecked(const std::string& path,
                                                           std::string& why) {
    sqlite3* raw = nullptr;
    // FULLMUTEX because the connection is used by the thread that opens it and then by the writer
    // thread.
    int rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    Database held(raw);  // also a handle that failed to open is closed
    sqlite3* db = held.get();
    if (rc != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : "cannot open";
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    // Opening alone hardly reads the file, so one that is not a database usually fails at these
    // first statements. With WAL, synchronous=NORMAL syncs at checkpoints rather than at each
    // commit: a killed process loses no commit, a power cut may lose the latest.
    bool ok = exec(db, "PRAGMA journal_mode=WAL") && exec(db, "PRAGMA synchronous=NORMAL") &&
              exec(db, kSchema);
    if (ok) {
        // quick_check answers a single row "ok" for a sound file and describes the problems
        // otherwise. The block finalises the statement before held can close the connection.
        Statement check(db, "PRAGMA quick_check");
        ok = check && sqlite3_step(check.get()) == SQLITE_ROW && columnText(check.get(), 0) == "ok";
    }
    if (!ok) {
        why = sqlite3_errmsg(db);
        return nullptr;
    }
    return held;
}

std::unique_ptr<TransferTaskStore> TransferTaskStore::open(const std::string& folder, Log log) {
    std::string path = folder + "/" + kFileName;
    std::string why;
    static_cast<void>(folders::ensurePrivateFolder(folder));
    keepPrivate(path);
    Database db = openChecked(path, why);
    if (!db) {
        // Keep the damaged file for a look later and begin again with an empty list.
        std::string aside = path + ".damaged-" + std::to_string(std::time(nullptr));
        bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
        // SQLite finds these files by the database's name, so leftovers of the old one would be
        // taken for the new one's.
        for (const char* extra : {"-wal", "-shm"}) std::remove((path + extra).c_str());
        if (log) {
            log("task database " + path + " is damaged (" + why + "); " +
                (moved ? "moved aside to " + aside : std::string("could not be moved aside")) +
                ", starting a new one");
        }
        if (!moved) std::remove(path.c_str());
        keepPrivate(path);
        db = openChecked(path, why);
        if (!db) {
            if (log) log("task database " + path + " cannot be created: " + why);
            return nullptr;
        }
    }
    std::unique_ptr<TransferTaskStore> store(new TransferTaskStore(std::move(db), std::move(log)));
    Statement select(store->db_.get(),
                     std::string("SELECT ") + kColumns + " FROM tasks ORDER BY id");
    std::vector<int64_t> requeued;
    while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
        sqlite3_stmt* s = select.get();
        TransferTask t;
        t.id = sqlite3_column_int64(s, 0);
        t.type = sqlite3_column_int(s, 1);
        t.status = sqlite3_column_int(s, 2);
        t.isDir = sqlite3_column_int(s, 3) != 0;
        t.name = columnText(s, 4);
        t.src = columnText(s, 5);
        t.des = columnText(s, 6);
        t.userId = columnText(s, 7);
        t.deviceId = columnText(s, 8);
        t.localPath = columnText(s, 9);
        t.errNo = sqlite3_column_int(s, 10);
        t.completedBytes = static_cast<uint64_t>(sqlite3_column_int64(s, 11));
        t.totalBytes = static_cast<uint64_t>(sqlite3_column_int64(s, 12));
        t.completedFiles = sqlite3_column_int(s, 13);
        t.totalFiles = sqlite3_column_int(s, 14);
        t.completedDate = sqlite3_column_int64(s, 15);
        // A task that ran when the process ended waits for a worker again.
        if (t.status == TransferTask::kRunning) {
            t.status = TransferTask::kWaiting;
            requeued.push_back(t.id);
        }
        // waiting_ is not stored but rebuilt from the statuses. nextId_ ends one above the highest
        // id: rows 3 and 7 give 8.
        if (t.status == TransferTask::kWaiting) store->waiting_.insert(t.id);
        store->nextId_ = std::max(store->nextId_, t.id + 1);
        store->tasks_.emplace(t.id, std::move(t));
    }
    // Written back only after the loop, so that no row changes while the SELECT is still stepping
    // through the table; update() also needs the task to be in tasks_ already.
    for (int64_t id : requeued) store->update(store->tasks_.at(id));
    return store;
}

TransferTaskStore::TransferTaskStore(Database db, Log log)
    : db_(std::move(db)), log_(std::move(log)) {}

TransferTaskStore::~TransferTaskStore() {
    flush();
}

// The change runs later on the writer thread, so it must capture copies, not references to the
// caller's data. The raw pointer stays valid because the destructor flushes the queue before db_
// closes.
void TransferTaskStore::write(std::function<void(sqlite3*)> change) {
    sqlite3* db = db_.get();
    writer_.async([db, change = std::move(change)] { change(db); });
}

void TransferTaskStore::flush() {
    writer_.sync([] {});
}

// Keeps waiting_ equal to the ids whose status is kWaiting. Call it with mutex_ held and before
// the stored task is overwritten, as before points at that entry. A task going from waiting to
// paused is erased, one going from paused to waiting is inserted.
void TransferTaskStore::track(const TransferTask& task, const TransferTask* before) {
    if (before && before->status == TransferTask::kWaiting) waiting_.erase(before->id);
    if (task.status == TransferTask::kWaiting) waiting_.insert(task.id);
}

// Ids are given under the lock, so a batch gets consecutive ones whatever ids came in: with
// nextId_ at 5, three tasks become 5, 6 and 7.
std::vector<int64_t> TransferTaskStore::add(std::vector<TransferTask> tasks) {
    std::vector<int64_t> ids;
    ids.reserve(tasks.size());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (TransferTask& t : tasks) {
            t.id = nextId_++;
            ids.push_back(t.id);
            track(t, nullptr);
            tasks_.emplace(t.id, t);
        }
    }
    Log log = log_;
    write([tasks = std::move(tasks), log](sqlite3* db) {
        exec(db, "BEGIN");
        Statement insert(db, std::string("INSERT INTO tasks (") + kColumns +
                                 ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        bool ok = static_cast<bool>(insert);
        for (const TransferTask& t : tasks) {
            if (!ok) break;
            bindAll(insert, t);
            ok = insert.run();
        }
        if (!ok || !exec(db, "COMMIT")) {
            // The message is read before ROLLBACK, whose own result would replace it.
            if (log) log(std::string("task database: adding tasks failed: ") + sqlite3_errmsg(db));
            exec(db, "ROLLBACK");
        }
    });
    return ids;
}

// Replaces the whole task, so the caller's copy must be current in every field. An id that was
// removed returns false and queues nothing, so a late update does not bring it back.
bool TransferTaskStore::update(const TransferTask& task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tasks_.find(task.id);
        if (it == tasks_.end()) return false;
        track(task, &it->second);
        it->second = task;
    }
    Log log = log_;
    write([task, log](sqlite3* db) {
        Statement replace(db, std::string("UPDATE tasks SET type=?2, status=?3, is_dir=?4, name=?5,"
                                          " src=?6, des=?7, user_id=?8, device_id=?9,"
                                          " local_path=?10, err_no=?11, completed_bytes=?12,"
                                          " total_bytes=?13, completed_files=?14,"
                                          " total_files=?15, completed_date=?16 WHERE id=?1"));
        bool ok = static_cast<bool>(replace);
        if (ok) {
            bindAll(replace, task);
            ok = replace.run();
        }
        if (!ok && log) log(std::string("task database: update failed: ") + sqlite3_errmsg(db));
    });
    return true;
}

std::vector<TransferTask> TransferTaskStore::remove(const std::vector<int64_t>& ids) {
    std::vector<TransferTask> removed;
    std::vector<int64_t> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int64_t id : ids) {
            auto it = tasks_.find(id);
            if (it == tasks_.end()) continue;
            // An id must leave both containers under one lock, as takeNextWaiting() looks up its
            // pick with at(). An id listed twice is found only the first time: {4, 4} returns one
            // task.
            waiting_.erase(id);
            removed.push_back(std::move(it->second));
            tasks_.erase(it);
            gone.push_back(id);
        }
    }
    if (gone.empty()) return removed;
    Log log = log_;
    write([gone, log](sqlite3* db) {
        exec(db, "BEGIN");
        Statement del(db, "DELETE FROM tasks WHERE id=?1");
        bool ok = static_cast<bool>(del);
        for (int64_t id : gone) {
            if (!ok) break;
            del.number(1, id);
            ok = del.run();
        }
        if (!ok || !exec(db, "COMMIT")) {
            if (log) log(std::string("task database: removing failed: ") + sqlite3_errmsg(db));
            exec(db, "ROLLBACK");
        }
    });
    return removed;
}

std::optional<TransferTask> TransferTaskStore::task(int64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return std::nullopt;
    return it->second;
}

std::vector<TransferTask> TransferTaskStore::list(
    const std::function<bool(const TransferTask&)>& filter, size_t offset, size_t limit,
    size_t* total) const {
    std::vector<TransferTask> out;
    size_t passed = visit(filter, offset, limit, [&](const TransferTask& t) { out.push_back(t); });
    if (total) *total = passed;
    return out;
}

size_t TransferTaskStore::visit(const std::function<bool(const TransferTask&)>& filter,
                                size_t offset, size_t limit,
                                const std::function<void(const TransferTask&)>& fn) const {
    // Counting goes on past limit so that the result is the full number of matches: with 10
    // passing, offset 4 and limit 3, fn gets the fifth to seventh and 10 is returned. filter runs
    // under the lock too, so it must not call the store either.
    size_t passed = 0;
    size_t given = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, t] : tasks_) {
        if (filter && !filter(t)) continue;
        if (passed >= offset && given < limit) {
            fn(t);
            ++given;
        }
        ++passed;
    }
    return passed;
}

std::vector<int64_t> TransferTaskStore::ids(
    const std::function<bool(const TransferTask&)>& filter) const {
    std::vector<int64_t> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, t] : tasks_) {
        if (!filter || filter(t)) out.push_back(id);
    }
    return out;
}

std::optional<TransferTask> TransferTaskStore::takeNextWaiting() {
    TransferTask taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.empty()) return std::nullopt;
        // The set is ordered, so its first id is the lowest. Taking it out and marking the task
        // running under one lock keeps two workers from getting the same task.
        int64_t id = *waiting_.begin();
        waiting_.erase(waiting_.begin());
        TransferTask& t = tasks_.at(id);
        t.status = TransferTask::kRunning;
        t.errNo = TransferTask::kErrNone;
        taken = t;
    }
    // Outside the block, because update() locks mutex_ itself and one thread cannot lock a
    // std::mutex twice.
    update(taken);
    return taken;
}

size_t TransferTaskStore::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}
