/*
 * Stores, finds and removes passwords in the Secret Service, with a JSON file as the fallback.
 * Public calls build an Operation and queue it to one Worker thread. The worker starts an
 * operation only when the one before has ended, although a Secret Service call returns at once and
 * completes in a callback. A failed call sets a flag that sends later operations straight to the
 * file. Values found or stored are also remembered in memory under the Keychain's mutex, while the
 * Worker's own mutex guards its queue.
 */
#include "platform/Keychain.h"

#include "platform/AtomicFile.h"
#include "platform/BoundedJson.h"
#include "platform/Console.h"
#include "platform/ContextThread.h"
#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>

namespace {

using json = nlohmann::ordered_json;

// A secret the Secret Service handed over; its memory is wiped when it is freed.
using SecretText = std::unique_ptr<gchar, GRelease<secret_password_free>>;

// The fallback file holds a few short items; anything larger is not one of ours.
constexpr int64_t kMaxFallbackFileBytes = 1024 * 1024;

// Lookup, store and clear share this schema, so that they address the same items by service and
// account. With SECRET_SCHEMA_NONE libsecret also matches the schema's name, so renaming it would
// hide items already stored. The entry with the null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = {"com.orvalle.desktop.Password",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

void logFailure(const char* what, const GError* error) {
    // Only the failure is logged, never an item's value.
    console::warning(std::string("keychain: ") + what +
                     " failed: " + (error ? error->message : "unknown"));
}

// The file is an object of objects: {"mail": {"main": "x"}} gives "x" for service "mail" and
// account "main". Any step that does not find the expected shape gives nothing, so a caller cannot
// tell a damaged file from an absent item.
std::optional<std::string> fileLookup(const std::string& path, const std::string& service,
                                      const std::string& account) {
    auto text = atomic_file::readTextBounded(path, kMaxFallbackFileBytes);
    if (!text) return std::nullopt;
    json items = bounded_json::parse<json>(*text);
    if (!items.is_object()) return std::nullopt;
    auto byService = items.find(service);
    if (byService == items.end() || !byService->is_object()) return std::nullopt;
    auto value = byService->find(account);
    if (value == byService->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Sets the item, or removes it when `password` is empty of a value, and returns whether the file
// is then as asked. The whole file is read, changed and written back to keep the other items, so
// two calls must not overlap; the worker's one-at-a-time order sees to that within a Keychain.
bool fileWrite(const std::string& path, const std::string& service, const std::string& account,
               const std::optional<std::string>& password) {
    json items = json::object();
    // A file that cannot be read or parsed (also one too large to be ours) is replaced.
    if (auto text = atomic_file::readTextBounded(path, kMaxFallbackFileBytes)) {
        json parsed = bounded_json::parse<json>(*text);
        if (parsed.is_object()) items = std::move(parsed);
    }
    if (!items.contains(service) || !items[service].is_object()) {
        // Removing from an unknown service is already done, and returning here avoids creating a
        // file for it.
        if (!password) return true;
        items[service] = json::object();
    }
    if (password) {
        items[service][account] = *password;
    } else {
        if (!items[service].contains(account)) return true;
        items[service].erase(account);
        // A service goes with its last item: removing "main" from {"mail": {"main": "x"}} leaves
        // {}.
        if (items[service].empty()) items.erase(service);
    }
    // The replace handler substitutes invalid UTF-8, where the default handler would throw.
    std::string text = items.dump(2, ' ', false, json::error_handler_t::replace);
    return atomic_file::write(path, text + "\n", 0600);
}

}  // namespace

// One operation asked of the keychain; `finished` runs on the keychain's thread.
struct Keychain::Operation {
    enum class Kind { Read, Write, Remove };
    Kind kind = Kind::Read;
    std::string service;
    std::string account;
    std::string password;
    // For a Read, `ok` says whether the item was found and `value` holds it; a Write or Remove
    // passes no value.
    std::function<void(bool ok, const std::optional<std::string>& value)> finished;
};

// The keychain's thread: runs one operation at a time, in order. A Secret Service call is made
// asynchronously and cancelled after the time-out; the operation continues in its callback.
class Keychain::Worker {
  public:
    // Started in the body, once the mutex and the queue that the thread uses have been
    // constructed.
    explicit Worker(Keychain& owner) : owner_(owner) { thread_.start(); }
    // Lets the queued operations finish, then ends the thread.
    ~Worker() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Both conditions are needed: the queue is already empty while its last operation
            // waits for a Secret Service callback, which needs the thread's loop to arrive.
            idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
        }
        thread_.stop();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // May be called from any thread. Each operation posts one runNext; if that finds the worker
    // busy it does nothing, and finish picks the operation up later.
    void add(std::shared_ptr<Operation> operation) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(operation));
        }
        thread_.post([this] { runNext(); });
    }

  private:
    // What a Secret Service call carries to its callback.
    struct Call {
        // A Call lives from newCall until the libsecret callback takes it back into a unique_ptr.
        // Its share in the operation keeps the strings alive for that time.
        Worker* worker;
        std::shared_ptr<Operation> operation;
        GObjectRef<GCancellable> cancellable;
        GSourceRef timeout;
    };

    void runNext() {
        std::shared_ptr<Operation> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (busy_ || queue_.empty()) return;
            // Set under the same lock that empties the queue, so that the destructor cannot see an
            // empty queue and an idle worker in between.
            busy_ = true;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // Started without the lock, because an operation that needs no Secret Service call
        // finishes inside start, and finish locks the mutex again.
        start(std::move(next));
    }

    void finish(const std::shared_ptr<Operation>& operation, bool ok,
                const std::optional<std::string>& value) {
        // Runs before busy_ is cleared, so that the destructor waits until the result has been
        // handed over.
        if (operation->finished) operation->finished(ok, value);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
        // The runNext posted for the next operation may have come and gone while busy_ was set, so
        // the queue has to be looked at again here.
        runNext();
    }

    // Without a session bus the service cannot be reached, so the file is used at once. That case
    // does not set the failure flag and is checked anew for each operation.
    bool secretServiceUsable() const {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        return owner_.options_.useSecretService && !owner_.secretServiceFailed_ &&
               sessionBusAvailable();
    }

    // A time-out leads here too, since cancelling makes the call end with an error.
    void noteSecretFailure() {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        owner_.secretServiceFailed_ = true;
    }

    // Runs on the keychain's thread, but other threads read these fields through
    // rememberedPassword and lastStore, hence the owner's mutex.
    void record(const Operation& operation, Store store, const std::optional<std::string>& value) {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        owner_.lastStore_ = store;
        Key key(operation.service, operation.account);
        if (value) {
            owner_.remembered_[key] = *value;
        } else if (operation.kind != Operation::Kind::Read) {
            owner_.remembered_.erase(key);
        }
    }

    void forget(const Operation& operation) {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        owner_.remembered_.erase(Key(operation.service, operation.account));
    }

    // Returns an owning raw pointer, because it has to pass through libsecret as user data; the
    // callback frees it.
    Call* newCall(std::shared_ptr<Operation> operation) {
        auto* call = new Call{this, std::move(operation), adoptRef(g_cancellable_new()), nullptr};
        // Seconds become whole milliseconds, so 2.5 gives 2500. A negative setting counts as 0,
        // which cancels as soon as the loop runs the source.
        call->timeout.reset(g_timeout_source_new(
            static_cast<guint>(std::max(0.0, owner_.options_.timeoutSeconds) * 1000.0)));
        // The source holds its own reference on the cancellable and drops it when it is destroyed.
        g_source_set_callback(
            call->timeout.get(),
            [](gpointer cancellable) -> gboolean {
                // Does not end the operation itself: the pending call completes with an error, and
                // its usual callback then goes on with the file.
                g_cancellable_cancel(G_CANCELLABLE(cancellable));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(call->cancellable.get()), g_object_unref);
        // The time-out has to run on the keychain's own loop, not on the default context, so that
        // it takes turns with the other work of this thread.
        g_source_attach(call->timeout.get(), thread_.context());
        return call;
    }

    // Either finishes the operation before returning or leaves it to a libsecret callback. Each
    // path leads to one call of finish; without it busy_ would stay set and the queue would stand
    // still.
    void start(std::shared_ptr<Operation> operation) {
        const std::string& service = operation->service;
        const std::string& account = operation->account;
        switch (operation->kind) {
            case Operation::Kind::Read: {
                // Asked here even though the blocking overload has already looked, because an
                // operation queued earlier may have remembered the item since. A hit leaves
                // lastStore_ as it was.
                if (auto value = owner_.rememberedPassword(service, account)) {
                    finish(operation, true, value);
                    return;
                }
                if (!secretServiceUsable()) {
                    readFile(operation);
                    return;
                }
                Call* call = newCall(operation);
                // The name and value pairs must use the attribute names of schema() and end with a
                // null pointer.
                secret_password_lookup(schema(), call->cancellable.get(), &Worker::onLookedUp, call,
                                       "service", service.c_str(), "account", account.c_str(),
                                       nullptr);
                return;
            }
            case Operation::Kind::Write: {
                if (!secretServiceUsable()) {
                    writeFile(operation);
                    return;
                }
                Call* call = newCall(operation);
                // The label, such as "mail (main)", is what key management tools display; lookups
                // go by the attributes.
                std::string label = service + " (" + account + ")";
                secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                      operation->password.c_str(), call->cancellable.get(),
                                      &Worker::onStored, call, "service", service.c_str(),
                                      "account", account.c_str(), nullptr);
                return;
            }
            case Operation::Kind::Remove: {
                // In turn with the operations asked before it, which may remember the item.
                forget(*operation);
                if (!secretServiceUsable()) {
                    removeFromFile(operation, true);
                    return;
                }
                Call* call = newCall(operation);
                secret_password_clear(schema(), call->cancellable.get(), &Worker::onCleared, call,
                                      "service", service.c_str(), "account", account.c_str(),
                                      nullptr);
                return;
            }
        }
    }

    static void onLookedUp(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw = nullptr;
        SecretText value(secret_password_lookup_finish(result, &raw));
        GErrorRef error(raw);
        Worker& self = *call->worker;
        if (error) {
            logFailure("Secret Service lookup", error.get());
            self.noteSecretFailure();
        } else if (value) {
            std::string text = value.get();
            self.record(*call->operation, Store::SecretService, text);
            self.finish(call->operation, true, text);
            return;
        }
        // Reached after an error, but also when the service has no such item: the file may hold
        // one written while the service was unusable.
        self.readFile(call->operation);
    }

    static void onStored(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw = nullptr;
        gboolean stored = secret_password_store_finish(result, &raw);
        GErrorRef error(raw);
        Worker& self = *call->worker;
        const Operation& operation = *call->operation;
        if (stored && !error) {
            // An older copy in the file would otherwise be found after the Secret Service goes
            // away.
            fileWrite(self.owner_.options_.fallbackFilePath, operation.service, operation.account,
                      std::nullopt);
            self.record(operation, Store::SecretService, operation.password);
            self.finish(call->operation, true, std::nullopt);
            return;
        }
        logFailure("Secret Service store", error.get());
        self.noteSecretFailure();
        // The operation still carries the password, so a failed store turns into a file write and
        // the caller learns only how that write went.
        self.writeFile(call->operation);
    }

    static void onCleared(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw = nullptr;
        // The returned flag is not needed: false without an error means that nothing matched,
        // which is as good as removed.
        secret_password_clear_finish(result, &raw);
        GErrorRef error(raw);
        Worker& self = *call->worker;
        if (error) {
            logFailure("Secret Service removal", error.get());
            self.noteSecretFailure();
        }
        // The file is cleared even after a failure of the service, but the removal then reports
        // false.
        self.removeFromFile(call->operation, !error);
    }

    void readFile(const std::shared_ptr<Operation>& operation) {
        auto value =
            fileLookup(owner_.options_.fallbackFilePath, operation->service, operation->account);
        // A value from the file is remembered as well, so the next read is answered from memory.
        record(*operation, value ? Store::File : Store::None, value);
        finish(operation, value.has_value(), value);
    }

    void writeFile(const std::shared_ptr<Operation>& operation) {
        bool written = fileWrite(owner_.options_.fallbackFilePath, operation->service,
                                 operation->account, operation->password);
        if (written) {
            record(*operation, Store::File, operation->password);
        } else {
            // After a failed write an earlier remembered value stays, and only the store is reset.
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.lastStore_ = Store::None;
        }
        finish(operation, written, std::nullopt);
    }

    // `secretCleared` is also true when the service was not tried, so that the file alone decides
    // the result.
    void removeFromFile(const std::shared_ptr<Operation>& operation, bool secretCleared) {
        bool removed = fileWrite(owner_.options_.fallbackFilePath, operation->service,
                                 operation->account, std::nullopt);
        finish(operation, removed && secretCleared, std::nullopt);
    }

    Keychain& owner_;
    ContextThread thread_{"keychain"};
    // Guards queue_ and busy_. The remembered values, the last store and the failure flag are
    // under owner_.mutex_, and the two mutexes are not held together.
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<Operation>> queue_;
    bool busy_ = false;
};

