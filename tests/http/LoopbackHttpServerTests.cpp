#include "http/LoopbackHttpServer.h"

#include "support/RawHttpConnection.h"
#include "support/TestSupport.h"

#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A listening socket on 127.0.0.1 that holds a port for the test.
class PortHolder {
  public:
    // Binding to port 0 lets the kernel pick a free one, and getsockname() then writes the choice
    // back into the same address. Ports and addresses travel in network byte order, hence the
    // conversions.
    PortHolder() {
        // Close-on-exec keeps a child process from inheriting the socket and holding the port
        // after this object has closed it.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 1);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PortHolder() { close(fd_); }
    uint16_t port() const { return port_; }

  private:
    int fd_;
    uint16_t port_ = 0;
};

// A null path makes this the default handler for every path. The reply is marked static, so
// libsoup keeps the pointer without copying, which suits a literal that lives as long as the
// program.
void answerOk(SoupServer* server) {
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
        },
        nullptr, nullptr);
}

// The inner block ends before the return, so the holder has closed its socket and the caller can
// bind the port itself.
uint16_t freePort() {
    uint16_t port;
    {
        PortHolder holder;
        port = holder.port();
    }
    return port;
}

TEST(LoopbackHttpServer, BindsAFreePortAndReadsItBack) {
    LoopbackHttpServer server("test-server");
    std::string error;
    ASSERT_TRUE(server.start(0, true, answerOk, nullptr, &error)) << error;
    EXPECT_TRUE(server.isRunning());
    ASSERT_NE(server.port(), 0);
    auto reply = testing_support::RawHttpConnection::exchange(
        server.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "ok");
    // Saved before stop(), because port() reads zero afterwards and the old number is needed to
    // show that nobody listens there any more.
    uint16_t was = server.port();
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(server.port(), 0);
    EXPECT_FALSE(testing_support::RawHttpConnection(was).isConnected());
}

TEST(LoopbackHttpServer, TakesThePreferredPortWhenFree) {
    uint16_t wanted = freePort();
    LoopbackHttpServer server("test-server");
    ASSERT_TRUE(server.start(wanted, false, answerOk, nullptr));
    EXPECT_EQ(server.port(), wanted);
}

TEST(LoopbackHttpServer, FallsBackOrReportsFailureWhenThePreferredPortIsTaken) {
    PortHolder taken;
    LoopbackHttpServer strict("test-server");
    std::string error;
    // Without the fallback a taken port must make start() fail and leave the server as if never
    // started: not running, port zero, with the reason in the error text.
    EXPECT_FALSE(strict.start(taken.port(), false, answerOk, nullptr, &error));
    EXPECT_FALSE(strict.isRunning());
    EXPECT_EQ(strict.port(), 0);
    EXPECT_FALSE(error.empty());

    LoopbackHttpServer lenient("test-server");
    ASSERT_TRUE(lenient.start(taken.port(), true, answerOk, nullptr, &error)) << error;
    EXPECT_NE(lenient.port(), 0);
    EXPECT_NE(lenient.port(), taken.port());
}

TEST(LoopbackHttpServer, PostsRunOnTheServerThreadUntilStopped) {
    LoopbackHttpServer server("test-server");
    // Read only after stop() has returned, so stop() must have run the teardown by then.
    bool tornDown = false;
    ASSERT_TRUE(server.start(0, false, answerOk, [&](SoupServer*) { tornDown = true; }));
    std::atomic<bool> ran{false};
    std::atomic<bool> onServerThread{false};
    server.post([&] {
        // Stored before "ran", so once the waiting thread sees "ran" as true this answer is
        // already final.
        onServerThread = server.isServerThread();
        ran = true;
    });
    ASSERT_TRUE(testing_support::waitFor([&] { return ran.load(); }));
    EXPECT_TRUE(onServerThread.load());
    EXPECT_FALSE(server.isServerThread());
    server.stop();
    EXPECT_TRUE(tornDown);
    // Work posted after stop() must be dropped. The short wait gives a closure that was wrongly
    // kept the chance to run and be noticed.
    bool late = false;
    server.post([&] { late = true; });
    testing_support::spinFor(0.05);
    EXPECT_FALSE(late);
}

}  // namespace

