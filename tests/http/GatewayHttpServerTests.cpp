// The gateway's HTTP server on its own, with a small handler: framing, order, waiting replies,
// closing rules and the limits that protect it.
#include "http/GatewayHttpServer.h"

#include "support/RawHttpConnection.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace testing_support {
namespace {

using Server = GatewayHttpServer;

// Starts a real server on a free port for a test. Requests go through admit, then handle, which
// either echoes the request at once or parks the Reply in `deferred` until the test answers it
// with answerDeferred.
class GatewayHttpServerTest : public ::testing::Test {
  protected:
    // Small enough for tests to pass it by one byte: a Content-Length of 1025, or a chunk size
    // line of 401, which is hexadecimal for 1025.
    static constexpr uint64_t kMaxBody = 1024;

    void SetUp() override {
        Server::Handlers handlers;
        // Decides from the head, before the body: in the refusals table /refuse announces 100000
        // bytes and sends none, yet gets this 403 and not the 413 of a body over kMaxBody.
        handlers.admit = [](const Server::Request& request) -> std::optional<Server::Refusal> {
            if (request.path == "/refuse") return Server::Refusal{403, {{"X-Why", "test"}}};
            return std::nullopt;
        };
        // For /defer the Reply is moved out and the handler returns without sending, so the
        // request stays open. The lock is needed because the test thread reads the vector's size
        // meanwhile.
        handlers.handle = [this](const Server::Request& request, Server::Reply reply) {
            if (request.path == "/defer") {
                std::lock_guard<std::mutex> lock(mutex);
                deferred.push_back(std::move(reply));
                return;
            }
            // The echo is method, path, "?" and query if there is one, a blank, then the body. A
            // request without a body therefore ends in a blank, as in "GET /b?x=1 ".
            Server::Response response;
            std::string text = std::string(request.method()) + " " + request.path;
            if (request.query) text += "?" + std::string(*request.query);
            text += " " + std::string(request.body);
            response.body.assign(text.begin(), text.end());
            reply.send(std::move(response));
        };
        // Port 0 lets the system choose, so the real number can be read from port() only after the
        // start.
        ASSERT_TRUE(server.start(0, true, std::move(handlers)));
        port = server.port();
    }
    void TearDown() override { server.stop(); }

