/*
 * Drives the tunnel engine over real loopback sockets, with a small HTTP server in the place of
 * the device. A test gives the engine the server's port as a device port, starts the tunnel and
 * connects a client to the mapped local port, so bytes pass from client to relay to server and
 * back. Device ports must be set before the start, because that is when they are mapped, and a
 * stop empties the mapping. The engine's log lines are gathered under a lock, since they can come
 * from the relay's thread. The relay host setting is shared by the whole process.
 */
#include "engine/tunnel/ZMTutkEngine.h"
#include "platform/BuildSettings.h"
#include "platform/ContextThread.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// An HTTP server on 127.0.0.1 (a free port) on its own thread: "/echo" answers with the request
// body, anything else with a short greeting.
class TestHttpServer {
  public:
    // The server is created and set listening inside thread_, because a SoupServer serves its
    // requests on the main context that is current for the thread that sets it up. The sync call
    // has finished before the constructor returns, so port() can be read at once.
    TestHttpServer() {
        thread_.start();
        thread_.sync([this] {
            server_ = soup_server_new(nullptr, nullptr);
            soup_server_add_handler(server_, nullptr, &TestHttpServer::handle, nullptr, nullptr);
            GError* error = nullptr;
            // Port 0 lets the system pick a free one, which is read back from the server's address
            // below. If listening fails, port_ stays 0, and callers can test for that.
            if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
                g_clear_error(&error);
                return;
            }
            GSList* uris = soup_server_get_uris(server_);
            if (uris) port_ = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            // The caller owns both the list and the addresses in it, so the two are freed
            // together.
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        });
    }
    ~TestHttpServer() {
        // The server is taken down on the thread that serves it, so no request can be in the
        // middle of its handler meanwhile.
        thread_.sync([this] {
            soup_server_disconnect(server_);
            g_object_unref(server_);
        });
    }
    uint16_t port() const { return port_; }

  private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer) {
        if (std::strcmp(path, "/echo") == 0) {
            GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
            gsize size = 0;
            const void* data = g_bytes_get_data(body, &size);
            // SOUP_MEMORY_COPY gives the response its own copy of the bytes, which is why the
            // flattened body can be released right after.
            soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                             static_cast<const char*>(data), size);
            g_bytes_unref(body);
        } else {
            // SOUP_MEMORY_STATIC keeps only the pointer, so the text must be static. The array is
            // 25 bytes with its closing zero, and the length sent is 24.
            static const char kGreeting[] = "hello through the tunnel";
            soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, kGreeting,
                                             sizeof kGreeting - 1);
        }
        soup_server_message_set_status(message, 200, nullptr);
    }

    ContextThread thread_{"test-http-server"};
    SoupServer* server_ = nullptr;
    uint16_t port_ = 0;
};

// A plain blocking TCP client on 127.0.0.1, with a receive time-out so a hang fails the test.
class Client {
  public:
    // A refused connection does not throw. The error number is kept, because tests both ask
    // whether the connection was made and check why it was not.
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // 20 seconds and 0 microseconds for each receive.
        timeval timeout{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // errno is saved at once, before another call can overwrite it.
            connectError_ = errno;
        }
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connectError_ == 0; }
    int connectError() const { return connectError_; }

    bool send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a
            // closed peer show up as a failed send instead of a SIGPIPE that would end the whole
            // test program.
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // One read: the byte count, 0 at end-of-file, -1 on error or time-out.
    ssize_t readSome(std::string& into) {
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) into.append(buffer, static_cast<size_t>(n));
        return n;
    }

    // Reads one HTTP response; returns its body ("<failed>" when it does not arrive whole).
    std::string readResponseBody() {
        std::string data;
        size_t headerEnd;
        // The search covers all the data so far each time, so a blank line split over two reads is
        // still found.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (readSome(data) <= 0) return "<failed>";
        }
        std::string head = data.substr(0, headerEnd);
        if (head.rfind("HTTP/1.1 200", 0) != 0) return "<failed>";
        size_t lengthAt = head.find("Content-Length: ");
        if (lengthAt == std::string::npos) return "<failed>";
        // "Content-Length: " is 16 characters long, and stoul stops at the line end after the
        // digits. A reply without this header, such as a chunked one, counts as failed.
        size_t length = std::stoul(head.substr(lengthAt + 16));
        // The read that completed the header may have brought the start of the body along, so the
        // count begins with those bytes. The tests read one reply before sending the next request
        // on a connection, so nothing of a later reply is mixed in.
        std::string body = data.substr(headerEnd + 4);
        while (body.size() < length) {
            if (readSome(body) <= 0) return "<failed>";
        }
        return body;
    }

  private:
    int fd_ = -1;
    int connectError_ = 0;
};

