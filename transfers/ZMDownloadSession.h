// The service object's own session for streamed downloads: a libsoup session on a thread of its
// own that hands every response, every received chunk and every end to a delegate, one task at a
// time in the order they happen (the delegate's serial queue). Nothing of a reply is kept here
// beyond the chunk being handed on.
//
// A task made with `httpsOnly` travels over HTTPS only: an http address is refused when the task
// is made, and a redirect to anything but https ends the task with an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ZMDownloadSession {
  public:
    struct Request {
        std::string method = "GET";
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::vector<uint8_t>> body;
        std::string contentType;  // of the body
        bool httpsOnly = false;
    };

    struct Response {
        unsigned status = 0;
        // The announced length of the body; -1 when the reply announces none.
        int64_t expectedContentLength = -1;
        // The name the reply suggests for the file (Content-Disposition, else the last segment
        // of the address); may be empty.
        std::string suggestedFilename;
    };

    // Called on the session's thread, never two at once.
    class Delegate {
      public:
        virtual ~Delegate() = default;
        // False cancels the task (it then ends with an error).
        virtual bool didReceiveResponse(uint64_t taskIdentifier, const Response& response) = 0;
        // False ends the task with an error (a chunk that could not be stored).
        virtual bool didReceiveData(uint64_t taskIdentifier, const uint8_t* data, size_t size) = 0;
        // `error` is empty when the body arrived whole.
        virtual void didCompleteWithError(uint64_t taskIdentifier,
                                          const std::optional<std::string>& error) = 0;
    };

    // The request time-out of every task: seconds without progress.
    static constexpr unsigned kTimeoutSeconds = 10;
    static constexpr int kMaxRedirects = 10;

    explicit ZMDownloadSession(std::weak_ptr<Delegate> delegate);
    ~ZMDownloadSession();
    ZMDownloadSession(const ZMDownloadSession&) = delete;
    ZMDownloadSession& operator=(const ZMDownloadSession&) = delete;

    // Makes a task without starting it; 0 when no task can be made for the request (an address
    // that is not http(s), or not https for an https-only task).
    uint64_t dataTaskWithRequest(const Request& request);
    // Starts a task made before. Any thread.
    void resume(uint64_t taskIdentifier);
    // Ends a task; it still completes once, with an error. Any thread.
    void cancel(uint64_t taskIdentifier);

    // Tests trust their own certificate authority (a PEM file) for sessions made afterwards;
    // empty restores the system's trust.
    static void setTrustedCertificateForTesting(const std::string& pemPath);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};
