/*
 * Downloads images over HTTP with a bound on how many run at once. A request becomes a Job at the
 * back of a queue; startWaiting() moves jobs from the front into free slots, and a job's end frees
 * its slot and starts the next. Completions run on the main thread, while replies arrive on the
 * session's thread. The downloader's mutex guards the queue and the running count, and each job
 * has its own mutex for its completion, task and cancelled flag.
 */
#include "services/ZMWebImageDownloader.h"

#include "platform/Dispatch.h"
#include "platform/SharedSlot.h"

namespace {

SharedSlot<ZMWebImageDownloader>& downloaderSlot() {
    static SharedSlot<ZMWebImageDownloader> slot;
    return slot;
}

bool isWebAddress(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

class ZMWebImageDownloader::Job final : public ZMWebImageDownloader::Operation,
                                        public std::enable_shared_from_this<Job> {
  public:
    Job(std::weak_ptr<ZMWebImageDownloader> owner, std::string url, Completed completed)
        : owner_(std::move(owner)), url_(std::move(url)), completed_(std::move(completed)) {}

    // Drops the completion and stops the task if one was sent. A job still waiting stays in the
    // queue until startWaiting() takes it and begin() turns it down. The running count is not
    // touched here.
    void cancel() override {
        std::shared_ptr<ZMHttpTask> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            completed_ = nullptr;
            task = task_;
        }
        // Called with the mutex released, so nothing the task does in response can meet it locked.
        if (task) task->cancel();
    }

    // The waiting job goes out; false when it was cancelled meanwhile.
    bool begin(ZMHttpSession& session) {
        ZMHttpOutgoing request;
        request.method = "GET";
        request.url = url_;
        request.idleTimeout = kTimeoutSeconds;
        request.maxReplyBytes = kMaxImageBytes;
        request.idempotent = true;
        // Held across the send, so a cancel() on another thread comes either before it, and
        // nothing is sent, or after it, and finds task_ set.
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) return false;
        auto self = shared_from_this();
        task_ = session.send(std::move(request),
                             [self](ZMHttpOutcome outcome) { self->end(std::move(outcome)); });
        return true;
    }

    // On the session's thread: the completion goes to the main thread, then the next job starts.
    void end(ZMHttpOutcome outcome) {
        std::string error;
        if (outcome.failed) {
            error = outcome.errorText.empty() ? "download failed" : outcome.errorText;
        } else if (outcome.status < 200 || outcome.status >= 300) {
            error = "HTTP status " + std::to_string(outcome.status);
        } else if (outcome.body.empty()) {
            error = "empty reply";
        }
        Bytes data = error.empty() ? std::move(outcome.body) : Bytes();
        auto self = shared_from_this();
        // The completion is moved out under the lock but called after it is released, so it may
        // call cancel() on its own operation without deadlock. After an earlier cancel() it is
        // null and nothing is called.
        dispatch::main([self, data = std::move(data), error] {
            Completed completed;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                completed = std::move(self->completed_);
                self->completed_ = nullptr;
            }
            if (completed) completed(data, error, true);
        });
        // The owner is held weakly: once the downloader is gone, no further job is started.
        if (auto owner = owner_.lock()) owner->finished(self);
    }

  private:
    std::weak_ptr<ZMWebImageDownloader> owner_;
    std::string url_;
    std::mutex mutex_;
    Completed completed_;
    bool cancelled_ = false;
    std::shared_ptr<ZMHttpTask> task_;
};

std::shared_ptr<ZMWebImageDownloader> ZMWebImageDownloader::webImageDownloader() {
    return downloaderSlot().getOrMake([] { return create(); });
}

void ZMWebImageDownloader::setWebImageDownloaderForTesting(
    std::shared_ptr<ZMWebImageDownloader> downloader) {
    downloaderSlot().set(std::move(downloader));
}

// The downloader must live in a shared_ptr, since jobs get their way back to it from
// weak_from_this().
std::shared_ptr<ZMWebImageDownloader> ZMWebImageDownloader::create(ZMHttpSession* session) {
    return std::shared_ptr<ZMWebImageDownloader>(
        new ZMWebImageDownloader(session ? session : &ZMHttpSession::shared()));
}

ZMWebImageDownloader::~ZMWebImageDownloader() = default;

std::shared_ptr<ZMWebImageDownloader::Operation> ZMWebImageDownloader::downloadImageWithURL(
    const std::string& url, Completed completed) {
    if (!isWebAddress(url)) {
        // Even a refusal is reported through the main queue, so the caller gets the null operation
        // by the same route as other errors.
        dispatch::main([completed = std::move(completed)] {
            if (completed) completed(Bytes(), "not a web address", true);
        });
        return nullptr;
    }
    auto job = std::make_shared<Job>(weak_from_this(), url, std::move(completed));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(job);
    }
    startWaiting();
    return job;
}

// Fills the free slots. The count is raised under the lock that takes the job, so two threads
// cannot claim one slot. With two slots, one in use, and three jobs waiting of which the first is
// cancelled, the count goes to 2, back to 1, then to 2 for the second job; the third waits.
void ZMWebImageDownloader::startWaiting() {
    for (;;) {
        std::shared_ptr<Job> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (running_ >= kMaxConcurrentDownloads || waiting_.empty()) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
            ++running_;
        }
        // A job turned down never reaches end(), so its slot is given back here.
        if (!next->begin(*session_)) {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
    }
}

void ZMWebImageDownloader::finished(const std::shared_ptr<Job>&) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ > 0) --running_;
    }
    // Must follow the release of the lock, because startWaiting() takes the same non-recursive
    // mutex.
    startWaiting();
}