    // Runs `fn` on the server thread and waits for it.
    void onServer(std::function<void()> fn) {
        // The posted task refers to this local and to `fn`, so the wait keeps both alive until it
        // has run. Calling this from the server thread would block the thread that has to run the
        // task.
        std::atomic<bool> done{false};
        server.post([&] {
            fn();
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
    }
    size_t deferredCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return deferred.size();
    }
    // Takes no lock, since the server thread is also the one that adds to `deferred`. The index
    // must already exist, so tests wait on deferredCount first. The Reply stays in the vector
    // after sending and can be used again.
    void answerDeferred(size_t index, const std::string& text) {
        onServer([&] {
            Server::Response response;
            response.body.assign(text.begin(), text.end());
            deferred[index].send(std::move(response));
        });
    }

    Server server{"test-gateway-server", kMaxBody};
    uint16_t port = 0;
    std::mutex mutex;
    std::vector<Server::Reply> deferred;  // server thread, or under the mutex
};

TEST_F(GatewayHttpServerTest, PipelinedRequestsAreAnsweredInOrderAroundAWaitingReply) {
    RawHttpConnection connection(port);
    // All four requests go out in one write, so the last three are already behind the first while
    // its reply is held back.
    ASSERT_TRUE(
        connection.send("GET /defer HTTP/1.1\r\n\r\n"
                        "GET /b?x=1 HTTP/1.1\r\n\r\n"
                        "POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                        "POST /d HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nabc\r\n0\r\n\r\n"));
    ASSERT_TRUE(waitFor([&] { return deferredCount() == 1; }));
    answerDeferred(0, "late");
    // Had a later request overtaken the waiting one, its body would be read in place of "late".
    // The chunked body comes back as "abc", without its framing.
    const char* expected[] = {"late", "GET /b?x=1 ", "POST /c hello", "POST /d abc"};
    for (const char* body : expected) {
        auto reply = connection.readResponse();
        ASSERT_TRUE(reply) << body;
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, body);
        // HTTP/1.1 connections persist by default, so a reply that keeps the connection open
        // carries no Connection header.
        EXPECT_EQ(reply->header("connection"), "");
        EXPECT_FALSE(reply->header("date").empty());
    }
    // A reply sent twice goes out once.
    answerDeferred(0, "again");
    // If the second send had gone out, "again" would be read here ahead of the answer to /e.
    ASSERT_TRUE(connection.send("GET /e HTTP/1.1\r\n\r\n"));
    auto next = connection.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "GET /e ");
}

TEST_F(GatewayHttpServerTest, RefusalsTable) {
    std::string framingHeavyChunks;
    // One chunk takes 2 + 1000 + 2 + 1 + 2 = 1007 bytes on the wire for one byte of data. Eighty
    // make 80560 bytes but only 80 of data, far below kMaxBody, so the 413 must come from the
    // framing.
    for (int i = 0; i < 80; ++i) framingHeavyChunks += "1;" + std::string(1000, 'x') + "\r\na\r\n";
    struct Case {
        const char* name;
        std::string text;
        int status;
    } cases[] = {
        {"malformed request line", "GET /\r\n\r\n", 400},
        {"relative target", "GET a/b HTTP/1.1\r\n\r\n", 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
        {"target too long", "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"head that never ends", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'), 431},
        {"refused by the handler", "GET /refuse HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", 403},
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", 413},
        {"chunked body over the limit",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n401\r\n", 413},
        {"chunked body mostly framing",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + framingHeavyChunks, 413},
        {"malformed chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", 400},
        {"length and chunked",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        // A refusal closes its connection, so each case needs a new one.
        RawHttpConnection connection(port);
        ASSERT_TRUE(connection.send(c.text)) << c.name;
        auto reply = connection.readResponse();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->header("connection"), "close") << c.name;
        EXPECT_EQ(reply->body, "") << c.name;
        EXPECT_TRUE(connection.waitClosed()) << c.name;
    }
    auto refused = RawHttpConnection::exchange(port, "GET /refuse HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->header("x-why"), "test");
}

// A refused client that keeps its connection (and its unsent body) is still being drained when
// the server stops: stopping closes it too.
TEST_F(GatewayHttpServerTest, StoppingClosesRefusedConnectionsStillDraining) {
    RawHttpConnection client(port);
    ASSERT_TRUE(client.send("POST /refuse HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"));
    auto reply = client.readResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    // TearDown stops the server once more, so a repeated stop has to be harmless.
    server.stop();
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(GatewayHttpServerTest, Http10ClosesUnlessAskedToKeepAlive) {
    RawHttpConnection plain(port);
    ASSERT_TRUE(plain.send("GET /a HTTP/1.0\r\n\r\n"));
    auto reply = plain.readResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->version, "HTTP/1.0");
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(plain.waitClosed());

    RawHttpConnection kept(port);
    // The second round on the same connection shows that it really stayed open, beyond what the
    // header says.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(kept.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
        auto again = kept.readResponse();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->header("connection"), "keep-alive");
        EXPECT_EQ(again->body, "GET /a ");
    }
    // Whether to close is decided per request: the connection kept alive twice ends as soon as a
    // request asks for it.
    ASSERT_TRUE(kept.send("GET /a HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(kept.readResponse());
    EXPECT_TRUE(kept.waitClosed());
}

TEST_F(GatewayHttpServerTest, AClientThatExpectsContinueIsToldToSendItsBody) {
    RawHttpConnection connection(port);
    ASSERT_TRUE(
        connection.send("POST /up HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
    // The interim reply has no body, hence the `true`, which the HEAD reply further down is read
    // with too. The client holds back its three bytes until this arrives.
    auto interim = connection.readResponse(5.0, true);
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(connection.send("abc"));
    auto reply = connection.readResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "POST /up abc");
}

TEST_F(GatewayHttpServerTest, HangUpWhileWaitingIsReportedOnce) {
    std::atomic<int> hangups{0};
    {
        RawHttpConnection leaving(port);
        ASSERT_TRUE(leaving.send("GET /defer HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(waitFor([&] { return deferredCount() == 1; }));
        // The callback is registered on the server thread, and only once the request is parked.
        // Leaving the block then destroys the connection, which is the hang-up.
        onServer([&] { deferred[0].onHangup([&] { ++hangups; }); });
    }
    ASSERT_TRUE(waitFor([&] { return hangups.load() == 1; }));
    bool waiting = true;
    onServer([&] {
        waiting = deferred[0].isWaiting();
        deferred[0].send(Server::Response(200));  // nowhere to go: dropped
    });
    EXPECT_FALSE(waiting);
    onServer([&] { EXPECT_EQ(server.connectionCount(), 0u); });
    // Checked again after the late send and another round trip through the server thread, so a
    // second report caused by either would be counted.
    EXPECT_EQ(hangups.load(), 1);
}

TEST_F(GatewayHttpServerTest, IdleConnectionsAreClosedButWaitingOnesAreNot) {
    ManualClockScope clock;
    RawHttpConnection idle(port);
    ASSERT_TRUE(idle.send("GET /a HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(idle.readResponse());
    RawHttpConnection waiting(port);
    ASSERT_TRUE(waiting.send("GET /defer HTTP/1.1\r\n\r\n"));
    // The clock may move only after the server has taken the request; before that, this connection
    // has no pending reply to protect it.
    ASSERT_TRUE(waitFor([&] { return deferredCount() == 1; }));

    // Passes the idle limit for both connections at once, so the pending reply is what makes the
    // difference between them.
    clock.advance(Server::kIdleSeconds + 1);
    EXPECT_TRUE(idle.waitClosed());
    answerDeferred(0, "still here");
    auto reply = waiting.readResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "still here");
}

TEST_F(GatewayHttpServerTest, DeadlinesAreLookedAtOnlyWhileAConnectionIsOpen) {
    const auto sweeping = [&] {
        // Starts as true, so a task that never ran cannot pass for a stopped sweep. `open` below
        // starts at 1 for the same reason.
        bool on = true;
        onServer([&] { on = server.isSweeping(); });
        return on;
    };
    EXPECT_FALSE(sweeping());
    {
        RawHttpConnection client(port);
        ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(client.readResponse());
        EXPECT_TRUE(sweeping());
    }
    // The client hung up: the server closes its side and goes back to sleep.
    EXPECT_TRUE(waitFor([&] {
        size_t open = 1;
        onServer([&] { open = server.connectionCount(); });
        return open == 0;
    }));
    EXPECT_FALSE(sweeping());

    // An idle connection is still closed on time once the sweep has started again.
    ManualClockScope clock;
    RawHttpConnection idle(port);
    ASSERT_TRUE(idle.send("GET /a HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(idle.readResponse());
    clock.advance(Server::kIdleSeconds + 1);
    EXPECT_TRUE(idle.waitClosed());
    // Polled, because the client can see its connection close before the server has ended the
    // sweep.
    EXPECT_TRUE(waitFor([&] { return !sweeping(); }));
}

TEST_F(GatewayHttpServerTest, FilePartsGoOutWhole) {
    const std::string path = sandboxRoot() + "/part.bin";
    // With T for kFileTurnBytes, the part served runs from 7 to 2T + 12 in a file of 3T + 123
    // bytes. It needs more than two turns' worth of bytes and touches neither end of the file.
    std::string content(3 * Server::kFileTurnBytes + 123, '\0');
    // The repeating alphabet makes a part that starts at a slightly wrong offset differ from the
    // expected one.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    writeFile(path, content);
    // The fixture's server is restarted with another handler and no admit. It may get a different
    // port, so the connection below asks server.port() and not the fixture's `port`.
    server.stop();
    Server::Handlers handlers;
    handlers.handle = [path](const Server::Request& request, Server::Reply reply) {
        Server::Response response;
        // Opened anew for each request and never closed here: the descriptor goes with the
        // response.
        response.fileFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        response.fileOffset = 7;
        response.fileLength = 2 * Server::kFileTurnBytes + 5;
        response.headersOnly = request.method() == "HEAD";
        reply.send(std::move(response));
    };
    ASSERT_TRUE(server.start(0, true, std::move(handlers)));
    RawHttpConnection connection(server.port());
    ASSERT_TRUE(
        connection.send("HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"
                        "GET / HTTP/1.1\r\n\r\n"));
    // The HEAD reply states the full length but sends no bytes of the file; any that followed
    // would spoil the reading of the next reply.
    auto head = connection.readResponse(5.0, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("content-length"), std::to_string(2 * Server::kFileTurnBytes + 5));
    auto whole = connection.readResponse();
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->body == content.substr(7, 2 * Server::kFileTurnBytes + 5));
    // The connection goes on to its next request once the file is out.
    auto again = connection.readResponse();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body.size(), 2 * Server::kFileTurnBytes + 5);
}

TEST(GatewayHttpServerPort, PreferredPortOrAnyOther) {
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 again: the system picks a free port for the holder, and getsockname tells which, so
    // the test does not depend on a fixed number.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t taken = ntohs(address.sin_port);

    Server strict("strict", 0);
    std::string error;
    // The second argument decides what happens on a taken port: with false the start fails and
    // fills in `error`, with true the server moves to another port.
    EXPECT_FALSE(strict.start(taken, false, {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(strict.isRunning());

    Server fallback("fallback", 0);
    ASSERT_TRUE(fallback.start(taken, true, {}));
    EXPECT_NE(fallback.port(), taken);
    EXPECT_NE(fallback.port(), 0);
    // Frees the port. The holder never accepted a connection, so nothing lingers on it to keep the
    // next server from binding.
    close(holder);

    Server preferred("preferred", 0);
    ASSERT_TRUE(preferred.start(taken, false, {}));
    EXPECT_EQ(preferred.port(), taken);
    auto reply = RawHttpConnection::exchange(taken, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);  // no handler
    preferred.stop();
    EXPECT_EQ(preferred.port(), 0);
}

}  // namespace
}  // namespace testing_support