std::string request(const std::string& method, const std::string& path, const std::string& body,
                    bool keepAlive = true) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!keepAlive) text += "Connection: close\r\n";
    // A POST states its length even when the body is empty, so the server knows that no body
    // follows. Without "Connection: close" an HTTP/1.1 connection stays open.
    if (!body.empty() || method == "POST")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string randomBytes(size_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. All byte
    // values can occur, zero included, which would expose code that treats the data as text.
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Collects the engine's log lines from whatever thread writes them.
struct LogSink {
    // Guards lines, which the engine may add to while a test reads them through all().
    std::mutex mutex;
    std::vector<std::string> lines;
    ZMTutkEngine::LogBlock block() {
        // The block holds a pointer to this sink, so the sink must outlive its use by the engine.
        // Tests that build their own engine declare the sink first, and it is therefore destroyed
        // last.
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }
};

void setRelayHost(const std::string& host) {
    // Works on a copy of the shared settings and puts the whole set back, so the other settings
    // keep their values.
    BuildSettings settings = BuildSettings::shared();
    settings.tunnelRelayHost = host;
    BuildSettings::replaceSharedForTesting(settings);
}

// A test HTTP server reached through an open tunnel as the device's web-server port.
struct TunnelToServer {
    // The order of the members matters: the server is up before the engine needs its port, and the
    // engine is destroyed first, while the server still runs.
    TestHttpServer server;
    ZMTutkEngine engine;
    uint16_t local = 0;

    TunnelToServer() {
        engine.setDeviceNgixPort(server.port());
        engine.startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
        // A copy of the mapped port. It stays valid as a number after a stop, when the engine
        // itself answers 0, so a test can still dial the closed port.
        local = engine.mappingNgixPort();
    }
};

TEST(ZMTutkEngine, FindFreePortGivesAPortAFreshListenerCanBind) {
    // Each round binds and listens for real, since a port number alone does not show that it can
    // be used. The socket is closed before the next round asks again.
    for (int round = 0; round < 3; ++round) {
        uint16_t port = ZMTutkEngine::findFreePort();
        ASSERT_NE(port, 0);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << "port " << port << ": " << std::strerror(errno);
        EXPECT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    }
}

TEST(ZMTutkEngine, TheProcessEngineExistsOnceMade) {
    // Holds only while nothing in the process has called singleTunnelWithLogBlock. The other tests
    // here build engines of their own and leave that one alone.
    EXPECT_EQ(ZMTutkEngine::currentTunnelEngine(), nullptr);
    LogSink first;
    LogSink second;
    auto engine = ZMTutkEngine::singleTunnelWithLogBlock(first.block());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(ZMTutkEngine::currentTunnelEngine(), engine);
    // A second call keeps the engine and hands its lines to the new block.
    EXPECT_EQ(ZMTutkEngine::singleTunnelWithLogBlock(second.block()), engine);
    // A start and a stop make the engine write log lines. They must all reach the second block, so
    // the first sink stays empty.
    engine->startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    engine->stopNormalTunnelNeedResetPort(true);
    EXPECT_EQ(first.all(), "");
    EXPECT_NE(second.all(), "");
}

TEST(ZMTutkEngine, RelayCarriesLargeBodiesByteForByteBothWays) {
    TunnelToServer tunnel;
    ASSERT_NE(tunnel.server.port(), 0);
    ASSERT_TRUE(tunnel.engine.isOpenNormalTunnel());
    EXPECT_EQ(tunnel.engine.tunnelModelWithP2PUUID("uuid-1"), 2);
    ASSERT_NE(tunnel.local, 0);
    // If the two ports were equal, the client could be talking to the server directly and the test
    // would show nothing about the relay.
    ASSERT_NE(tunnel.local, tunnel.server.port());

    // 1,200,017 bytes cannot pass in one piece: with the client's 65536-byte buffer the reply
    // needs at least 19 reads. The extra 17 keep the size from being a round multiple of a buffer.
    std::string body = randomBytes(1'200'000 + 17);
    Client client(tunnel.local);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request("POST", "/echo", body, false)));
    std::string reply = client.readResponseBody();
    ASSERT_EQ(reply.size(), body.size());
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing more than a megabyte of
    // random bytes twice.
    EXPECT_TRUE(reply == body);
    // The server closes after a "Connection: close" reply; the relay passes that on.
    std::string rest;
    EXPECT_EQ(client.readSome(rest), 0);
}

