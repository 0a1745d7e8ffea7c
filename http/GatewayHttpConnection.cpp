#include "http/GatewayHttpConnection.h"

#include "platform/Dispatch.h"

#include "http/HttpText.h"

#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kReadBlock = 16 * 1024;
// The buffer grows (by a read block at least) only when less than this is left for a read: a
// resting buffer holding a request's first bytes still has room for the rest of a small one, so
// it is not grown for each request and shrunk again when the connection settles.
constexpr size_t kLeastReadRoom = 4 * 1024;

// "Date" in the HTTP form, made once a second (independent of the locale's names).
const std::string& httpDateNow() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local time_t made = -1;
    thread_local std::string text;
    time_t now = time(nullptr);
    if (now != made) {
        struct tm parts {};
        gmtime_r(&now, &parts);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                      kDays[parts.tm_wday % 7], parts.tm_mday, kMonths[parts.tm_mon % 12],
                      parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
        text = buffer;
        made = now;
    }
    return text;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

void GatewayHttpServer::Connection::close() {
    if (closed_) return;
    closed_ = true;
    hangup_ = nullptr;
    const int fd = fd_.get();
    epoll_ctl(server_->epollFd_.get(), EPOLL_CTL_DEL, fd, nullptr);
    fd_.reset();
    server_->closeConnection(fd);
}

void GatewayHttpServer::Connection::onEvents(uint32_t events, double now) {
    lastActive_ = now;
    yielded_ = false;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        if (!(events & EPOLLERR)) readAvailable();
        // A hang-up or an error is final: level-triggered, it would be reported over and over.
        if (events & (EPOLLHUP | EPOLLERR)) peerClosed_ = true;
        // The client shut its side while its bytes are not all read (the read-ahead is full):
        // nothing more can come, whatever is still queued.
        if ((events & EPOLLRDHUP) && !peerClosed_) finSeen_ = true;
        if (closed_) return;
    }
    // Room to write needs nothing here: a reply being sent goes on with one turn in advance().
    advance();
}

bool GatewayHttpServer::Connection::wantsInput() const {
    size_t headRoom = HttpRequestParser::kMaxHeadBytes + kMaxReadAheadBytes;
    switch (stage_) {
        case Stage::Draining:
            return true;
        case Stage::Head:
            return pending() < headRoom;
        case Stage::Body:
            if (head_.framing == HttpBodyFraming::Length) {
                return pending() <
                       headSize_ + static_cast<size_t>(head_.contentLength) + kMaxReadAheadBytes;
            }
            return pending() < headSize_ + maxChunkedBytes();
        case Stage::Waiting:
        case Stage::Writing:
            // Read ahead past the request being answered, whatever its own size.
            return length_ - std::min(length_, requestEnd_) < headRoom;
    }
    return false;
}

void GatewayHttpServer::Connection::compact() {
    if (consumed_ == 0) return;
    size_t shift = consumed_;
    if (length_ > shift) std::memmove(buffer_.data(), buffer_.data() + shift, length_ - shift);
    length_ -= shift;
    consumed_ = 0;
    bodyScan_ = bodyScan_ > shift ? bodyScan_ - shift : 0;
    requestEnd_ = requestEnd_ > shift ? requestEnd_ - shift : 0;
    // The head's views (if any) now point elsewhere: serve() reads the head again.
}

void GatewayHttpServer::Connection::settle() {
    compact();
    scanned_ = 0;
    if (buffer_.capacity() > kRestingBufferBytes && length_ <= kRestingBufferBytes) {
        std::vector<char> resting(kRestingBufferBytes);
        std::memcpy(resting.data(), buffer_.data(), length_);
        buffer_.swap(resting);
    }
}