namespace {

// Counts the sockets of a server's connections as they are made and as they are freed: a socket
// is freed only once the server has let go of its connection.
struct SocketCensus {
    std::atomic<int> made{0};
    std::atomic<int> freed{0};

    void watch(SoupServer* server) {
        // The plus sign turns the lambda into a plain function pointer, which the signal needs. It
        // can capture nothing, so the census arrives through the data argument.
        auto started = +[](SoupServer*, SoupServerMessage* msg, gpointer data) {
            static const char* const kCounted = "test-census-counted";
            GSocket* socket = soup_server_message_get_socket(msg);
            // The signal fires for each request, not each connection. The mark left on the socket
            // makes the second request on a kept-alive connection pass uncounted: 400 requests
            // over 200 connections count as 200.
            if (!socket || g_object_get_data(G_OBJECT(socket), kCounted)) return;
            g_object_set_data(G_OBJECT(socket), kCounted, GINT_TO_POINTER(1));
            auto* census = static_cast<SocketCensus*>(data);
            ++census->made;
            // A weak reference does not keep the socket alive; it only reports its end. It holds a
            // bare pointer to the census, which must therefore outlive the sockets.
            g_object_weak_ref(
                G_OBJECT(socket),
                [](gpointer census, GObject*) { ++static_cast<SocketCensus*>(census)->freed; },
                census);
        };
        g_signal_connect(server, "request-started", G_CALLBACK(started), this);
    }
};

}  // namespace

TEST(LoopbackHttpServer, FreesTheKeptAliveConnectionsItsClientsClose) {
    // Declared before the server so that it is destroyed after it, since the signal and the weak
    // references still point here.
    SocketCensus census;
    LoopbackHttpServer server("test-server");
    ASSERT_TRUE(server.start(
        0, false,
        [&](SoupServer* soup) {
            census.watch(soup);
            answerOk(soup);
        },
        nullptr));
    constexpr int kConnections = 200;
    for (int i = 0; i < kConnections; ++i) {
        testing_support::RawHttpConnection client(server.port());
        // Two requests: the connection is kept alive between them and after them.
        for (int request = 0; request < 2; ++request) {
            ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            auto reply = client.readResponse();
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->status, 200);
        }
    }
    // Sockets are let go on the server's side some time after the client has closed, so the count
    // is polled.
    EXPECT_TRUE(testing_support::waitFor([&] { return census.freed.load() == kConnections; }))
        << census.freed.load() << " of " << census.made.load() << " connections freed";
    // Exactly one socket per client shows that the second request really used the first one's
    // connection.
    EXPECT_EQ(census.made.load(), kConnections);
}

TEST(LoopbackHttpServer, ListensWithRoomForABurstOfConnections) {
    // Nobody accepts here (the server's context never runs), so the whole burst waits in the
    // listen backlog, as a page's connections do while the server is busy.
    GMainContext* context = g_main_context_new();
    // A server made now attaches to this context instead of the default one, so no other loop can
    // accept its connections.
    g_main_context_push_thread_default(context);
    {
        // The inner scope releases the server before its context is popped and unreferenced.
        GObjectRef<SoupServer> server(
            adoptRef(static_cast<SoupServer*>(soup_server_new(nullptr, nullptr))));
        std::string error;
        uint16_t port = LoopbackHttpServer::listenLoopback(server.get(), 0, false, &error);
        ASSERT_NE(port, 0) << error;
        // The kernel completes connections up to the backlog without any accept, so all 100
        // succeed only if the backlog is large enough.
        EXPECT_EQ(testing_support::RawHttpConnection::connectBurst(port, 100, 0.5), 100);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}