TEST(ZMTutkEngine, RelayCarriesTwoConnectionsAtOnce) {
    TestHttpServer server;
    ZMTutkEngine engine;
    // This test goes through the transmit port's mapping, where the others that send requests use
    // the ngix one.
    engine.setDeviceTransmitPort(server.port());
    engine.startNormalTunnelWithP2PUUID("uuid-1", false, "", "", false);
    uint16_t local = engine.mappingTransmitPort();
    ASSERT_NE(local, 0);

    Client first(local);
    Client second(local);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(second.connected());
    std::string firstRequest = request("POST", "/echo", "first connection's body");
    // The first request stays half-sent while the second one is answered in full.
    ASSERT_TRUE(first.send(firstRequest.substr(0, 20)));
    ASSERT_TRUE(second.send(request("POST", "/echo", "second")));
    // A relay that served one connection at a time would leave this read waiting for its 20-second
    // limit and give "<failed>".
    EXPECT_EQ(second.readResponseBody(), "second");
    ASSERT_TRUE(first.send(firstRequest.substr(20)));
    EXPECT_EQ(first.readResponseBody(), "first connection's body");
    // Both stay usable.
    ASSERT_TRUE(second.send(request("GET", "/hello", "")));
    EXPECT_EQ(second.readResponseBody(), "hello through the tunnel");
}

TEST(ZMTutkEngine, StoppingClosesMappedPortsAndLiveConnections) {
    TunnelToServer tunnel;
    ZMTutkEngine& engine = tunnel.engine;
    ASSERT_NE(tunnel.local, 0);

    Client live(tunnel.local);
    // A full exchange first, so the relay is known to be connected to the server when the stop
    // comes, and the stop has a live connection to close.
    ASSERT_TRUE(live.send(request("GET", "/hello", "")));
    ASSERT_EQ(live.readResponseBody(), "hello through the tunnel");

    engine.stopNormalTunnelNeedResetPort(false);
    EXPECT_FALSE(engine.isOpenNormalTunnel());
    EXPECT_EQ(engine.tunnelModelWithP2PUUID("uuid-1"), 0);
    std::string rest;
    EXPECT_EQ(live.readSome(rest), 0) << "the live connection should read end-of-file";
    Client late(tunnel.local);
    EXPECT_FALSE(late.connected());
    // The port must refuse, which shows that its listener is closed. A connection accepted and
    // then dropped would not do.
    EXPECT_EQ(late.connectError(), ECONNREFUSED);
}

TEST(ZMTutkEngine, ADeviceThatRefusesClosesTheLocalConnection) {
    // Kept for the whole test, so the port goes on refusing while the relay tries it.
    const testing_support::RefusingPort refusing;
    const uint16_t closedPort = refusing.port();
    LogSink sink;
    ZMTutkEngine engine(sink.block());
    engine.setDeviceNgixPort(closedPort);
    engine.startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    Client client(engine.mappingNgixPort());
    // The local connection succeeds because the mapped port is listening whatever the device does.
    // The refusal shows only afterwards, as an end-of-file.
    ASSERT_TRUE(client.connected());
    std::string rest;
    EXPECT_EQ(client.readSome(rest), 0);
    // Read after the end-of-file, so this also needs the engine to log the failure before it
    // closes the local side.
    EXPECT_NE(sink.all().find("connect to 127.0.0.1:" + std::to_string(closedPort) + " failed"),
              std::string::npos)
        << sink.all();
    // One failed connection ends only itself. The tunnel stays open for the next one.
    EXPECT_TRUE(engine.isOpenNormalTunnel());
}