void GatewayHttpServer::Connection::readAvailable() {
    // Reads until the system has nothing more (a short read says so), the stage's limit, or
    // this connection's turn (or the pass's budget) is used up: the rest comes on a later pass.
    size_t turn = 0;
    while (!peerClosed_) {
        if (!wantsInput()) return;
        if (turn >= kReadTurnBytes || server_->readBudget_ == 0) return;
        if (consumed_ > 0 && consumed_ == length_ && stage_ != Stage::Waiting &&
            stage_ != Stage::Writing) {
            consumed_ = length_ = scanned_ = 0;
        }
        // Consumed bytes are dropped before the buffer grows for new ones.
        if (consumed_ > buffer_.size() / 2) compact();
        if (buffer_.size() - length_ < kLeastReadRoom) {
            buffer_.resize(std::max(buffer_.size() * 2, length_ + kReadBlock));
        }
        size_t room = std::min(buffer_.size() - length_,
                               std::min(kReadTurnBytes - turn, server_->readBudget_));
        ssize_t got = recv(fd_.get(), buffer_.data() + length_, room, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) peerClosed_ = true;
            return;
        }
        if (got == 0) {
            peerClosed_ = true;
            return;
        }
        length_ += static_cast<size_t>(got);
        turn += static_cast<size_t>(got);
        server_->readBudget_ -= std::min(server_->readBudget_, static_cast<size_t>(got));
        if (stage_ == Stage::Draining) {
            drained_ += static_cast<size_t>(got);
            consumed_ = length_;
            if (drained_ >= kDrainBytes) peerClosed_ = true;
        }
        if (static_cast<size_t>(got) < room) return;
    }
}

void GatewayHttpServer::Connection::advance() {
    if (advancing_ || closed_) return;
    advancing_ = true;
    std::shared_ptr<Connection> self = shared_from_this();
    bool goOn = true;
    int answered = 0;
    while (goOn && !closed_) {
        switch (stage_) {
            case Stage::Head:
                goOn = stepHead();
                break;
            case Stage::Body:
                goOn = stepBody();
                break;
            case Stage::Waiting:
                if (peerClosed_ || finSeen_) {
                    // The client left before its reply: whoever holds the reply lets go of it.
                    std::function<void()> onHangup = std::move(hangup_);
                    hangup_ = nullptr;
                    close();
                    if (onHangup) onHangup();
                }
                goOn = false;
                break;
            case Stage::Writing:
                if (!flush()) {
                    close();
                    goOn = false;
                } else if (replySent()) {
                    finishReply();
                    // A client that pipelines without a pause does not keep the others waiting.
                    if (++answered >= kRepliesPerTurn && stage_ == Stage::Head && pending() > 0) {
                        yielded_ = true;
                        goOn = false;
                    }
                } else {
                    goOn = false;  // the rest when the socket takes more
                }
                break;
            case Stage::Draining:
                consumed_ = length_;
                if (peerClosed_) close();
                goOn = false;
                break;
        }
    }
    advancing_ = false;
    if (!closed_) updateWatch();
}

bool GatewayHttpServer::Connection::stepHead() {
    if (pending() == 0) {
        if (peerClosed_) close();
        return false;
    }
    if (!headStarted_) {
        headStarted_ = true;
        headStartedAt_ = dispatch::clock().now();
    }
    std::string_view data(buffer_.data() + consumed_, pending());
    size_t size = HttpRequestParser::headSize(data, &scanned_);
    if (size == 0) {
        if (data.size() > HttpRequestParser::kMaxHeadBytes) {
            refuse(431);
            return true;
        }
        if (peerClosed_) close();
        return false;
    }
    headStarted_ = false;
    headSize_ = size;
    headBase_ = buffer_.data() + consumed_;
    unsigned status = HttpRequestParser::parse(data.substr(0, size), head_);
    minorVersion_ = status == 0 ? head_.minorVersion : 1;
    if (status != 0) {
        refuse(status);
        return true;
    }
    if (!buildRequest()) {
        refuse(400);
        return true;
    }
    if (server_->handlers_.admit) {
        if (std::optional<Refusal> refusal = server_->handlers_.admit(request_)) {
            refuse(refusal->status, std::move(refusal->fields));
            return true;
        }
    }
    keepAlive_ = head_.keepAlive();
    bodyScan_ = consumed_ + size;
    if (head_.framing == HttpBodyFraming::Chunked) {
        chunked_ = std::make_unique<HttpChunkedBody>(server_->maxBodyBytes_);
    } else if (head_.framing == HttpBodyFraming::Length &&
               head_.contentLength > server_->maxBodyBytes_) {
        refuse(413);
        return true;
    }
    // A client that waits for leave to send its body gets it now.
    bool bodyFollows = (head_.framing == HttpBodyFraming::Chunked ||
                        (head_.framing == HttpBodyFraming::Length && head_.contentLength > 0)) &&
                       pending() == size;
    if (bodyFollows && minorVersion_ >= 1 && head_.fieldHasToken("Expect", "100-continue")) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)send(fd_.get(), kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
    }
    stage_ = Stage::Body;
    return true;
}

