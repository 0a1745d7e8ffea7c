// The HTTP client's own kept-alive transport against loopback servers that answer with exact
// bytes: reuse of one connection, the one retry after a peer closed an idle connection, replies
// broken off, chunked and oversized replies, and the session's idle time-out on top of it.
#include "http/ZMHttpTransport.h"
#include "services/ZMHttpSession.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using testing_support::ScriptedHttpServer;
using Action = ScriptedHttpServer::Action;
using Request = ScriptedHttpServer::Request;

constexpr unsigned kPerHost = 4;

class KeepAliveTransport : public ::testing::Test {
  protected:
    ZMHttpTransport transport{g_main_context_default(), "Orvalle/test", kPerHost};

    static ZMHttpTransport::Request get(uint16_t port, const std::string& target = "/a") {
        ZMHttpTransport::Request request;
        request.host = "127.0.0.1";
        request.port = port;
        request.target = target;
        request.resendable = true;
        return request;
    }

    // Runs one exchange to its end on the main context.
    std::optional<ZMHttpTransport::Result> run(ZMHttpTransport::Request request) {
        auto result = std::make_shared<std::optional<ZMHttpTransport::Result>>();
        ZMHttpTransport::Events events;
        events.done = [result](ZMHttpTransport::Result r) { *result = std::move(r); };
        transport.start(std::move(request), std::move(events));
        EXPECT_TRUE(testing_support::waitFor([&] { return result->has_value(); }));
        return *result;
    }

    static std::string text(const ZMHttpTransport::Result& result) {
        return std::string(result.body.begin(), result.body.end());
    }
};

// Waits on a condition that a server thread makes true, without running the main context (so the
// transport cannot notice anything meanwhile).
bool waitWithoutContext(const std::function<bool()>& condition) {
    for (int i = 0; i < 400 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace

TEST_F(KeepAliveTransport, RequestsShareOneConnectionWhenTheyMayBeSentAgain) {
    ScriptedHttpServer server([](const Request& request) {
        return Action{ScriptedHttpServer::reply(200, request.body.empty() ? "{}" : request.body)};
    });
    // A request that must not be sent twice never takes an idle connection.
    const std::pair<bool, int> cases[] = {{true, 1}, {false, 3}};
    for (auto [resendable, connections] : cases) {
        SCOPED_TRACE(resendable ? "resendable" : "not resendable");
        int before = server.connections();
        for (int i = 0; i < 3; ++i) {
            auto request = get(server.port(), "/p?n=" + std::to_string(i));
            request.method = "POST";
            request.resendable = resendable;
            request.headers = {{"Content-Type", "application/json"}, {"Content-Length", "999"}};
            std::string body = "{\"n\":" + std::to_string(i) + "}";
            request.body = ZMHttpTransport::Bytes(body.begin(), body.end());
            auto result = run(std::move(request));
            ASSERT_TRUE(result);
            EXPECT_FALSE(result->failed) << result->errorText;
            EXPECT_EQ(result->status, 200u);
            EXPECT_EQ(text(*result), body);
        }
        EXPECT_EQ(server.connections() - before, connections);
    }
    // The head names the host and the body's real length once; the caller's framing field is
    // left out.
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const std::string& head = requests.back().head;
    std::string expected =
        "POST /p?n=2 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nUser-Agent: Orvalle/test\r\n";
    EXPECT_EQ(head.rfind(expected, 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: 7\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("999"), std::string::npos) << head;
    EXPECT_GE(transport.idleConnections(), 1u);
}

// The device closed the kept-alive connection while it sat idle and the client has not noticed
// yet: the request fails on it before any reply byte and goes out once more on a fresh one.
TEST_F(KeepAliveTransport, IdleConnectionClosedByThePeerIsRetriedOnceOnAFreshOne) {
    ScriptedHttpServer server([](const Request& request) {
        Action action{
            ScriptedHttpServer::reply(200, "\"" + std::to_string(request.connection) + "\"")};
        action.closeAfter = request.head.find("/first") != std::string::npos;
        return action;
    });
    auto first = run(get(server.port(), "/first"));
    ASSERT_TRUE(first && !first->failed);
    ASSERT_TRUE(waitWithoutContext([&] { return server.closedByServer() == 1; }));

    auto second = run(get(server.port(), "/second"));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->failed) << second->errorText;
    EXPECT_EQ(text(*second), "\"2\"");
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests().size(), 2u);  // the closed connection never read the retry
}

// An idle connection that the peer closes leaves the pool as soon as the context runs.
TEST_F(KeepAliveTransport, IdleConnectionGoneIsNoticedWhileTheContextRuns) {
    ScriptedHttpServer server([](const Request&) {
        Action action{ScriptedHttpServer::reply(200, "{}")};
        action.closeAfter = true;
        return action;
    });
    ASSERT_TRUE(run(get(server.port())));
    EXPECT_TRUE(testing_support::waitFor([&] { return transport.openConnections() == 0; }));
    EXPECT_EQ(transport.idleConnections(), 0u);
}

TEST_F(KeepAliveTransport, ReplyBrokenOffFailsWithoutARetry) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"inside the head", "HTTP/1.1 200 OK\r\nContent-Ty"},
        {"inside a length body", ok + "Content-Length: 10\r\n\r\nabc"},
        {"inside a chunk", ok + "Transfer-Encoding: chunked\r\n\r\n9\r\nabc"},
        {"malformed status line", "HTTP/1.1 2000 OK\r\n\r\n"},
        {"malformed field", ok + "Bad Field: 1\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The first request makes the connection a reused one for the second.
        ScriptedHttpServer server([&bytes = bytes](const Request& request) {
            if (request.head.find("/warm") != std::string::npos) {
                return Action{ScriptedHttpServer::reply(200, "{}")};
            }
            Action action{bytes};
            action.closeAfter = true;
            return action;
        });
        ASSERT_TRUE(run(get(server.port(), "/warm")));
        auto result = run(get(server.port(), "/b"));
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->failed);
        EXPECT_FALSE(result->tooLarge);
        EXPECT_TRUE(result->body.empty());
        EXPECT_NE(result->errorText.find("orvalle-http"), std::string::npos) << result->errorText;
        EXPECT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.connections(), 1);
    }
}