TEST(ZMTutkEngine, MappingTableFollowsTheTunnel) {
    ZMTutkEngine engine;
    // Nothing is mapped, and nothing can be, before the tunnel is up.
    EXPECT_FALSE(engine.isOpenNormalTunnel());
    EXPECT_EQ(engine.tunnelModelWithP2PUUID("uuid-1"), 0);
    EXPECT_FALSE(engine.addMappingPortWithP2PUUID("uuid-1", 9000));
    EXPECT_TRUE(engine.mappingPortsDic().empty());

    engine.setDeviceNgixPort(8081);
    engine.setDeviceTransmitPort(8082);
    engine.setDeviceInfoWsPort(8083);
    EXPECT_EQ(engine.deviceNgixPort(), 8081);
    EXPECT_EQ(engine.deviceTransmitPort(), 8082);
    EXPECT_EQ(engine.deviceInfoWsPort(), 8083);
    // Setting a device port only records it. The mapping is made by the start.
    EXPECT_EQ(engine.mappingNgixPort(), 0);

    engine.startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    ASSERT_TRUE(engine.isOpenNormalTunnel());
    EXPECT_EQ(engine.tunnelModelWithP2PUUID("uuid-1"), 2);
    EXPECT_EQ(engine.tunnelModelWithP2PUUID("uuid-2"), 0);
    auto table = engine.mappingPortsDic();
    // Three device ports are set but only two are mapped by the start, the ngix and the transmit
    // one. The third, 8083, has to be asked for. The size is checked first because the [] below
    // would add a missing key with the value 0.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[8081], engine.mappingNgixPort());
    EXPECT_EQ(table[8082], engine.mappingTransmitPort());
    EXPECT_NE(engine.mappingNgixPort(), engine.mappingTransmitPort());

    // Added on demand: in the table on return, and only once.
    ASSERT_TRUE(engine.addMappingPortWithP2PUUID("uuid-1", 8083));
    uint16_t wsLocal = engine.mappingPortsDic()[8083];
    EXPECT_NE(wsLocal, 0);
    EXPECT_TRUE(engine.addMappingPortWithP2PUUID("uuid-1", 8083));
    EXPECT_EQ(engine.mappingPortsDic()[8083], wsLocal);
    // The values on either side of the valid range 1 to 65535. Cut down to 16 bits, 65536 would
    // become 0, so the check has to come before any narrowing.
    for (int32_t bad : {0, -1, 65536})
        EXPECT_FALSE(engine.addMappingPortWithP2PUUID("uuid-1", bad)) << bad;
    EXPECT_FALSE(engine.addMappingPortWithP2PUUID("uuid-2", 9000));
    // Still 8081, 8082 and 8083: the repeated and the refused requests added nothing.
    EXPECT_EQ(engine.mappingPortsDic().size(), 3u);

    // Starting the open tunnel again changes nothing.
    uint16_t ngixLocal = engine.mappingNgixPort();
    engine.startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    EXPECT_EQ(engine.mappingNgixPort(), ngixLocal);
    EXPECT_EQ(engine.mappingPortsDic().size(), 3u);

    // A stop without reset empties the table and keeps the device ports for the next start.
    engine.stopNormalTunnelNeedResetPort(false);
    EXPECT_TRUE(engine.mappingPortsDic().empty());
    EXPECT_EQ(engine.mappingNgixPort(), 0);
    EXPECT_EQ(engine.mappingTransmitPort(), 0);
    EXPECT_EQ(engine.deviceNgixPort(), 8081);
    EXPECT_EQ(engine.deviceInfoWsPort(), 8083);
    engine.startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    // Two again and not three: the mapping for 8083 was made on demand and does not come back with
    // a new start, although its device port is still known.
    EXPECT_EQ(engine.mappingPortsDic().size(), 2u);
    EXPECT_NE(engine.mappingNgixPort(), 0);

    // A start for another device replaces the tunnel.
    engine.startNormalTunnelWithP2PUUID("uuid-2", true, "", "", true);
    EXPECT_EQ(engine.tunnelModelWithP2PUUID("uuid-1"), 0);
    EXPECT_EQ(engine.tunnelModelWithP2PUUID("uuid-2"), 2);
    EXPECT_FALSE(engine.addMappingPortWithP2PUUID("uuid-1", 9000));

    // A stop with reset forgets the device ports too.
    engine.stopNormalTunnelNeedResetPort(true);
    EXPECT_EQ(engine.deviceNgixPort(), 0);
    EXPECT_EQ(engine.deviceTransmitPort(), 0);
    EXPECT_EQ(engine.deviceInfoWsPort(), 0);
    engine.startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    EXPECT_TRUE(engine.isOpenNormalTunnel());
    // With the device ports forgotten, the start still opens the tunnel but has nothing to map. An
    // open tunnel therefore does not promise a mapped port.
    EXPECT_TRUE(engine.mappingPortsDic().empty());
}

