// Forwarding with a held upstream: what the gateway does with replies that come late, never, or
// after the client or the server went away.
#include "web_desktop/GatewayServerFixture.h"

#include "services/ZMSDKTools.h"
#include "web_desktop/ZMLocalGatewayConnection.h"

#include <gtest/gtest.h>

namespace testing_support {
namespace {

using LocalGatewayForwarding = GatewayServerFixture;

// Builds an upstream result whose code is repeated as "n" in the data, so a reply body shows which
// result it was made from.
ZMResponseInfo diagnosed(int64_t code, const std::string& fullMsg) {
    ZMResponseInfo info;
    info.responseCode = code;
    info.responseFullMsg = fullMsg;
    info.responseData = ZMResponseInfo::json{{"n", code}};
    return info;
}

// Sends each of the three codes through GET and POST, then searches the log for the texts. A zero
// code must leave no trace, while codes 5 and -10001 must both show up.
TEST_F(LocalGatewayForwarding, TheHttpLogGetsTheDiagnosticOfNonZeroCodesOnly) {
    fake.answer = [](const ZMLocalGatewayForward& forward) -> std::optional<ZMResponseInfo> {
        if (forward.url.find("/zero") != std::string::npos) return diagnosed(0, "diag-of-zero");
        if (forward.url.find("/fail") != std::string::npos)
            return diagnosed(-10001, "diag-of-timeout");
        return diagnosed(5, "diag-of-five");
    };
    const std::string log = ZMSDKTools::appLogPath() + "/HttpRequstLog.txt";
    for (const char* target : {"/zero", "/five", "/fail"}) {
        ASSERT_TRUE(exchange(request("GET", target)));
        ASSERT_TRUE(exchange(postJson(target, "{}")));
    }
    std::string text = readLogFile(log);
    EXPECT_EQ(text.find("diag-of-zero"), std::string::npos);
    // The second search starts one character after the first hit, so it succeeds only if the text
    // was logged twice, once per method.
    size_t first = text.find("diag-of-five");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("diag-of-five", first + 1), std::string::npos);  // GET and POST
    EXPECT_NE(text.find("diag-of-timeout"), std::string::npos);
}

TEST_F(LocalGatewayForwarding, ALateReplyAfterTheClientLeftIsDropped) {
    // An empty optional holds the forward open: no reply goes out until the test calls complete()
    // on the recorded exchange.
    fake.answer = [](const ZMLocalGatewayForward&) { return std::optional<ZMResponseInfo>(); };
    {
        RawHttpConnection leaving(port);
        ASSERT_TRUE(leaving.send(request("GET", "/api/slow")));
        // Waiting here makes sure the forward is in flight before the client leaves. Otherwise the
        // block could end before anything was sent upstream, and there would be no exchange to
        // look at below.
        ASSERT_TRUE(waitFor([&] { return gateway->pendingForwardCount() == 1; }));
    }
    ASSERT_TRUE(waitFor([&] {
        return gateway->pendingForwardCount() == 0 && ZMLocalGatewayConnection::liveCount() == 0;
    }));
    auto sent = fake.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(waitFor([&] { return sent[0].task->cancelled.load(); }));

    // The client's completion still runs once, later; nothing is left to answer.
    ZMResponseInfo info;
    info.responseData = ZMResponseInfo::json::object();
    // Completes an exchange whose connection is already gone. The pause gives the late reply time
    // to be handled, and the file request after it shows that the gateway still serves.
    sent[0].complete(info);
    spinFor(0.05);
    auto file = exchange(request("GET", "/rozo/index.html"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
}

// Two forwards are held at once and completed in reverse order, so each reply has to find its own
// connection rather than the oldest one waiting.
TEST_F(LocalGatewayForwarding, HeldRepliesAreSentWhenTheyComeInAnyOrder) {
    fake.answer = [](const ZMLocalGatewayForward&) { return std::optional<ZMResponseInfo>(); };
    RawHttpConnection first(port);
    RawHttpConnection second(port);
    ASSERT_TRUE(first.send(request("GET", "/api/one")));
    // Requests on separate connections have no order between them. Waiting for the first to arrive
    // before sending the second is what makes sent[0] the GET and sent[1] the POST.
    ASSERT_TRUE(waitFor([&] { return fake.sentCount() == 1; }));
    ASSERT_TRUE(second.send(postJson("/api/two", R"({"k":2})")));
    ASSERT_TRUE(waitFor([&] { return fake.sentCount() == 2; }));
    EXPECT_EQ(gateway->pendingForwardCount(), 2u);

    auto sent = fake.sent();
    EXPECT_FALSE(sent[0].forward.isPost);
    EXPECT_EQ(sent[0].forward.url, std::string(GatewayTestUpstream::kDeviceBase) + "/api/one");
    EXPECT_TRUE(sent[1].forward.isPost);
    EXPECT_EQ(sent[1].forward.params, ZMResponseInfo::json::parse(R"({"k":2})"));

    sent[1].complete(diagnosed(0, ""));
    auto two = second.readResponse();
    ASSERT_TRUE(two);
    EXPECT_EQ(two->body, R"({"error_code":0,"message":"","error_msg":"","data":{"n":0}})");
    // The negative code reaches the page as a plain 404, unlike the zero code above, which came
    // back as a JSON body.
    sent[0].complete(diagnosed(-10002, ""));
    auto one = first.readResponse();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 404);
    EXPECT_EQ(gateway->pendingForwardCount(), 0u);
}

TEST_F(LocalGatewayForwarding, ChunkedAndEmptyPostBodiesAreForwarded) {
    // The chunk sizes count bytes: 4 for {"a" and 3 for :1}, which join to {"a":1}. The split
    // falls inside the JSON text, so parsing works only on the reassembled body.
    auto chunked =
        exchange("POST /api/chunked?q=1 HTTP/1.1\r\nHost: " + host() +
                 "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 200);
    auto empty = exchange(
        request("POST", "/api/empty", "Content-Type: application/json\r\nContent-Length: 0\r\n"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    auto notJson = exchange(postJson("/api/text", "not json"));
    ASSERT_TRUE(notJson);

    // Each exchange finished before the next began, so the records are in request order. The empty
    // body and the text that is not JSON both went upstream as an empty object, not as an error.
    auto sent = fake.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].forward.url,
              std::string(GatewayTestUpstream::kDeviceBase) + "/api/chunked?q=1");
    EXPECT_EQ(sent[0].forward.params, ZMResponseInfo::json::parse(R"({"a":1})"));
    EXPECT_EQ(sent[1].forward.params, ZMResponseInfo::json::object());
    EXPECT_EQ(sent[2].forward.params, ZMResponseInfo::json::object());
}

TEST_F(LocalGatewayForwarding, StoppingWithAForwardInFlightLeavesNothingBehind) {
    fake.answer = [](const ZMLocalGatewayForward&) { return std::optional<ZMResponseInfo>(); };
    RawHttpConnection waiting(port);
    ASSERT_TRUE(waiting.send(request("GET", "/api/slow")));
    ASSERT_TRUE(waitFor([&] { return gateway->pendingForwardCount() == 1; }));
    gateway->stop();
    // These four values are checked without waiting, so stop() must have settled them by the time
    // it returns. The closing of connections and the cancelling of the exchange may follow a
    // little later and are polled.
    EXPECT_FALSE(gateway->isRunning());
    EXPECT_EQ(gateway->port(), 0);
    EXPECT_EQ(gateway->pendingForwardCount(), 0u);
    EXPECT_TRUE(waiting.waitClosed());
    EXPECT_TRUE(waitFor([] { return ZMLocalGatewayConnection::liveCount() == 0; }));
    // The upstream exchange is cancelled rather than left to run on to its time-out.
    EXPECT_TRUE(waitFor([&] { return fake.sent()[0].task->cancelled.load(); }));

    // The reply that arrives afterwards has nowhere to go.
    fake.sent()[0].complete(diagnosed(0, ""));
    // Leaves time for the late reply to be handled while the stopped gateway object still exists;
    // only then is it destroyed.
    spinFor(0.05);
    gateway.reset();
}

}  // namespace
}  // namespace testing_support