bool GatewayHttpServer::Connection::buildRequest() {
    request_ = Request{};
    request_.head = &head_;
    request_.localPort = server_->port_.load(std::memory_order_relaxed);
    request_.tag = this;
    std::string_view target = head_.target;
    if (startsWithIgnoringCase(target, "http://")) {
        target.remove_prefix(7);
        size_t slash = target.find('/');
        request_.targetAuthority = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        request_.query = query.substr(0, query.find('#'));
    }
    path = path.substr(0, path.find('#'));
    std::optional<std::string> normalized = HttpRequestParser::normalizedPath(path);
    if (!normalized) return false;
    request_.path = std::move(*normalized);
    return true;
}

bool GatewayHttpServer::Connection::stepBody() {
    if (head_.framing == HttpBodyFraming::Chunked) {
        size_t used = 0;
        HttpChunkedBody::Result result = chunked_->feed(
            std::string_view(buffer_.data() + bodyScan_, length_ - bodyScan_), &used);
        bodyScan_ += used;
        switch (result) {
            case HttpChunkedBody::Result::Complete:
                serve(bodyScan_);
                return true;
            case HttpChunkedBody::Result::Invalid:
                refuse(400);
                return true;
            case HttpChunkedBody::Result::TooLarge: {
                // The head's views stay valid: nothing was read since they were made.
                Refusal refusal{413, {}};
                if (server_->handlers_.bodyTooLarge) {
                    if (headBase_ != buffer_.data() + consumed_) {
                        HttpRequestParser::parse(
                            std::string_view(buffer_.data() + consumed_, headSize_), head_);
                        buildRequest();
                    }
                    refusal = server_->handlers_.bodyTooLarge(request_);
                }
                refuse(refusal.status, std::move(refusal.fields));
                return true;
            }
            case HttpChunkedBody::Result::NeedMore:
                // Framing costs a little; a body framed far beyond its content is refused like
                // one that is too large.
                if (length_ - consumed_ - headSize_ >= maxChunkedBytes()) {
                    refuse(413);
                    return true;
                }
                break;
        }
    } else {
        uint64_t length = head_.framing == HttpBodyFraming::Length ? head_.contentLength : 0;
        if (pending() - headSize_ >= length) {
            serve(consumed_ + headSize_ + static_cast<size_t>(length));
            return true;
        }
    }
    if (peerClosed_) close();
    return false;
}

void GatewayHttpServer::Connection::serve(size_t end) {
    // The buffer may have moved while the body came in: the head is read again where it lies.
    if (headBase_ != buffer_.data() + consumed_) {
        HttpRequestParser::parse(std::string_view(buffer_.data() + consumed_, headSize_), head_);
        buildRequest();
        headBase_ = buffer_.data() + consumed_;
    }
    std::string chunkedBody;
    if (chunked_) {
        chunkedBody = chunked_->takeBody();
        chunked_.reset();
        request_.body = chunkedBody;
    } else {
        request_.body =
            std::string_view(buffer_.data() + consumed_ + headSize_, end - consumed_ - headSize_);
    }
    requestEnd_ = end;
    stage_ = Stage::Waiting;
    ++serial_;
    if (server_->handlers_.handle) {
        server_->handlers_.handle(request_, Reply(weak_from_this(), serial_));
    } else {
        reply(serial_, Response(404));
    }
    request_.body = {};
}

void GatewayHttpServer::Connection::refuse(unsigned status, Fields fields) {
    Response response(status);
    response.fields = std::move(fields);
    response.close = true;
    requestEnd_ = length_;
    stage_ = Stage::Waiting;
    ++serial_;
    startReply(std::move(response), true);
}

void GatewayHttpServer::Connection::reply(uint64_t serial, Response response) {
    if (closed_ || serial != serial_ || stage_ != Stage::Waiting) return;
    hangup_ = nullptr;
    startReply(std::move(response), false);
    advance();
}

