// A loopback HTTP server whose replies are exact bytes a test writes, for exercising an HTTP
// client's transport: broken, partial and stalled replies, and connections closed at chosen
// moments. It runs on a thread of its own with blocking sockets, so a test may keep its main
// context busy (or not iterate it at all) while the server acts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ScriptedHttpServer {
  public:
    // One request as it arrived: its head and its body (by Content-Length).
    struct Request {
        std::string head;
        std::string body;
        int connection = 0;  // 1 for the first connection accepted, and so on
    };

    // What the server does with one request.
    struct Action {
        std::string reply;        // bytes written at once
        bool closeAfter = false;  // then closes the connection (whatever the reply said)
        bool stall = false;       // writes `reply`, then waits until the client hangs up
        // After `reply`: asked again and again for the next bytes to write (a peer that keeps
        // sending: an endless trailer, a drip), until it returns false or the client hangs up;
        // `stall` and `closeAfter` apply afterwards.
        std::function<bool(std::string& next)> more = nullptr;
    };

    using Script = std::function<Action(const Request&)>;

    explicit ScriptedHttpServer(Script script);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    uint16_t port() const { return port_; }
    int connections() const { return accepted_.load(); }
    // Connections the server closed itself (closeAfter) so far.
    int closedByServer() const { return closed_.load(); }
    // Connections whose client hung up while the server still wrote or waited.
    int hangUps() const { return hangUps_.load(); }
    std::vector<Request> requests() const;

    // A reply with a Content-Length body and any extra header lines ("Name: value\r\n"...).
    static std::string reply(int status, const std::string& body, const std::string& extra = "");

  private:
    void run();
    void serve(int fd, int number);

    Script script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> closed_{0};
    std::atomic<int> hangUps_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

}  // namespace testing_support