// A body far larger than the socket takes at once goes out in turns as room appears, intact, and
// its progress reaches its whole length.
TEST_F(KeepAliveTransport, LargeBodyIsWrittenInTurnsWithProgress) {
    ScriptedHttpServer server([](const Request& request) {
        size_t sum = 0;
        for (unsigned char c : request.body) sum += c;
        return Action{ScriptedHttpServer::reply(
            200, std::to_string(request.body.size()) + " " + std::to_string(sum))};
    });
    ZMHttpTransport::Bytes body(8u << 20);
    size_t sum = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 7 + i / 1000);
        sum += body[i];
    }
    auto request = get(server.port(), "/upload");
    request.method = "POST";
    request.body = body;
    auto sent = std::make_shared<std::vector<uint64_t>>();
    auto result = std::make_shared<std::optional<ZMHttpTransport::Result>>();
    ZMHttpTransport::Events events;
    events.bodySent = [sent](uint64_t bytes) { sent->push_back(bytes); };
    events.done = [result](ZMHttpTransport::Result r) { *result = std::move(r); };
    transport.start(std::move(request), std::move(events));
    ASSERT_TRUE(testing_support::waitFor([&] { return result->has_value(); }, 20.0));
    ASSERT_FALSE((*result)->failed) << (*result)->errorText;
    EXPECT_EQ(text(**result), std::to_string(body.size()) + " " + std::to_string(sum));
    ASSERT_GT(sent->size(), 1u);  // more than one turn
    EXPECT_TRUE(std::is_sorted(sent->begin(), sent->end()));
    EXPECT_EQ(sent->back(), body.size());
}