Keychain::Keychain(Options options)
    : options_(std::move(options)), worker_(std::make_unique<Worker>(*this)) {}

Keychain::~Keychain() {
    // Ends the worker first, while the mutex, options and remembered values that its remaining
    // operations use still exist.
    worker_.reset();
}

// A non-empty address variable is enough; otherwise the bus socket must exist in the runtime
// directory, so /run/user/1000 leads to /run/user/1000/bus. Neither shows that a bus answers
// there.
bool Keychain::sessionBusAvailable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !runtime[0]) return false;
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void Keychain::enqueue(std::shared_ptr<Operation> operation) {
    worker_->add(std::move(operation));
}

namespace {

// Hands an operation's result to the calling thread that waits for it.
template <typename T>
std::shared_ptr<std::promise<T>> promised() {
    // Shared because a std::function must be copyable, while a std::promise can only be moved.
    return std::make_shared<std::promise<T>>();
}

}  // namespace

// The completion goes through dispatch::main, so it does not hold up the keychain's thread, and it
// may be empty. It gets the value alone, which makes an absent item and a failed lookup look the
// same.
void Keychain::passwordForService(const std::string& service, const std::string& account,
                                  ValueCompletion completion) {
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::Read;
    operation->service = service;
    operation->account = account;
    operation->finished = [completion = std::move(completion)](
                              bool, const std::optional<std::string>& value) {
        if (completion) dispatch::main([completion, value] { completion(value); });
    };
    enqueue(std::move(operation));
}

