// The shared image downloader: fetches picture data by address, three at a time, the rest waiting
// in the order they were asked for; each fetch gives up after 6 s without progress and takes at
// most kMaxImageBytes. The completion runs on the main thread, once, unless the download was
// cancelled first.
#pragma once

#include "services/ZMHttpSession.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZMWebImageDownloader : public std::enable_shared_from_this<ZMWebImageDownloader> {
  public:
    using Bytes = std::vector<uint8_t>;
    // The data (empty on failure), the error text (empty on success) and whether it finished.
    using Completed =
        std::function<void(const Bytes& data, const std::string& error, bool finished)>;

    static constexpr size_t kMaxConcurrentDownloads = 3;
    static constexpr double kTimeoutSeconds = 6.0;
    static constexpr size_t kMaxImageBytes = 16 * 1024 * 1024;

    // One download; cancelling is safe from the main thread at any time.
    class Operation {
      public:
        virtual ~Operation() = default;
        virtual void cancel() = 0;
    };

    // The program's downloader (made on first use), or the one a test installed.
    static std::shared_ptr<ZMWebImageDownloader> webImageDownloader();
    static void setWebImageDownloaderForTesting(std::shared_ptr<ZMWebImageDownloader> downloader);

    // `session` is the shared HTTP session unless given.
    static std::shared_ptr<ZMWebImageDownloader> create(ZMHttpSession* session = nullptr);
    virtual ~ZMWebImageDownloader();

    // Starts (or queues) a download; nullptr for an address that is not http or https, whose
    // completion then reports the failure on the main thread.
    virtual std::shared_ptr<Operation> downloadImageWithURL(const std::string& url,
                                                            Completed completed);

  protected:
    explicit ZMWebImageDownloader(ZMHttpSession* session) : session_(session) {}

  private:
    class Job;
    void startWaiting();
    void finished(const std::shared_ptr<Job>& job);

    ZMHttpSession* session_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<Job>> waiting_;
    size_t running_ = 0;
};