TEST(ZMTutkEngine, RelayHostComesFromTheStartCallBeforeTheSetting) {
    setRelayHost("");
    TestHttpServer server;
    LogSink sink;
    ZMTutkEngine engine(sink.block());
    engine.setDeviceNgixPort(server.port());

    engine.startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    // A start that finds no relay host says so in the log and leaves everything closed, so callers
    // have to ask isOpenNormalTunnel after a start.
    EXPECT_FALSE(engine.isOpenNormalTunnel());
    EXPECT_EQ(engine.tunnelModelWithP2PUUID("uuid-1"), 0);
    EXPECT_EQ(engine.mappingNgixPort(), 0);
    EXPECT_NE(sink.all().find("no relay host"), std::string::npos) << sink.all();

    // Puts the host first in one domain argument and then in the other, so each is shown to be
    // enough by itself.
    for (auto [p2pDomain, replyDomain] : {std::pair<std::string, std::string>{"127.0.0.1", ""},
                                          std::pair<std::string, std::string>{"", "127.0.0.1"}}) {
        engine.startNormalTunnelWithP2PUUID("uuid-1", true, p2pDomain, replyDomain, true);
        ASSERT_TRUE(engine.isOpenNormalTunnel());
        Client client(engine.mappingNgixPort());
        ASSERT_TRUE(client.send(request("GET", "/hello", "")));
        EXPECT_EQ(client.readResponseBody(), "hello through the tunnel");
        // Without a reset the ngix device port is kept, which the second pass needs in order to
        // get a mapping again.
        engine.stopNormalTunnelNeedResetPort(false);
    }
}

TEST(ZMTutkEngine, LogLinesAreMaskedInTheBlockAndTheEngineLogFile) {
    LogSink sink;
    ZMTutkEngine engine(sink.block());
    std::string folder = ZMSDKTools::tutkLogPath();
    // Names the folder where the engine writes tunnel.log. It is set before the start, so the
    // start's own line goes to the file too.
    engine.setTunnelLogDirB([folder] { return folder; });
    engine.setDeviceNgixPort(8081);
    // The uuid carries a token parameter, so the mask has to work inside a value that the engine
    // logs. The part before "token=" must stay readable.
    std::string uuid = "UUID-7&token=s3cr3tvalue";
    engine.startNormalTunnelWithP2PUUID(uuid, true, "", "", true);
    engine.stopNormalTunnelNeedResetPort(true);

    std::string lines = sink.all();
    EXPECT_NE(lines.find("start tunnel uuid:UUID-7&token=***"), std::string::npos) << lines;
    EXPECT_NE(lines.find("stop tunnel"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("s3cr3tvalue"), std::string::npos) << lines;
    // The block and the file are checked separately, since a line masked for one could still reach
    // the other in full.
    std::string file = testing_support::readLogFile(folder + "/tunnel.log");
    EXPECT_NE(file.find("token=***"), std::string::npos) << file;
    EXPECT_EQ(file.find("s3cr3tvalue"), std::string::npos) << file;
}

}  // namespace