void Keychain::setPassword(const std::string& password, const std::string& service,
                           const std::string& account, DoneCompletion completion) {
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::Write;
    operation->service = service;
    operation->account = account;
    operation->password = password;
    operation->finished = [completion = std::move(completion)](bool ok,
                                                               const std::optional<std::string>&) {
        if (completion) dispatch::main([completion, ok] { completion(ok); });
    };
    enqueue(std::move(operation));
}

void Keychain::deletePassword(const std::string& service, const std::string& account,
                              DoneCompletion completion) {
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::Remove;
    operation->service = service;
    operation->account = account;
    operation->finished = [completion = std::move(completion)](bool ok,
                                                               const std::optional<std::string>&) {
        if (completion) dispatch::main([completion, ok] { completion(ok); });
    };
    enqueue(std::move(operation));
}

// Blocks until the worker answers, so it must not be called on the keychain's thread, which would
// wait for itself. A remembered value is returned without queueing, ahead of any operations still
// waiting.
std::optional<std::string> Keychain::passwordForService(const std::string& service,
                                                        const std::string& account) {
    if (auto value = rememberedPassword(service, account)) return value;
    auto result = promised<std::optional<std::string>>();
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::Read;
    operation->service = service;
    operation->account = account;
    operation->finished = [result](bool, const std::optional<std::string>& value) {
        result->set_value(value);
    };
    enqueue(std::move(operation));
    // The worker may have set the value already; the promise's shared state keeps it until it is
    // fetched.
    return result->get_future().get();
}

