// The gateway's HTTP server against local clients that misbehave on purpose: a pipelined flood,
// a head sent a byte at a time, idle connections that use up the descriptors, clients that hang
// up while their reply is pending, unread bytes behind a closing reply, oversized heads, and the
// HTTP rules such clients bend. Each checks memory or the server's answer to the next client, not
// only the reply.
#include "http/GatewayHttpServer.h"
#include "http/StaticFileCache.h"
#include "http/StaticFileReply.h"

#include "support/RawHttpConnection.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

using Server = GatewayHttpServer;

class HostileClient : public ::testing::Test {
  protected:
    void TearDown() override {
        if (server) server->stop();
    }

    // A server whose handler answers "<method> <path> <body size>", keeps the replies to
    // "/defer" and reports their hang-ups, and serves the file `file` for "/file".
    void start(uint64_t maxBody = 1024, size_t maxConnections = Server::kMaxConnections) {
        server = std::make_unique<Server>("hostile-client-test", maxBody, maxConnections);
        Server::Handlers handlers;
        handlers.handle = [this](const Server::Request& request, Server::Reply reply) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                handled.push_back(request.path);
            }
            if (request.path == "/defer") {
                reply.onHangup([this] { ++hangUps; });
                std::lock_guard<std::mutex> lock(mutex);
                deferred.push_back(std::move(reply));
                return;
            }
            if (request.path == "/file") {
                StaticFileReply::Options options;
                options.contentType = "text/plain";
                auto response = StaticFileReply::make(*request.head, cache, file, options);
                reply.send(response ? std::move(*response) : Server::Response(404));
                return;
            }
            Server::Response response;
            std::string text = std::string(request.method()) + " " + request.path + " " +
                               std::to_string(request.body.size());
            response.body.assign(text.begin(), text.end());
            reply.send(std::move(response));
        };
        ASSERT_TRUE(server->start(0, true, std::move(handlers)));
        port = server->port();
    }

    // Runs `fn` on the server thread and waits for it.
    void onServer(const std::function<void()>& fn) {
        std::atomic<bool> done{false};
        server->post([&] {
            fn();
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
    }
    size_t bufferedBytes() {
        size_t bytes = 0;
        onServer([&] { bytes = server->bufferedBytes(); });
        return bytes;
    }
    size_t deferredCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return deferred.size();
    }

    std::unique_ptr<Server> server;
    uint16_t port = 0;
    StaticFileCache cache;  // server thread
    std::string file;
    std::mutex mutex;
    std::vector<Server::Reply> deferred;  // under the mutex
    std::vector<std::string> handled;     // the paths in the order served, under the mutex
    std::atomic<int> hangUps{0};
};

// A client that pipelines requests without a pause while it reads the replies: the server keeps
// only a bounded part of what it sent, and nothing of it once the connection is idle again.
TEST_F(HostileClient, APipelinedFloodKeepsTheInputBufferSmall) {
    start();
    const std::string request = "GET /a HTTP/1.1\r\nX-Pad: " + std::string(1000, 'p') + "\r\n\r\n";
    constexpr int kRequests = 8000;  // about 8 MB
    RawHttpConnection connection(port);
    std::thread writer([&] {
        std::string batch;
        for (int i = 0; i < 100; ++i) batch += request;
        for (int sent = 0; sent < kRequests; sent += 100) connection.send(batch);
    });
    int answered = 0;
    while (answered < kRequests) {
        auto reply = connection.readResponse();
        if (!reply) break;
        ++answered;
    }
    writer.join();
    EXPECT_EQ(answered, kRequests);
    EXPECT_LE(bufferedBytes(), Server::kRestingBufferBytes);
}

// A client that pipelines many requests at once is answered a bounded number of them before
// another connection ready in the same pass is served: it does not keep the others waiting.
TEST_F(HostileClient, APipeliningClientLetsOtherConnectionsInBetweenItsReplies) {
    start();
    RawHttpConnection flood(port);
    RawHttpConnection other(port);
    for (RawHttpConnection* connection : {&flood, &other}) {
        ASSERT_TRUE(connection->send("GET /hello HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(connection->readResponse());
    }
    // Both connections' requests arrive while the server thread is held, so that they are ready
    // in the same pass, the flood first.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server->post([&held, released] {
        held.set_value();
        released.wait();
    });
    held.get_future().wait();
    {
        std::lock_guard<std::mutex> lock(mutex);
        handled.clear();
    }
    constexpr int kPipelined = 10 * Server::kRepliesPerTurn;
    std::string batch;
    for (int i = 0; i < kPipelined; ++i) batch += "GET /flood HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(flood.send(batch));
    ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\n\r\n"));
    release.set_value();

    auto reply = other.readResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GET /other 0");
    for (int i = 0; i < kPipelined; ++i) ASSERT_TRUE(flood.readResponse()) << i;
    std::lock_guard<std::mutex> lock(mutex);
    auto at = std::find(handled.begin(), handled.end(), "/other");
    ASSERT_NE(at, handled.end());
    EXPECT_LE(at - handled.begin(), Server::kRepliesPerTurn);
}

