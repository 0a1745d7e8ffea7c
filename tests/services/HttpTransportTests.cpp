// The HTTP client's exchange: idle time-outs, delivery on the main context from any thread,
// cancelling, and the header fields the server receives.
#include "services/HttpClientFixture.h"

#include "platform/ContextThread.h"
#include "services/ZMHttpSession.h"
#include "services/ZMHttpURL.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

using json = nlohmann::ordered_json;
using Params = ZMHttpRequest::Params;

struct TimeoutCase {
    bool signedRequest;
    uint64_t method;
    const char* url;
    Params params;
    double seconds;
};

// A session kept on a thread of its own (as a server's thread keeps one), with completions asked
// for on that thread; the session ends there too.
struct CallerSession {
    ContextThread thread{"caller"};
    std::unique_ptr<ZMHttpSession> session;
    ZMHttpRequestOptions options;

    CallerSession() {
        thread.start();
        thread.sync([&] { session = std::make_unique<ZMHttpSession>(thread.context()); });
        options.completionContext = thread.context();
        options.session = session.get();
    }
    ~CallerSession() {
        endSession();
        thread.stop();
    }
    void endSession() {
        thread.sync([&] { session.reset(); });
    }
};

}  // namespace

TEST(HttpTimeouts, TableByRequestKind) {
    const std::string base = "http://127.0.0.1:9";
    const std::vector<TimeoutCase> cases = {
        {false, 1, "/a/list_interface.json", {}, 5},
        {true, 1, "/a/list_interface.json", {}, 5},
        {false, 1, "/a/list_interface.json?v=1", {}, 60},  // the full address must end so
        {false, 1, "/a", {}, 60},
        {true, 1, "/a", {}, 10},
        {false, 7, "/a", {}, 60},  // any non-zero method is a GET
        {false, 0, "/a", json::object(), 30},
        {true, 0, "/a", json::array(), 30},
        {false, 0, "/a", json{{"brelloUploadData", json::binary({1})}}, 30},
        {false, 0, "/gateway/api/v1/basic/task/get_task?x=1", json{{"a", 1}}, 4},
        {true, 0, "/gateway/api/v1/basic/task/get_task", json{{"a", 1}}, 30},
        {false, 0, "/a", ZMHttpRequest::Bytes{1, 2}, 60},
        {true, 0, "/a", ZMHttpRequest::Bytes{}, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.signedRequest ? " signed" : " plain") + " method " +
                     std::to_string(c.method));
        EXPECT_EQ(ZMHttpRequest::timeoutInterval(c.signedRequest, c.method, base + c.url, c.params),
                  c.seconds);
    }
}

TEST_F(HttpClientTest, StalledPlainPostTimesOutAndHangsUp) {
    ZMHttpRequest::setTimeoutScaleForTesting(0.01);  // 30 s -> 0.3 s
    sim.device().script("POST", "/stall", sim::jsonReply({{"code", 0}}).stalled());
    ZMResponseInfo info = plain(deviceUrl("/stall?accessToken=tok9"), 0, json{{"kid", "k1"}});
    EXPECT_EQ(info.responseCode, -10001);
    EXPECT_FALSE(info.responseMessage);
    EXPECT_FALSE(info.hasData());
    ASSERT_TRUE(info.responseFullMsg);
    EXPECT_EQ(info.responseFullMsg->rfind("ZMHttpRequest requestURL = ", 0), 0u);
    EXPECT_NE(info.responseFullMsg->find("accessToken=***"), std::string::npos);
    EXPECT_NE(info.responseFullMsg->find(" httpResponseCode=0\n\n"), std::string::npos);
    // The client gave up on the connection, so the server's request ends too.
    EXPECT_TRUE(testing_support::waitFor([&] { return sim.device().stalledCount() == 0; }));
}

TEST_F(HttpClientTest, StalledSignedGetTimesOutWithSignedFailureText) {
    ZMHttpRequest::setTimeoutScaleForTesting(0.01);  // 10 s -> 0.1 s
    sim.cloud().script("GET", "/stall", sim::jsonReply({{"code", 0}}).stalled());
    ZMResponseInfo info = nim(sim.cloudBaseUrl() + "/stall", 1, {}, "sig");
    EXPECT_EQ(info.responseCode, -10001);
    ASSERT_TRUE(info.responseFullMsg);
    EXPECT_NE(info.responseFullMsg->find(", error="), std::string::npos);
    EXPECT_NE(info.responseFullMsg->find(", httpResponseCode = 0 \n\n"), std::string::npos);
}

