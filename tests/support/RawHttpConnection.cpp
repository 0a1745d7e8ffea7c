/*
 * Speaks HTTP over a bare loopback socket and parses replies by hand. Bytes move from the socket
 * through fill() into buffer_, and readResponse() cuts one reply off its front, leaving later
 * bytes for the next call. While fill() waits it also turns the default GLib main context, so a
 * server living on that context in the same thread can answer. Once peerClosed_ is set, no more
 * bytes are read, though those already buffered can still be parsed.
 */
#include "support/RawHttpConnection.h"

#include <glib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace testing_support {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string lowered(std::string text) {
    // tolower() is undefined for negative values, hence the unsigned char parameter for bytes
    // above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

RawHttpConnection::RawHttpConnection(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes a loopback handshake from the listen backlog, so this blocking connect
    // needs no accept from the server. On failure close() sets fd_ to -1, which is what
    // isConnected() and send() test.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

RawHttpConnection::~RawHttpConnection() {
    close();
}

void RawHttpConnection::close() {
    // Resetting fd_ makes a second call harmless, such as the destructor's after an explicit
    // close().
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawHttpConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // A send may take only part of the bytes, so the loop resumes at the offset reached.
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

bool RawHttpConnection::fill(double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (fd_ >= 0 && !peerClosed_) {
        pollfd entry{fd_, POLLIN, 0};
        // Waits in slices of 2 ms so that the main context gets its turn between them. The time
        // limit is checked only after a slice, so even a limit of 0 picks up bytes that have
        // already arrived.
        int ready = poll(&entry, 1, 2);
        if (ready > 0) {
            char chunk[65536];
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                // An orderly close (0) and a socket error (-1) are both recorded as the peer
                // having closed.
                peerClosed_ = true;
                return false;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
            return true;
        }
        // Runs the sources that are ready without blocking, until none is left.
        while (g_main_context_iteration(g_main_context_default(), FALSE)) {
        }
        if (secondsSince(start) >= seconds) return false;
    }
    return false;
}

std::optional<RawHttpResponse> RawHttpConnection::readResponse(double seconds, bool headOnly) {
    auto start = std::chrono::steady_clock::now();
    // One time budget covers the whole reply: if the head took 2 of 5 seconds, the body has 3
    // left.
    auto remaining = [&] { return std::max(0.0, seconds - secondsSince(start)); };
    size_t headerEnd;
    while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(remaining())) return std::nullopt;
    }
    RawHttpResponse response;
    std::string head = buffer_.substr(0, headerEnd);
    buffer_.erase(0, headerEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    size_t space = statusLine.find(' ');
    response.version = statusLine.substr(0, space);
    // For "HTTP/1.1 404 Not Found" the first space is at 8, so the number is read from 9; the
    // second is at 12, so the reason is "Not Found". Without a space the whole line becomes the
    // version.
    response.status = std::atoi(statusLine.c_str() + (space == std::string::npos ? 0 : space + 1));
    size_t reasonAt =
        space == std::string::npos ? std::string::npos : statusLine.find(' ', space + 1);
    if (reasonAt != std::string::npos) response.reason = statusLine.substr(reasonAt + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // A value made only of spaces becomes empty, because erasing up to npos removes
            // everything. A repeated header name keeps its last value.
            value.erase(0, value.find_first_not_of(' '));
            response.headers[lowered(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }
    // These replies end at the blank line whatever their headers announce, so waiting for a body
    // would run into the time limit.
    if (headOnly || response.status == 204 || response.status == 304) return response;

    if (lowered(response.header("transfer-encoding")).find("chunked") != std::string::npos) {
        while (true) {
            size_t sizeEnd;
            while ((sizeEnd = buffer_.find("\r\n")) == std::string::npos) {
                if (!fill(remaining())) return std::nullopt;
            }
            // strtoul stops at the first character that is not a hex digit, so an extension after
            // the size is ignored. For "5\r\nhello\r\n", sizeEnd is 1, the chunk needs 1+2+5+2 =
            // 10 bytes, and its data starts at 3.
            size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
            while (buffer_.size() < sizeEnd + 2 + size + 2) {
                if (!fill(remaining())) return std::nullopt;
            }
            response.body += buffer_.substr(sizeEnd + 2, size);
            buffer_.erase(0, sizeEnd + 2 + size + 2);
            if (size == 0) return response;
        }
    }
    // A length of "0" is still a non-empty header, so such a reply returns at once with an empty
    // body.
    if (!response.header("content-length").empty()) {
        size_t length = std::strtoul(response.header("content-length").c_str(), nullptr, 10);
        while (buffer_.size() < length) {
            if (!fill(remaining())) return std::nullopt;
        }
        response.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return response;
    }
    while (fill(remaining())) {
    }
    // With no length given, only the close marks the end of the body; running out of time first
    // means the reply is incomplete.
    if (!peerClosed_) return std::nullopt;
    response.body = buffer_;
    buffer_.clear();
    return response;
}

bool RawHttpConnection::waitClosed(double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (!peerClosed_ && secondsSince(start) < seconds) fill(seconds - secondsSince(start));
    // Bytes that arrived before the close stay in buffer_ and make the answer false, so replies
    // have to be read first.
    return peerClosed_ && buffer_.empty();
}

std::optional<RawHttpResponse> RawHttpConnection::exchange(uint16_t port,
                                                           const std::string& request,
                                                           bool headOnly, double seconds) {
    RawHttpConnection connection(port);
    // A failed connection shows up here, since send() returns false without a socket.
    if (!connection.send(request)) return std::nullopt;
    return connection.readResponse(seconds, headOnly);
}

int RawHttpConnection::connectBurst(uint16_t port, int count, double seconds) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> pending;
    int completed = 0;
    std::vector<int> all;
    for (int i = 0; i < count; ++i) {
        // Non-blocking sockets let every connect start before any is waited for.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        all.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ++completed;
        } else if (errno == EINPROGRESS) {
            pending.push_back({fd, POLLOUT, 0});
        }
    }
    auto start = std::chrono::steady_clock::now();
    while (!pending.empty() && secondsSince(start) < seconds) {
        // Adding 1 rounds the wait up, so 0.4 ms left gives a timeout of 1 rather than a busy loop
        // of zero waits.
        int left = static_cast<int>((seconds - secondsSince(start)) * 1000) + 1;
        if (poll(pending.data(), pending.size(), left) <= 0) continue;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->revents == 0) {
                ++it;
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            // A refused connection also wakes poll, so SO_ERROR has to tell success from failure.
            getsockopt(it->fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) ++completed;
            it = pending.erase(it);
        }
    }
    // Sockets stay open until the count is done, so that finished connections keep their places in
    // the backlog.
    for (int fd : all) ::close(fd);
    return completed;
}

}  // namespace testing_support