// After a large POST its connection keeps no large buffer while it waits for the next request.
TEST_F(HostileClient, ALargePostLeavesNoLargeBufferBehind) {
    start(8u << 20);
    RawHttpConnection connection(port);
    const std::string body(6u << 20, 'b');
    std::thread writer([&] {
        connection.send("POST /up HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
    });
    auto reply = connection.readResponse(20.0);
    writer.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "POST /up " + std::to_string(body.size()));
    EXPECT_LE(bufferedBytes(), Server::kRestingBufferBytes);
    // The connection still serves.
    ASSERT_TRUE(connection.send("GET /b HTTP/1.1\r\n\r\n"));
    auto next = connection.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "GET /b 0");
}

// A head sent a byte every ten seconds is not kept alive by its own drip: it must be whole
// within kHeadSeconds of its first byte, else 408 and the connection ends.
TEST_F(HostileClient, AHeadThatTakesTooLongGets408) {
    ManualClockScope clock;
    start();
    RawHttpConnection slow(port);
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nX-Slow: "));
    // The head's first bytes have been read at the start of the clock.
    ASSERT_TRUE(waitFor([&] { return bufferedBytes() > 0; }));
    // 40 s in all: past the head's limit, short of the idle limit, so only the head's deadline
    // can end it however late the server reads each byte.
    static_assert(4 * 10 > Server::kHeadSeconds && 4 * 10 < Server::kIdleSeconds);
    for (int i = 0; i < 4; ++i) {
        slow.send("s");
        clock.advance(10);
    }
    auto reply = slow.readResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 408);
    EXPECT_EQ(reply->reason, "Request Timeout");
    EXPECT_TRUE(slow.waitClosed());
}

// Out of descriptors with every one held by an idle kept-alive connection, a new client is still
// answered: the oldest idle connection is closed to make room.
TEST_F(HostileClient, OutOfDescriptorsTheOldestIdleConnectionMakesRoom) {
    start();
    std::vector<std::unique_ptr<RawHttpConnection>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<RawHttpConnection>(port));
        ASSERT_TRUE(idle.back()->send("GET /idle HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(idle.back()->readResponse());
    }
    // Take every descriptor the process may still open but one, for the new client's socket.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe) + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());
    fillers.pop_back();

    RawHttpConnection fresh(port);
    ASSERT_TRUE(fresh.isConnected());
    ASSERT_TRUE(fresh.send("GET /fresh HTTP/1.1\r\n\r\n"));
    auto reply = fresh.readResponse(5.0);
    for (int fd : fillers) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GET /fresh 0");
    EXPECT_TRUE(idle.front()->waitClosed());
}

// At the cap on open connections, the oldest idle one makes room; busy ones are never closed.
TEST_F(HostileClient, AtTheConnectionCapTheOldestIdleOneMakesRoom) {
    start(1024, 4);
    RawHttpConnection waiting(port);
    ASSERT_TRUE(waiting.send("GET /defer HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(waitFor([&] { return deferredCount() == 1; }));
    std::vector<std::unique_ptr<RawHttpConnection>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawHttpConnection>(port));
        ASSERT_TRUE(idle.back()->send("GET /idle HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(idle.back()->readResponse());
    }
    for (int i = 0; i < 2; ++i) {
        RawHttpConnection fresh(port);
        ASSERT_TRUE(fresh.send("GET /fresh HTTP/1.1\r\n\r\n"));
        auto reply = fresh.readResponse();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->body, "GET /fresh 0");
        EXPECT_TRUE(idle[i]->waitClosed()) << i;
    }
    EXPECT_EQ(hangUps.load(), 0);
    onServer([&] { EXPECT_LE(server->connectionCount(), 4u); });
}

// A client that hangs up while its reply is pending is noticed whatever its request left in the
// read-ahead: the handler hears of it and lets go of its work.
TEST_F(HostileClient, AHangUpWhileTheReplyIsPendingIsSeenWhateverTheReadAhead) {
    start(2u << 20);
    const struct {
        const char* name;
        size_t body;
        size_t behind;  // pipelined bytes after the request
    } cases[] = {
        {"200 KB POST", 200 * 1000, 0},
        {"1 MB POST", 1000 * 1000, 0},
        {"POST with 200 KB pipelined behind it", 1000, 200 * 1000},
    };
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RawHttpConnection client(port);
            std::string bytes =
                "POST /defer HTTP/1.1\r\nContent-Length: " + std::to_string(c.body) + "\r\n\r\n" +
                std::string(c.body, 'b');
            std::thread writer([&] { client.send(bytes + std::string(c.behind, 'x')); });
            ASSERT_TRUE(
                waitFor([&] { return deferredCount() == static_cast<size_t>(expected + 1); }));
            writer.join();
        }
        ++expected;
        EXPECT_TRUE(waitFor([&] { return hangUps.load() == expected; }));
        onServer([&] { EXPECT_EQ(server->connectionCount(), 0u); });
    }
}