// Blocks like the lookup. True also when only the fallback file took the password; lastStore()
// tells the two apart.
bool Keychain::setPassword(const std::string& password, const std::string& service,
                           const std::string& account) {
    auto result = promised<bool>();
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::Write;
    operation->service = service;
    operation->account = account;
    operation->password = password;
    operation->finished = [result](bool ok, const std::optional<std::string>&) {
        result->set_value(ok);
    };
    enqueue(std::move(operation));
    return result->get_future().get();
}

// Blocks as well. True also when there was no such item, since both stores count having nothing to
// remove as done.
bool Keychain::deletePassword(const std::string& service, const std::string& account) {
    auto result = promised<bool>();
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::Remove;
    operation->service = service;
    operation->account = account;
    operation->finished = [result](bool ok, const std::optional<std::string>&) {
        result->set_value(ok);
    };
    enqueue(std::move(operation));
    return result->get_future().get();
}

// Copies the value under the lock, as the worker may change or erase the entry right afterwards.
// Nothing means not remembered, which does not say that no store has the item.
std::optional<std::string> Keychain::rememberedPassword(const std::string& service,
                                                        const std::string& account) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = remembered_.find(Key(service, account));
    if (it == remembered_.end()) return std::nullopt;
    return it->second;
}

// Tells where the last lookup or write that reached a store ended, with None after a miss or a
// failed write. Removals and reads answered from memory leave it unchanged.
Keychain::Store Keychain::lastStore() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastStore_;
}