// The time-out counts idle time: a reply that keeps arriving may take longer than the time-out.
TEST_F(HttpClientTest, ReplyThatKeepsArrivingDoesNotTimeOut) {
    ZMHttpRequest::setTimeoutScaleForTesting(0.05);  // 10 s -> 0.5 s idle
    const std::string text = R"({"code":0,"data":{"pieces":"abcdefghijklmnopqrstuvwxyz"}})";
    sim.cloud().script("GET", "/slow", sim::jsonReply(json::parse(text)).trickled(6, 0.15));
    ZMResponseInfo info = nim(sim.cloudBaseUrl() + "/slow", 1, {}, "sig");
    EXPECT_EQ(info.responseCode, 0);
    ASSERT_NE(info.jsonData(), nullptr);
    EXPECT_EQ((*info.jsonData())["pieces"], "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(HttpClientTest, CompletionRunsOnceOnMainForCallsFromWorkerThreads) {
    sim.device().script("POST", "/ok", sim::jsonReply({{"code", 0}, {"data", 1}}));
    Delivery good, bad;
    std::thread worker([&] {
        ZMHttpRequest::requestURL(deviceUrl("/ok"), 0, json::object(), {}, {}, {}, good.block());
        // An address that cannot be used fails at once, and is still delivered later on main.
        ZMHttpRequest::nimRequestURL("not a url", 1, {}, "", {}, {}, {}, bad.block());
    });
    worker.join();
    ASSERT_TRUE(good.arrived());
    ASSERT_TRUE(bad.arrived());
    testing_support::spinFor(0.1);
    EXPECT_EQ(*good.calls, 1);
    EXPECT_EQ(*bad.calls, 1);
    EXPECT_TRUE(*good.onMain);
    EXPECT_TRUE(*bad.onMain);
    EXPECT_EQ((*good.info)->responseCode, 0);
    EXPECT_EQ((*bad.info)->responseCode, -10004);
}

// A caller with a context of its own (a server's thread) gets its completions there, in the order
// the replies came, while the main context does not run at all.
TEST_F(HttpClientTest, CompletionRunsOnTheCallersContextWhenAsked) {
    sim.device().script("POST", "/ok", sim::jsonReply({{"code", 0}, {"data", "first"}}));
    sim.cloud().script("GET", "/ok", sim::jsonReply({{"code", 0}, {"data", "second"}}));
    ContextThread caller("caller");
    caller.start();
    ZMHttpRequestOptions options;
    options.completionContext = caller.context();

    struct Seen {
        std::string data;
        bool onCaller = false;
    };
    std::promise<Seen> first, second;
    auto deliverTo = [&caller](std::promise<Seen>& promise) {
        return [&caller, &promise](const ZMResponseInfo& info) {
            const json* data = info.jsonData();
            promise.set_value({data ? data->get<std::string>() : "", caller.isCurrent()});
        };
    };
    ZMHttpRequest::requestURL(deviceUrl("/ok"), 0, json::object(), {}, {}, {}, deliverTo(first),
                              options);
    auto firstSeen = first.get_future();
    ASSERT_EQ(firstSeen.wait_for(std::chrono::seconds(4)), std::future_status::ready);
    ZMHttpRequest::nimRequestURL(sim.cloudBaseUrl() + "/ok", 1, {}, "sig", {}, {}, {},
                                 deliverTo(second), options);
    auto secondSeen = second.get_future();
    ASSERT_EQ(secondSeen.wait_for(std::chrono::seconds(4)), std::future_status::ready);

    Seen a = firstSeen.get(), b = secondSeen.get();
    EXPECT_EQ(a.data, "first");
    EXPECT_TRUE(a.onCaller);
    EXPECT_EQ(b.data, "second");
    EXPECT_TRUE(b.onCaller);
    caller.stop();
}

// A session kept on a server thread's context runs its exchanges there and answers there: a
// reply, an idle time-out (its timer runs on that context too), and an exchange still waiting
// when the session ends on that thread, which then finishes once and hangs up.
TEST_F(HttpClientTest, SessionOnTheCallersContextRunsAndEndsThere) {
    ZMHttpRequest::setTimeoutScaleForTesting(0.01);  // 30 s -> 0.3 s
    sim.device().script("POST", "/ok", sim::jsonReply({{"code", 0}, {"data", "done"}}));
    sim.device().script("POST", "/stall", sim::jsonReply({{"code", 0}}).stalled());
    CallerSession kept;
    ContextThread& caller = kept.thread;

    struct Seen {
        int64_t code = 0;
        std::string data;
        bool onCaller = false;
    };
    struct Case {
        const char* path;
        bool endSessionFirst;
        bool succeeds;
        std::optional<int64_t> code;
    } cases[] = {
        {"/ok", false, true, 0},
        {"/stall", false, false, -10001},  // timed out
        {"/stall", true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.endSessionFirst ? " ending the session" : ""));
        auto seen = std::make_shared<std::vector<Seen>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        ZMHttpRequest::requestURL(
            deviceUrl(c.path), 0, json::object(), {}, {}, {},
            [&caller, seen, calls](const ZMResponseInfo& info) {
                const json* data = info.jsonData();
                seen->push_back({info.responseCode,
                                 data && data->is_string() ? data->get<std::string>() : "",
                                 caller.isCurrent()});
                ++*calls;
            },
            kept.options);
        if (c.endSessionFirst) {
            ASSERT_TRUE(testing_support::waitFor([&] { return sim.device().stalledCount() == 1; }));
            kept.endSession();
        }
        ASSERT_TRUE(testing_support::waitFor([&] { return calls->load() == 1; }));
        caller.sync([] {});  // anything still queued there has run
        ASSERT_EQ(calls->load(), 1);
        const Seen& result = seen->front();
        EXPECT_TRUE(result.onCaller);
        EXPECT_EQ(result.code == 0, c.succeeds);
        if (c.code) {
            EXPECT_EQ(result.code, *c.code);
        }
        if (c.succeeds) {
            EXPECT_EQ(result.data, "done");
        }
        EXPECT_TRUE(testing_support::waitFor([&] { return sim.device().stalledCount() == 0; }));
    }
}