// A reply that closes its connection reaches the client whole although the client sent more
// behind its request: the server shuts its side and drains instead of resetting.
TEST_F(HostileClient, AClosingReplyIsDeliveredWholeWithUnreadBytesBehindIt) {
    file = sandboxRoot() + "/big.bin";
    std::string content(10u << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    writeFile(file, content);
    start();
    RawHttpConnection client(port);
    std::thread writer([&] {
        client.send("GET /file HTTP/1.1\r\nConnection: close\r\n\r\n" +
                    std::string(1000 * 1000, 'x'));
    });
    auto reply = client.readResponse(20.0);
    writer.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_EQ(reply->body.size(), content.size());
    EXPECT_TRUE(reply->body == content);
    EXPECT_TRUE(client.waitClosed());
}

// Heads and bodies that bend the HTTP rules, each answered with its status and reason phrase.
TEST_F(HostileClient, RequestsThatBendTheRulesAreRefused) {
    start();
    const std::string chunkedPost = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        std::string text;
        int status;
        const char* reason;
    } cases[] = {
        {"a whole head over the limit in one piece",
         "GET / HTTP/1.1\r\nX-Big: " + std::string(100 * 1000, 'a') + "\r\n\r\n", 431,
         "Request Header Fields Too Large"},
        {"a second Host", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nHost: evil.example\r\n\r\n", 400,
         "Bad Request"},
        {"a second Host first", "GET / HTTP/1.1\r\nHost: evil.example\r\nhost: 127.0.0.1:1\r\n\r\n",
         400, "Bad Request"},
        {"a transfer coding in HTTP/1.0",
         "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400,
         "Bad Request"},
        {"a bare CR in a chunk extension", chunkedPost + "3;a\rb\r\nabc\r\n0\r\n\r\n", 400,
         "Bad Request"},
        {"a bare LF after a chunk size", chunkedPost + "3\nabc\r\n0\r\n\r\n", 400, "Bad Request"},
        {"a bare LF after chunk data", chunkedPost + "3\r\nabc\n0\r\n\r\n", 400, "Bad Request"},
        {"a trailer line without a colon", chunkedPost + "3\r\nabc\r\n0\r\n\rX\r\n\r\n", 400,
         "Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpConnection connection(port);
        ASSERT_TRUE(connection.send(c.text));
        auto reply = connection.readResponse();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->reason, c.reason);
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_TRUE(connection.waitClosed());
    }
}

// A range is honoured only while the If-Range validator still names the file; a stale one gets
// the whole file.
TEST_F(HostileClient, IfRangeDecidesBetweenThePartAndTheWholeFile) {
    file = sandboxRoot() + "/ranged.txt";
    writeFile(file, "0123456789");
    start();
    const StaticFileCache::Status status = StaticFileCache::lookUp(file);
    const std::string tag = status.entityTag();
    const std::string date = StaticFileCache::httpDate(status.modifiedSeconds);
    const struct {
        const char* name;
        std::string ifRange;  // empty: none
        int status;
        const char* body;
    } cases[] = {
        {"no If-Range", "", 206, "234"},
        {"the current tag", tag, 206, "234"},
        {"a stale tag", "\"stale\"", 200, "0123456789"},
        {"the current tag made weak", "W/" + tag, 200, "0123456789"},
        {"the modification date", date, 206, "234"},
        {"another date", "Sun, 06 Nov 1994 08:49:37 GMT", 200, "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string head = "GET /file HTTP/1.1\r\nRange: bytes=2-4\r\n";
        if (!c.ifRange.empty()) head += "If-Range: " + c.ifRange + "\r\n";
        auto reply = RawHttpConnection::exchange(port, head + "\r\n");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.body);
    }
}

}  // namespace
}  // namespace testing_support
