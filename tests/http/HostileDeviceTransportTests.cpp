// The client's kept-alive transport against a device that misbehaves on purpose, byte for byte:
// a trailer section that never ends, a reply sent without a pause, and requests that could smuggle
// a second header or request if they were written as given.
#include "http/ZMHttpTransport.h"
#include "platform/GObjectRef.h"
#include "services/ZMHttpSession.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using testing_support::ScriptedHttpServer;
using Action = ScriptedHttpServer::Action;
using Request = ScriptedHttpServer::Request;

class HostileDevice : public ::testing::Test {
  protected:
    ZMHttpTransport transport{g_main_context_default(), "Orvalle/test", 4};

    static ZMHttpTransport::Request get(uint16_t port) {
        ZMHttpTransport::Request request;
        request.host = "127.0.0.1";
        request.port = port;
        request.target = "/a";
        request.resendable = true;
        return request;
    }

    std::shared_ptr<std::optional<ZMHttpTransport::Result>> start(
        ZMHttpTransport::Request request, std::function<void()> progress = {}) {
        auto result = std::make_shared<std::optional<ZMHttpTransport::Result>>();
        ZMHttpTransport::Events events;
        events.progress = std::move(progress);
        events.done = [result](ZMHttpTransport::Result r) { *result = std::move(r); };
        transport.start(std::move(request), std::move(events));
        return result;
    }
};

// Trailer field lines of exactly `total` bytes, 1,000 bytes a line (CR LF included).
std::string trailerLines(size_t total) {
    std::string out;
    for (int n = 0; out.size() < total; ++n) {
        size_t size = std::min<size_t>(1000, total - out.size());
        std::string name = "X-T" + std::to_string(n) + ": ";
        out += name + std::string(size - name.size() - 2, 'v') + "\r\n";
    }
    return out;
}

}  // namespace

// Steps that a scripted device and the test take in turn.
class Steps {
  public:
    void reach(int step) {
        std::lock_guard<std::mutex> lock(mutex_);
        reached_ = std::max(reached_, step);
        changed_.notify_all();
    }
    bool waitUntil(int step) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reached_ >= step; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reached_ = 0;
};

// The device sends the head and 65,437 bytes of trailer fields; once the client has read them,
// a 100-byte field that takes the section one byte past the head budget, then one field line
// that never ends. The reply fails as soon as the budget is passed, the connection is dropped,
// and nothing of the endless line is kept.
TEST_F(HostileDevice, AnEndlessTrailerFailsTheReplyAtTheHeadBudget) {
    enum { kAsked = 1, kSendFirst, kFirstSent, kSendRest };
    // A head of 200 bytes, so that the client's first 64 KiB read ends where a trailer line
    // does; then the fields.
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Pad: ";
    const std::string chunks = "\r\n\r\n2\r\n{}\r\n0\r\n";
    head += std::string(200 - head.size() - chunks.size(), 'p') + chunks;
    ASSERT_EQ(head.size(), 200u);
    const std::string lines =
        trailerLines(65336) + "X-Next: " + std::string(101 - 10, 'n') + "\r\n";
    ASSERT_EQ(lines.size(), 65437u);
    const std::string hundred = "X-Hundred: " + std::string(100 - 13, 'h') + "\r\n";
    ASSERT_EQ(hundred.size(), 100u);

    Steps steps;
    std::atomic<size_t> endlessBytes{0};
    ScriptedHttpServer device([&](const Request&) {
        steps.reach(kAsked);
        Action action;
        int part = 0;
        action.more = [&, part](std::string& next) mutable {
            switch (part++) {
                case 0:
                    steps.waitUntil(kSendFirst);
                    next = head + lines;
                    return true;
                case 1:
                    steps.reach(kFirstSent);
                    steps.waitUntil(kSendRest);
                    next = hundred + "X-Endless: ";
                    return true;
                default:
                    // Up to 256 MiB of one line, then a pause until the client hangs up.
                    next.assign(1 << 20, 'e');
                    return (endlessBytes += next.size()) <= (256u << 20);
            }
        };
        action.stall = true;
        return action;
    });
    int reads = 0;
    auto result = start(get(device.port()), [&] { ++reads; });
    ASSERT_TRUE(testing_support::waitFor([&] { return device.requests().size() == 1; }));
    ASSERT_TRUE(steps.waitUntil(kAsked));
    // The head and the first fields are all there before the client reads any of them.
    steps.reach(kSendFirst);
    ASSERT_TRUE(steps.waitUntil(kFirstSent));
    const int before = reads;
    ASSERT_TRUE(
        testing_support::waitFor([&] { return reads >= before + 2 || result->has_value(); }));
    steps.reach(kSendRest);

    ASSERT_TRUE(testing_support::waitFor([&] { return result->has_value(); }, 10.0));
    EXPECT_TRUE((*result)->failed);
    EXPECT_NE((*result)->errorText.find("reply head too large"), std::string::npos)
        << (*result)->errorText;
    EXPECT_TRUE((*result)->body.empty());
    EXPECT_TRUE(testing_support::waitFor([&] { return device.hangUps() == 1; }));
    EXPECT_EQ(transport.openConnections(), 0u);
    EXPECT_LT(endlessBytes.load(), 64u << 20);
}