// Sent from the session's own context, an exchange starts at once and its reply is answered
// where it arrives, yet no answer ever comes inside the call that sent it, not even for a request
// that ends straight away.
TEST_F(HttpClientTest, SendingOnTheSessionsOwnContextNeverAnswersInsideTheCall) {
    sim.device().script("POST", "/ok", sim::jsonReply({{"code", 0}, {"data", "done"}}));
    CallerSession kept;
    ContextThread& caller = kept.thread;
    struct Case {
        std::string url;
        bool succeeds;
    } cases[] = {
        {deviceUrl("/ok"), true},
        {"ftp://127.0.0.1/none", false},  // ends inside start: unsupported address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto code = std::make_shared<std::atomic<int64_t>>(1);
        auto onCaller = std::make_shared<std::atomic<bool>>(false);
        int callsWhenSent = -1;
        caller.sync([&] {
            ZMHttpRequest::requestURL(
                c.url, 0, json::object(), {}, {}, {},
                [&caller, calls, code, onCaller](const ZMResponseInfo& info) {
                    *code = info.responseCode;
                    *onCaller = caller.isCurrent();
                    ++*calls;
                },
                kept.options);
            callsWhenSent = calls->load();
        });
        EXPECT_EQ(callsWhenSent, 0);
        ASSERT_TRUE(testing_support::waitFor([&] { return calls->load() == 1; }));
        caller.sync([] {});
        EXPECT_EQ(calls->load(), 1);
        EXPECT_TRUE(onCaller->load());
        EXPECT_EQ(code->load() == 0, c.succeeds);
    }
}

// A task may outlive the session that ran it: cancelling it then changes nothing and touches
// nothing that is gone (the sanitizer build sees any use after free).
TEST_F(HttpClientTest, TaskCancelledAfterItsSessionStoppedIsHarmless) {
    sim.device().script("GET", "/stall", sim::jsonReply({{"code", 0}}).stalled());
    auto session = std::make_unique<ZMHttpSession>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    ZMHttpOutgoing request;
    request.url = deviceUrl("/stall");
    auto task = session->send(std::move(request), [calls, failed](ZMHttpOutcome outcome) {
        failed->store(outcome.failed);
        ++*calls;
    });
    ASSERT_TRUE(testing_support::waitFor([&] { return sim.device().stalledCount() == 1; }));

    session.reset();  // aborts the exchange, which finishes once
    EXPECT_EQ(calls->load(), 1);
    EXPECT_TRUE(failed->load());
    task->cancel();
    task->cancel();
    EXPECT_EQ(calls->load(), 1);
    EXPECT_TRUE(testing_support::waitFor([&] { return sim.device().stalledCount() == 0; }));
}