TEST_F(KeepAliveTransport, ChunkedReplyArrivesWholeAndKeepsTheConnection) {
    ScriptedHttpServer server([](const Request&) {
        return Action{
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n"};
    });
    for (int i = 0; i < 2; ++i) {
        auto result = run(get(server.port()));
        ASSERT_TRUE(result && !result->failed);
        EXPECT_EQ(text(*result), "Wikipedia");
        EXPECT_EQ(result->contentType, "text/plain; charset=utf-8");
    }
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(KeepAliveTransport, ReplyOverTheBodyCapFailsAsTooLarge) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"announced length", ok + "Content-Length: 17\r\n\r\n"},  // nothing more needs to come
        {"chunked",
         ok + "Transfer-Encoding: chunked\r\n\r\n11\r\n" + std::string(17, 'c') + "\r\n0\r\n\r\n"},
        {"up to the close", ok + "Connection: close\r\n\r\n" + std::string(17, 'c')},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        ScriptedHttpServer server([&bytes = bytes](const Request&) {
            Action action{bytes};
            action.stall = true;
            return action;
        });
        auto request = get(server.port());
        request.maxReplyBytes = 16;
        auto result = run(std::move(request));
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->failed);
        EXPECT_TRUE(result->tooLarge);
        EXPECT_TRUE(result->body.empty());
        EXPECT_EQ(transport.openConnections(), 0u);  // dropped, never read on
    }
}

TEST_F(KeepAliveTransport, HeadReplyAndInformationalHeadsEndWithoutABody) {
    ScriptedHttpServer server([](const Request& request) {
        if (request.head.rfind("HEAD", 0) == 0) {
            return Action{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
        }
        return Action{"HTTP/1.1 100 Continue\r\n\r\n" + ScriptedHttpServer::reply(200, "[1]")};
    });
    auto head = get(server.port());
    head.method = "HEAD";
    auto headResult = run(std::move(head));
    ASSERT_TRUE(headResult && !headResult->failed);
    EXPECT_TRUE(headResult->body.empty());
    auto result = run(get(server.port()));
    ASSERT_TRUE(result && !result->failed);
    EXPECT_EQ(text(*result), "[1]");
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(KeepAliveTransport, AbortEndsTheExchangeAtOnceAndDropsItsConnection) {
    ScriptedHttpServer server([](const Request&) {
        Action action;
        action.stall = true;
        return action;
    });
    int calls = 0;
    std::optional<ZMHttpTransport::Result> result;
    ZMHttpTransport::Events events;
    events.done = [&](ZMHttpTransport::Result r) {
        ++calls;
        result = std::move(r);
    };
    auto exchange = transport.start(get(server.port()), std::move(events));
    ASSERT_TRUE(testing_support::waitFor([&] { return server.requests().size() == 1; }));
    exchange->abort();
    exchange->abort();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->failed);
    EXPECT_EQ(transport.openConnections(), 0u);
}

// More requests than the host's connections wait their turn instead of failing.
TEST_F(KeepAliveTransport, RequestsBeyondTheHostsConnectionsQueue) {
    ScriptedHttpServer server(
        [](const Request&) { return Action{ScriptedHttpServer::reply(200, "{}")}; });
    const int count = static_cast<int>(kPerHost) * 3;
    auto finished = std::make_shared<int>(0);
    for (int i = 0; i < count; ++i) {
        ZMHttpTransport::Events events;
        events.done = [finished](ZMHttpTransport::Result r) {
            if (!r.failed && r.status == 200) ++*finished;
        };
        transport.start(get(server.port(), "/q" + std::to_string(i % 10)), std::move(events));
    }
    EXPECT_TRUE(testing_support::waitFor([&] { return *finished == count; }));
    EXPECT_LE(server.connections(), static_cast<int>(kPerHost));
}

// The session's idle time-out holds for exchanges on its own transport, and the stalled
// connection is given up.
TEST(KeepAliveSession, StalledExchangeTimesOut) {
    ScriptedHttpServer server([](const Request&) {
        Action action{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"};
        action.stall = true;
        return action;
    });
    std::optional<ZMHttpOutcome> outcome;
    {
        ZMHttpSession session(g_main_context_default());
        ZMHttpOutgoing request;
        request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/slow";
        request.idleTimeout = 0.2;
        session.send(std::move(request), [&](ZMHttpOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(testing_support::waitFor([&] { return outcome.has_value(); }));
    }
    EXPECT_TRUE(outcome->failed);
    EXPECT_TRUE(outcome->timedOut);
    EXPECT_NE(outcome->errorText.find("timed out"), std::string::npos);
}