namespace {

// Stopping waits for the relay thread to close a live connection, which logs a line from that
// thread; a log block that asks the engine about itself then must get an answer, not wait for a
// lock the stopping thread holds.
TEST(ZMTutkEngine, ALogBlockMayAskTheEngineWhileTheRelayThreadLogs) {
    TestHttpServer server;
    // Declared before it is made, because the log block passed to the constructor refers to the
    // engine it belongs to.
    std::shared_ptr<ZMTutkEngine> engine;
    std::mutex mutex;
    std::vector<std::string> answers;
    std::vector<std::shared_future<bool>> questions;
    engine = std::make_shared<ZMTutkEngine>([&](const std::string& line) {
        if (line.find("live connection") == std::string::npos) return;
        // Asked from another thread with a deadline, so a lock held across the wait shows as a
        // late answer instead of a hang.
        auto asked = std::make_shared<std::promise<bool>>();
        std::shared_future<bool> answer = asked->get_future().share();
        std::thread([engine, asked] { asked->set_value(engine->isOpenNormalTunnel()); }).detach();
        bool inTime = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        std::lock_guard<std::mutex> lock(mutex);
        // get() is called only when the answer came in time, because it would otherwise block the
        // relay thread without a limit.
        answers.push_back(inTime ? (answer.get() ? "open" : "closed") : "no answer");
        questions.push_back(answer);
    });
    engine->setDeviceNgixPort(server.port());
    engine->startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    Client live(engine->mappingNgixPort());
    ASSERT_TRUE(live.send(request("GET", "/hello", "")));
    ASSERT_EQ(live.readResponseBody(), "hello through the tunnel");

    // The stop returns only after the relay thread has closed the connection and logged it, so
    // answers is complete when it is read below.
    engine->stopNormalTunnelNeedResetPort(false);
    std::lock_guard<std::mutex> lock(mutex);
    // One line gives one answer, and it must be "closed": the engine already reports the tunnel as
    // down while the relay thread is still finishing.
    EXPECT_EQ(answers, (std::vector<std::string>{"closed"}));
    // Lets each detached thread give its answer before the test ends, including one that missed
    // the deadline.
    for (auto& question : questions) question.wait();
}

// Starts, stops and mappings from several threads at once leave a consistent engine.
TEST(ZMTutkEngine, ConcurrentStartsAndStopsLeaveAConsistentTunnel) {
    TestHttpServer server;
    ZMTutkEngine engine;
    engine.setDeviceNgixPort(server.port());
    std::vector<std::thread> threads;
    // Four threads with five rounds make 20 starts. Odd threads ask for "uuid-1" and even ones for
    // "uuid-2", so they keep replacing each other's tunnel. Rounds 1 and 3 also stop it, which
    // adds 8 stops.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                engine.startNormalTunnelWithP2PUUID(t % 2 ? "uuid-1" : "uuid-2", true, "", "",
                                                    true);
                // Refused while another device's tunnel is open; either answer is fine here.
                static_cast<void>(engine.addMappingPortWithP2PUUID("uuid-1", server.port()));
                if (round % 2) engine.stopNormalTunnelNeedResetPort(false);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The threads may leave the tunnel open for either device or closed. This start brings all
    // three cases to the same state: it keeps, replaces or opens the tunnel.
    engine.startNormalTunnelWithP2PUUID("uuid-1", true, "", "", true);
    ASSERT_TRUE(engine.isOpenNormalTunnel());
    // The threads asked for the same device port that the start maps, so one entry is right. A
    // second would be left over from a race.
    ASSERT_EQ(engine.mappingPortsDic().size(), 1u);
    Client client(engine.mappingNgixPort());
    ASSERT_TRUE(client.send(request("GET", "/hello", "")));
    EXPECT_EQ(client.readResponseBody(), "hello through the tunnel");
}

}  // namespace