// A POST marked idempotent travels on the idle keep-alive connection; without the mark each POST
// opens a connection of its own.
TEST_F(HttpClientTest, IdempotentPostsReuseTheIdleConnection) {
    sim.device().script("POST", "/p", sim::jsonReply({{"code", 0}}));
    const std::pair<bool, size_t> cases[] = {{true, 1}, {false, 4}};
    for (auto [idempotent, connections] : cases) {
        SCOPED_TRACE(idempotent ? "idempotent" : "not idempotent");
        ZMHttpRequestOptions options;
        options.idempotent = idempotent;
        size_t before = sim.device().connectionCount();
        for (int i = 0; i < 4; ++i) {
            Delivery delivery;
            ZMHttpRequest::requestURL(deviceUrl("/p"), 0, json{{"n", i}}, {}, {}, {},
                                      delivery.block(), options);
            ASSERT_TRUE(delivery.arrived());
            EXPECT_EQ((*delivery.info)->responseCode, 0);
        }
        EXPECT_EQ(sim.device().connectionCount() - before, connections);
    }
}

TEST_F(HttpClientTest, CompletionIsNeverCalledInsideTheCall) {
    Delivery delivery;
    ZMHttpRequest::requestURL("ftp://127.0.0.1/x", 1, {}, {}, {}, {}, delivery.block());
    EXPECT_EQ(*delivery.calls, 0);
    ASSERT_TRUE(delivery.arrived());
    EXPECT_EQ((*delivery.info)->responseCode, -10004);
}

TEST_F(HttpClientTest, CancelledExchangeCompletesOnceAndHangsUp) {
    sim.device().script("GET", "/stall", sim::jsonReply({{"code", 0}}).stalled());
    Delivery delivery;
    auto task = ZMHttpRequest::requestURL(deviceUrl("/stall"), 1, {}, {}, {}, {}, delivery.block());
    ASSERT_TRUE(testing_support::waitFor([&] { return sim.device().stalledCount() == 1; }));
    task->cancel();
    ASSERT_TRUE(delivery.arrived());
    EXPECT_EQ((*delivery.info)->responseCode, -10004);
    EXPECT_TRUE(testing_support::waitFor([&] { return sim.device().stalledCount() == 0; }));
    task->cancel();  // again, after the end: nothing more happens
    testing_support::spinFor(0.1);
    EXPECT_EQ(*delivery.calls, 1);
}

TEST_F(HttpClientTest, ReleasedStallIsAnsweredAsScripted) {
    sim.device().script("GET", "/later", sim::jsonReply({{"code", 0}, {"data", "late"}}).stalled());
    Delivery delivery;
    ZMHttpRequest::requestURL(deviceUrl("/later"), 1, {}, {}, {}, {}, delivery.block());
    ASSERT_TRUE(testing_support::waitFor([&] { return sim.device().stalledCount() == 1; }));
    EXPECT_EQ(*delivery.calls, 0);
    sim.device().releaseStalled();
    ASSERT_TRUE(delivery.arrived());
    EXPECT_EQ(*(*delivery.info)->jsonData(), "late");
}

TEST_F(HttpClientTest, PlainRequestHeadersLetTheCallerWin) {
    sim.device().script("POST", "/h", sim::jsonReply({{"code", 0}}));
    plain(deviceUrl("/h"), 0, json{{"a", 1}},
          {{"X-Service", "caller-svc"},
           {"content-type", "text/plain"},
           {"X-Extra", "1"},
           {"x-extra", "2"}},
          "svc", "/route");
    auto seen = sim.device().lastRequest("/h");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->header("x-service"), "caller-svc");
    EXPECT_EQ(seen->headerCount("x-service"), 1u);
    EXPECT_EQ(seen->header("x-route"), "/route");
    EXPECT_EQ(seen->header("Content-Type"), "text/plain");
    EXPECT_EQ(seen->headerCount("content-type"), 1u);
    EXPECT_EQ(seen->header("x-extra"), "2");
    EXPECT_EQ(seen->headerCount("x-extra"), 1u);
    EXPECT_EQ(seen->body, R"({"a":1})");
    EXPECT_FALSE(seen->header("X-API-SIGN"));
}

