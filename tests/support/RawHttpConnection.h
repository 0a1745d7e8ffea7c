// A plain TCP client for talking HTTP to a local server byte by byte: sends exactly what a test
// writes (malformed requests included) and reads replies while the main context keeps running.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

struct RawHttpResponse {
    std::string version;  // "HTTP/1.1"
    int status = 0;
    std::string reason;                          // the status line's reason phrase
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lowerName) const {
        auto found = headers.find(lowerName);
        return found == headers.end() ? std::string() : found->second;
    }
};

class RawHttpConnection {
  public:
    // Connects to 127.0.0.1:`port`.
    explicit RawHttpConnection(uint16_t port);
    ~RawHttpConnection();
    RawHttpConnection(const RawHttpConnection&) = delete;
    RawHttpConnection& operator=(const RawHttpConnection&) = delete;

    bool isConnected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // Reads one reply (body by Content-Length, chunked, or up to the close), running the main
    // context meanwhile. Nothing when no complete reply came within `seconds`. `headOnly` for
    // the reply to a HEAD request (no body follows its header).
    std::optional<RawHttpResponse> readResponse(double seconds = 5.0, bool headOnly = false);
    // True when the server closed the connection within `seconds` (no reply bytes pending).
    bool waitClosed(double seconds = 5.0);
    void close();

    // One request on a fresh connection, its reply.
    static std::optional<RawHttpResponse> exchange(uint16_t port, const std::string& request,
                                                   bool headOnly = false, double seconds = 5.0);

    // Opens `count` connections to 127.0.0.1:`port` at once, without anyone having to accept
    // them, and returns how many the system completed within `seconds` (a connection request
    // beyond the listen backlog waits for its retransmission, a second or more). Closes them all.
    static int connectBurst(uint16_t port, int count, double seconds);

  private:
    // Reads more bytes into buffer_; false on close or error. Waits at most `seconds`.
    bool fill(double seconds);
    int fd_ = -1;
    bool peerClosed_ = false;
    std::string buffer_;
};

}  // namespace testing_support
