// One connection of the gateway's HTTP server: its input buffer, the request in progress and the
// reply being sent. Driven by the server's epoll pass on the server thread only.
#pragma once

#include "http/GatewayHttpServer.h"
#include "http/HttpChunkedBody.h"
#include "platform/UniqueFd.h"

#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GatewayHttpServer::Connection : public std::enable_shared_from_this<Connection> {
  public:
    enum class Stage {
        Head,     // reading a request head
        Body,     // reading the admitted request's body
        Waiting,  // the handler holds the reply
        Writing,  // sending the reply
        Draining  // after the last reply: reading and dropping what the client still sends
    };

    Connection(GatewayHttpServer* server, int fd, double now)
        : server_(server), fd_(fd), lastActive_(now) {}

    int fd() const { return fd_.get(); }
    bool isClosed() const { return closed_; }
    Stage stage() const { return stage_; }
    double lastActive() const { return lastActive_; }
    double drainDeadline() const { return drainDeadline_; }
    uint64_t serial() const { return serial_; }
    // Between requests with nothing read of the next one: may be closed to make room.
    bool isIdle() const { return !closed_ && stage_ == Stage::Head && pending() == 0; }
    // A request head began arriving more than kHeadSeconds before `now` and is still not whole.
    bool headOverdue(double now) const {
        return stage_ == Stage::Head && headStarted_ && now - headStartedAt_ >= kHeadSeconds;
    }
    // Answers a head that took too long with 408 and ends the connection.
    void timeOutHead();
    size_t bufferedBytes() const { return buffer_.capacity(); }

    void onEvents(uint32_t events, double now);
    // Sends the reply to the request `serial` (the handler's, maybe later).
    void reply(uint64_t serial, Response response);
    void setHangup(uint64_t serial, std::function<void()> onHangup) {
        if (serial == serial_ && stage_ == Stage::Waiting) hangup_ = std::move(onHangup);
    }
    // Closes the descriptor at once; the server frees the object after its current pass.
    void close();

  private:
    size_t pending() const { return length_ - consumed_; }
    // Whether more input may be read now: the current stage has room for it.
    bool wantsInput() const;
    // Moves the unconsumed input to the front of the buffer.
    void compact();
    // Between requests: the buffer goes back to its resting size.
    void settle();
    // The raw bytes of a chunked body at most (content and framing together).
    size_t maxChunkedBytes() const {
        return static_cast<size_t>(2 * server_->maxBodyBytes_) + kMaxReadAheadBytes;
    }
    void readAvailable();
    void advance();
    bool stepHead();
    bool stepBody();
    void serve(size_t end);
    void refuse(unsigned status, Fields fields = {});
    void startReply(Response response, bool drainAfter);
    // Sends what it can of the reply (one file turn at most); false on a write error.
    bool flush();
    // The part of the body that goes out from memory (all of it unless it is a file part).
    size_t memoryBodyLength() const { return out_.fileFd >= 0 ? 0 : out_.bodyLength(); }
    bool replySent() const {
        return outHeadSent_ == outHead_.size() && bodySent_ == memoryBodyLength() &&
               fileSent_ == (out_.fileFd >= 0 ? out_.fileLength : 0);
    }
    void finishReply();
    // Shuts the write side and reads what the client still sends for a while before closing.
    void linger();
    bool buildRequest();
    void updateWatch();

    GatewayHttpServer* server_;
    UniqueFd fd_;
    bool closed_ = false;
    bool peerClosed_ = false;
    bool finSeen_ = false;  // the client shut its side, seen before its bytes were all read
    bool advancing_ = false;
    bool yielded_ = false;  // pipelined requests wait for the next pass (woken by EPOLLOUT)
    Stage stage_ = Stage::Head;
    double lastActive_;
    double drainDeadline_ = 0;
    size_t drained_ = 0;

    // Input: bytes [consumed_, length_) of buffer_ are not yet used.
    std::vector<char> buffer_;
    size_t length_ = 0;
    size_t consumed_ = 0;
    size_t scanned_ = 0;
    bool headStarted_ = false;  // a request head is arriving
    double headStartedAt_ = 0;

    // The request in progress.
    HttpRequestHead head_;
    size_t headSize_ = 0;
    const char* headBase_ = nullptr;  // where head_'s views point
    Request request_;
    std::unique_ptr<HttpChunkedBody> chunked_;
    size_t bodyScan_ = 0;  // chunked: the next raw byte to decode
    bool keepAlive_ = true;
    int minorVersion_ = 1;
    uint64_t serial_ = 0;
    std::function<void()> hangup_;

    // The reply being sent.
    Response out_;
    std::string outHead_;
    size_t outHeadSent_ = 0;
    size_t bodySent_ = 0;  // memory or shared body
    uint64_t fileSent_ = 0;
    bool closeAfter_ = false;
    bool drainAfter_ = false;
    size_t requestEnd_ = 0;  // input consumed by the request being answered

    uint32_t watched_ = EPOLLIN | EPOLLRDHUP;  // epoll events asked for (as when accepted)
};