TEST_F(HttpClientTest, SignedRequestHeadersLetRoutingAndSignatureWin) {
    sim.cloud().script("POST", "/h", sim::jsonReply({{"code", 0}, {"data", {}}}));
    nim(sim.cloudBaseUrl() + "/h", 0, json{{"a", 1}}, "the-sign",
        {{"x-service", "caller-svc"},
         {"X-Route", "caller-route"},
         {"x-api-sign", "forged"},
         {"Accept", "text/plain"}},
        "svc", "/route");
    auto seen = sim.cloud().lastRequest("/h");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header("x-service"), "svc");
    EXPECT_EQ(seen->header("x-route"), "/route");
    EXPECT_EQ(seen->header("X-API-SIGN"), "the-sign");
    EXPECT_EQ(seen->headerCount("x-api-sign"), 1u);
    EXPECT_EQ(seen->header("Accept"), "text/plain");
    EXPECT_EQ(seen->header("Content-Type"), "application/json;charset=UTF-8");

    // Without a signature of its own the caller's field stays.
    nim(sim.cloudBaseUrl() + "/h", 0, json{{"a", 1}}, "", {{"X-API-SIGN", "callers"}});
    EXPECT_EQ(sim.cloud().lastRequest("/h")->header("X-API-SIGN"), "callers");
}

TEST_F(HttpClientTest, JsonBodiesOfArraysAndEmptyDictionaries) {
    sim.device().script("POST", "/b", sim::jsonReply({{"code", 0}, {"data", {}}}));
    plain(deviceUrl("/b"), 0, json::object());
    EXPECT_EQ(sim.device().lastRequest("/b")->body, "{}");
    plain(deviceUrl("/b"), 0, json::array());
    EXPECT_EQ(sim.device().lastRequest("/b")->body, "[]");
    plain(deviceUrl("/b"), 0, json{{"url", "a/b"}, {"n", "é"}});
    EXPECT_EQ(sim.device().lastRequest("/b")->body, R"({"url":"a\/b","n":"é"})");
    // A signed empty array goes out without a body, but still typed as JSON.
    nim(deviceUrl("/b"), 0, json::array(), "s");
    EXPECT_EQ(sim.device().lastRequest("/b")->body, "");
    EXPECT_EQ(sim.device().lastRequest("/b")->header("Content-Type"),
              "application/json;charset=UTF-8");
    // A GET carries neither body nor content type.
    sim.device().script("GET", "/b", sim::jsonReply({{"code", 0}}));
    plain(deviceUrl("/b?q=1"), 1, json{{"ignored", true}});
    auto get = sim.device().lastRequest("/b");
    EXPECT_EQ(get->method, "GET");
    EXPECT_EQ(get->query, "q=1");
    EXPECT_EQ(get->body, "");
    EXPECT_FALSE(get->header("Content-Type"));
    EXPECT_EQ(get->header("Cache-Control"), "no-cache");
}

// A dictionary whose upload member is not bytes (a page body forwarded as it came) is JSON.
TEST_F(HttpClientTest, UploadKeyWithTextIsSentAsJson) {
    sim.device().script("POST", "/b", sim::jsonReply({{"code", 0}}));
    plain(deviceUrl("/b"), 0, json{{"brelloUploadData", "text"}, {"extension", "png"}});
    auto seen = sim.device().lastRequest("/b");
    EXPECT_EQ(seen->body, R"({"brelloUploadData":"text","extension":"png"})");
    EXPECT_EQ(seen->header("Content-Type"), "application/json;charset=UTF-8");
}

// The account and device values of the gateway query reach the device as they were, whatever
// they hold; URL-safe ones go out unchanged.
TEST_F(HttpClientTest, GatewayQueryValuesArriveIntact) {
    sim.device().script("POST", "/gateway/api/v2/proxy", sim::jsonReply({{"code", 0}}));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tok-1.A_b~", "dev01"},
        {"t&deviceId=evil", "d 1+2#x"},
        {"名%41", "a=b\r\n"},
    };
    for (const auto& [token, deviceId] : cases) {
        SCOPED_TRACE(token);
        plain(ZMHttpURL::withAccessTokenAndDeviceId(deviceUrl("/gateway/api/v2/proxy"), token,
                                                    deviceId),
              0, json::object());
        auto seen = sim.device().lastRequest("/gateway/api/v2/proxy");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->queryItem("accessToken"), token);
        EXPECT_EQ(seen->queryItem("deviceId"), deviceId);
    }
    EXPECT_EQ(sim.device().requestsTo("/gateway/api/v2/proxy").front().query,
              "accessToken=tok-1.A_b~&deviceId=dev01");
}
