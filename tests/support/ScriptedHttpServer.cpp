/*
 * Accepts loopback connections on one thread and serves each on a worker thread, which collects a
 * request, records it, asks the script for an action and carries that out. The script runs on
 * these workers, so with several connections it can be called concurrently. Every wait also
 * watches a wake pipe whose single byte is never read, so one write from the destructor releases
 * all threads. Counters are atomic, and the request list is guarded by mutex_.
 */
#include "support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testing_support {

namespace {

// The Content-Length of a request head; 0 when it has none.
size_t contentLength(const std::string& head) {
    // Matching starts after each newline, so the request line is passed over and the name is found
    // only at the start of a line, in any letter case.
    size_t at = 0;
    while ((at = head.find('\n', at)) != std::string::npos) {
        ++at;
        if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0) {
            return static_cast<size_t>(std::strtoull(head.c_str() + at + 15, nullptr, 10));
        }
    }
    return 0;
}

// Waits for `fd` to be readable or for the wake pipe; false when woken.
bool waitReadable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // With no timeout, poll fails here mainly when a signal interrupts it, and is simply repeated.
    while (poll(fds, 2, -1) < 0) {
    }
    // A hang-up or error on `fd` also returns true; the caller's next recv or accept then reports
    // it.
    return !(fds[1].revents & POLLIN);
}

// Writes all of `bytes`; false when the client hung up or the server was woken to stop.
bool writeAll(int fd, const std::string& bytes, int wake) {
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) return false;
        // Poll may report room for fewer bytes than remain, and a blocking send would then wait
        // without seeing the wake pipe; MSG_DONTWAIT sends what fits and returns to poll.
        ssize_t n =
            ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(Script script) : script_(std::move(script)) {
    if (pipe(wake_) != 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the system picks a free one and getsockname reads it back. If a
    // step fails, port_ stays 0 and no thread starts.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    // The flag is set before the wake byte, so a woken thread finds it true. The accepting thread
    // is joined first because it appends to workers_; descriptors are closed only when no thread
    // uses them.
    stopping_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (auto& worker : workers_) worker.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string ScriptedHttpServer::reply(int status, const std::string& body,
                                      const std::string& extra) {
    // Each line in `extra` must bring its own line ending, since the blank line follows it
    // directly.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

void ScriptedHttpServer::run() {
    while (!stopping_ && waitReadable(listener_, wake_[0])) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int number = ++accepted_;
        workers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

// Reads requests one after another and acts on each as the script says.
void ScriptedHttpServer::serve(int fd, int number) {
    std::string buffer;
    char chunk[4096];
    bool closing = false;
    while (!stopping_) {
        size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            Request request;
            request.head = buffer.substr(0, end + 4);
            size_t length = contentLength(request.head);
            // With the blank line at 76 and a length of 10, the request is complete at 90 bytes;
            // until then the loop reads more. Bytes beyond it stay for the next request.
            if (buffer.size() >= end + 4 + length) {
                request.body = buffer.substr(end + 4, length);
                request.connection = number;
                buffer.erase(0, end + 4 + length);
                {
                    // Recorded before the script runs, so a client that has its reply can already
                    // find the request in requests().
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                }
                Action action = script_(request);
                bool written = writeAll(fd, action.reply, wake_[0]);
                std::string next;
                // `next` is not cleared between calls, so the callback sees the previous bytes and
                // must replace them itself.
                while (written && action.more && !stopping_ && action.more(next)) {
                    written = writeAll(fd, next, wake_[0]);
                }
                if (!written) {
                    // A write also fails when the server is stopping, which does not count as a
                    // hang-up.
                    if (!stopping_) ++hangUps_;
                    break;
                }
                // Checked before closeAfter, so an action with both set waits for the client and
                // is not counted in closed_.
                if (action.stall) {
                    // Until the client hangs up (or the server stops).
                    while (!stopping_ && waitReadable(fd, wake_[0]) &&
                           ::recv(fd, chunk, sizeof chunk, 0) > 0) {
                    }
                    if (!stopping_) ++hangUps_;
                    break;
                }
                if (!written || action.closeAfter) {
                    closing = action.closeAfter;
                    break;
                }
                continue;
            }
        }
        if (!waitReadable(fd, wake_[0])) break;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // Counted after the close, so a test that sees the new count knows the socket is already
    // closed.
    if (closing) ++closed_;
}

}  // namespace testing_support