// A device that sends a long reply without a pause gets at most one turn of reads per pass of
// the context: everything else on the thread (the gateway's own connections) runs in between.
TEST_F(HostileDevice, AReplySentWithoutAPauseLeavesTheThreadToOthersBetweenTurns) {
    constexpr size_t kBody = 48u << 20;
    std::atomic<size_t> sent{0};
    ScriptedHttpServer device([&](const Request&) {
        Action action;
        action.reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
        action.more = [&](std::string& next) {
            if (sent.load() >= kBody) return false;
            next.assign(std::min<size_t>(1 << 20, kBody - sent.load()), 'b');
            sent += next.size();
            return true;
        };
        return action;
    });
    // Counts the transport's reads between two turns of a probe that runs on every pass.
    int readsSinceProbe = 0;
    int mostReadsBetweenProbes = 0;
    auto request = get(device.port());
    request.maxReplyBytes = kBody;
    auto result = start(std::move(request), [&] { ++readsSinceProbe; });
    GSourceRef probe(g_idle_source_new());
    g_source_set_priority(probe.get(), G_PRIORITY_DEFAULT);
    struct Counters {
        int* since;
        int* most;
    } counters{&readsSinceProbe, &mostReadsBetweenProbes};
    g_source_set_callback(
        probe.get(),
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Counters*>(data);
            *c->most = std::max(*c->most, *c->since);
            *c->since = 0;
            return G_SOURCE_CONTINUE;
        },
        &counters, nullptr);
    g_source_attach(probe.get(), g_main_context_default());
    ASSERT_TRUE(testing_support::waitFor([&] { return result->has_value(); }, 30.0));
    g_source_destroy(probe.get());
    ASSERT_FALSE((*result)->failed) << (*result)->errorText;
    EXPECT_EQ((*result)->body.size(), kBody);
    // One turn is kReadTurnBytes: four reads of the transport's 64 KiB buffer, and the progress
    // of the request's own writes besides.
    EXPECT_LE(mostReadsBetweenProbes, 8);
}

// A method, target or header field that could end a line early is refused by the transport
// itself: the exchange fails with the reason, and nothing reaches the device.
TEST_F(HostileDevice, UnsafeRequestsAreRefusedBeforeAnythingIsSent) {
    ScriptedHttpServer device(
        [](const Request&) { return Action{ScriptedHttpServer::reply(200, "{}")}; });
    struct Case {
        const char* name;
        std::function<void(ZMHttpTransport::Request&)> spoil;
    } cases[] = {
        {"line end in the method", [](auto& r) { r.method = "GET / HTTP/1.1\r\nX:"; }},
        {"blank in the method", [](auto& r) { r.method = "GE T"; }},
        {"line end in the target",
         [](auto& r) { r.target = "/a HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET /b"; }},
        {"bare LF in the target", [](auto& r) { r.target = "/a\nX: 1"; }},
        {"NUL in the target", [](auto& r) { r.target = std::string("/a\0b", 4); }},
        {"blank in the target", [](auto& r) { r.target = "/a b"; }},
        {"line end in a value",
         [](auto& r) {
             r.headers = {{"x-route", "/a\r\nX-Evil: 1"}};
         }},
        {"bare CR in a value",
         [](auto& r) {
             r.headers = {{"x-route", "/a\rX"}};
         }},
        {"NUL in a value",
         [](auto& r) {
             r.headers = {{"x-route", std::string("a\0b", 3)}};
         }},
        {"colon in a name",
         [](auto& r) {
             r.headers = {{"X-A: 1\r\nX-B", "2"}};
         }},
        {"empty name",
         [](auto& r) {
             r.headers = {{"", "2"}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = get(device.port());
        c.spoil(request);
        auto result = start(std::move(request));
        EXPECT_FALSE(result->has_value());  // never inside start()
        ASSERT_TRUE(testing_support::waitFor([&] { return result->has_value(); }));
        EXPECT_TRUE((*result)->failed);
        EXPECT_TRUE((*result)->refused);
        EXPECT_NE((*result)->errorText.find("request refused"), std::string::npos);
    }
    EXPECT_EQ(device.connections(), 0);
    EXPECT_TRUE(device.requests().empty());

    // The session over the transport fails such a request as refused instead of dropping the
    // field and sending the rest.
    ZMHttpSession session(g_main_context_default());
    ZMHttpOutgoing outgoing;
    outgoing.url = "http://127.0.0.1:" + std::to_string(device.port()) + "/a";
    outgoing.headers = {{"x-route", "/a\r\nX-Evil: 1"}};
    std::optional<ZMHttpOutcome> outcome;
    session.send(std::move(outgoing), [&](ZMHttpOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(testing_support::waitFor([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->failed);
    EXPECT_TRUE(outcome->refused);
    EXPECT_TRUE(device.requests().empty());
}