void GatewayHttpServer::Connection::startReply(Response response, bool drainAfter) {
    out_ = std::move(response);
    closeAfter_ = out_.close || !keepAlive_ || drainAfter;
    drainAfter_ = drainAfter;
    outHeadSent_ = 0;
    bodySent_ = 0;
    fileSent_ = 0;
    if (out_.headersOnly) {
        // The length is announced; no body byte follows.
        uint64_t announced = out_.bodyLength();
        out_.body.clear();
        out_.bytes.reset();
        out_.closeFile();
        out_.fields.emplace_back("Content-Length", std::to_string(announced));
    }

    std::string& head = outHead_;
    head.clear();
    head.reserve(256);
    head += minorVersion_ == 0 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(out_.status);
    head += ' ';
    head += http_text::reasonPhrase(out_.status);
    head += "\r\n";
    for (const auto& [name, value] : out_.fields) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    bool bodyless = out_.status == 304 || out_.status == 204 || out_.status < 200;
    if (!out_.headersOnly && !bodyless) {
        head += "Content-Length: ";
        head += std::to_string(out_.bodyLength());
        head += "\r\n";
    }
    if (closeAfter_) {
        head += "Connection: close\r\n";
    } else if (minorVersion_ == 0) {
        head += "Connection: keep-alive\r\n";
    }
    head += "Date: ";
    head += httpDateNow();
    head += "\r\n\r\n";
    stage_ = Stage::Writing;
}

bool GatewayHttpServer::Connection::flush() {
    // The head and a body from memory, together.
    const char* memory = nullptr;
    size_t memoryLength = memoryBodyLength();
    if (out_.bytes) {
        gsize size = 0;
        memory =
            static_cast<const char*>(g_bytes_get_data(out_.bytes.get(), &size)) + out_.bytesOffset;
    } else if (out_.fileFd < 0) {
        memory = reinterpret_cast<const char*>(out_.body.data());
    }
    if (outHeadSent_ < outHead_.size() || bodySent_ < memoryLength) {
        iovec parts[2];
        int count = 0;
        if (outHeadSent_ < outHead_.size()) {
            parts[count++] = {outHead_.data() + outHeadSent_, outHead_.size() - outHeadSent_};
        }
        if (bodySent_ < memoryLength) {
            parts[count++] = {const_cast<char*>(memory) + bodySent_, memoryLength - bodySent_};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        bool fileFollows = out_.fileFd >= 0 && out_.fileLength > 0;
        ssize_t sent;
        do {
            sent = sendmsg(fd_.get(), &message, MSG_NOSIGNAL | (fileFollows ? MSG_MORE : 0));
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        size_t done = static_cast<size_t>(sent);
        size_t headPart = std::min(done, outHead_.size() - outHeadSent_);
        outHeadSent_ += headPart;
        bodySent_ += done - headPart;
        if (outHeadSent_ < outHead_.size() || bodySent_ < memoryLength) return true;
    }
    if (out_.fileFd >= 0 && fileSent_ < out_.fileLength) {
        off_t offset = static_cast<off_t>(out_.fileOffset + fileSent_);
        size_t turn =
            static_cast<size_t>(std::min<uint64_t>(out_.fileLength - fileSent_, kFileTurnBytes));
        ssize_t sent;
        do {
            sent = sendfile(fd_.get(), out_.fileFd, &offset, turn);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        // The file shrank under us: the client would wait for bytes that never come.
        if (sent == 0) return false;
        fileSent_ += static_cast<uint64_t>(sent);
    }
    return true;
}

void GatewayHttpServer::Connection::finishReply() {
    out_ = Response();
    outHead_.clear();
    if (drainAfter_ || closeAfter_) {
        linger();
        return;
    }
    consumed_ = requestEnd_;
    scanned_ = 0;
    if (consumed_ == length_) consumed_ = length_ = 0;
    stage_ = Stage::Head;
    settle();
}

void GatewayHttpServer::Connection::linger() {
    // Closing with unread bytes queued would send a reset, which can destroy the reply before
    // the client has read it: our side ends with a FIN, and what the client still sends is read
    // and dropped until it closes, for kDrainSeconds or kDrainBytes at most.
    shutdown(fd_.get(), SHUT_WR);
    stage_ = Stage::Draining;
    drainDeadline_ = dispatch::clock().now() + kDrainSeconds;
    consumed_ = length_;
    if (peerClosed_) close();
}

void GatewayHttpServer::Connection::timeOutHead() {
    if (closed_ || stage_ != Stage::Head) return;
    headStarted_ = false;
    refuse(408);
    advance();
}

void GatewayHttpServer::Connection::updateWatch() {
    // A hang-up is watched whatever the read-ahead state, until it has been seen.
    uint32_t events = 0;
    if (!peerClosed_ && wantsInput()) events |= EPOLLIN;
    if (!peerClosed_ && !finSeen_) events |= EPOLLRDHUP;
    if (stage_ == Stage::Writing || yielded_) events |= EPOLLOUT;
    if (events == watched_) return;
    watched_ = events;
    server_->watch(this, events);
}
