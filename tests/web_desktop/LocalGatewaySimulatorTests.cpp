// The gateway with the program's own upstream (device manager, endpoint table, HTTP client)
// forwarding to the simulated device and cloud.
#include "services/ZMSDKTools.h"
#include "sim/Simulator.h"
#include "support/RawHttpConnection.h"
#include "support/SimulatedDeviceChoice.h"
#include "support/TestSupport.h"
#include "web_desktop/ZMLocalGateway.h"
#include "web_desktop/ZMLocalGatewayConnection.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace testing_support {
namespace {

using json = nlohmann::ordered_json;

// Fixture that puts a running gateway between a raw HTTP client and the simulated device and
// cloud. SetUp starts the simulator, points the program's settings at it and then starts the
// gateway; each test scripts replies on the simulated side, sends text built by request() and
// checks both the reply the page would get and the request the simulator recorded.
class LocalGatewaySimulator : public ::testing::Test {
  protected:
    void SetUp() override {
        // The simulator comes first because the steps below read from it: the cloud setting and
        // the device's port both come from the running simulator.
        ASSERT_TRUE(sim.start());
        sim.pointBuildSettingsAtCloud();
        chooseSimulatedDevice(sim.device().port());

        // The webroot path is normalized textually, so "." and ".." parts are gone before the
        // gateway sees it. The standard upstream is the program's own forwarding code, not a test
        // double.
        gateway = std::make_unique<ZMLocalGateway>(
            std::filesystem::path(ORVALLE_TEST_DATA_DIR "/webroot").lexically_normal(),
            ZMLocalGatewayUpstream::standard());
        std::string error;
        // Port 0 leaves the choice of a free port to the system, so request() and exchange() ask
        // the gateway for the port it really got.
        ASSERT_TRUE(gateway->start(0, &error)) << error;
    }
    void TearDown() override { gateway->stop(); }

    // Chooses the same device again with the flag given explicitly; SetUp leaves the flag at its
    // default. The gateway keeps running, so a test can change the mode between two requests.
    void setGlobalMode(bool on) { chooseSimulatedDevice(sim.device().port(), on); }

    // Builds the text of one HTTP/1.1 request. The headers argument must consist of whole lines,
    // each ending in CRLF, because the next header or the closing blank line is appended directly
    // behind it. A missing CRLF would merge two headers or leave the header block open.
    std::string request(const std::string& method, const std::string& target,
                        const std::string& headers = "", const std::string& body = "") const {
        std::string text = method + " " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gateway->port()) +
                           "\r\n" + headers;
        // A POST carries its length even when the body is empty, so the gateway knows where the
        // request ends on a connection that stays open. A body of "{}" gives Content-Length: 2.
        if (method == "POST") {
            text +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
        }
        return text + "\r\n" + body;
    }
    // The result is empty when no response was obtained, so callers assert on it before they read
    // a field.
    std::optional<RawHttpResponse> exchange(const std::string& text) const {
        return RawHttpConnection::exchange(gateway->port(), text);
    }
    // Returns the whole log as it stands now. The fixture does not empty the file, so a test
    // interested in new entries remembers the earlier text or size and looks at the rest. The file
    // name must match the program's spelling exactly.
    static std::string httpLog() {
        return readFile(ZMSDKTools::appLogPath() + "/HttpRequstLog.txt");
    }

    // Declared before the gateway and therefore destroyed after it, so the simulated servers
    // outlive the object that forwards to them.
    sim::Simulator sim;
    std::unique_ptr<ZMLocalGateway> gateway;
};

TEST_F(LocalGatewaySimulator, PostReachesTheDeviceWithItsBodyQueryAndRoutingFields) {
    sim.device().script("POST", "/gateway/api/v2/proxy",
                        sim::resultReply(sim::KeyConvention::ErrorCode, 0, "", json{{"a", 1}}));
    // The capture covers just the exchange and ends before the first assertion, so a failing
    // assertion cannot return with stderr still redirected.
    testing::internal::CaptureStderr();
    auto reply =
        exchange(request("POST", "/gateway/api/v2/proxy?accessToken=tok&deviceId=d7",
                         "x-service: olm-storage\r\nx-route: /v1/list\r\n"
                         "X-API-SIGN: sig==\r\nCookie: page=1\r\nAuthorization: Basic x\r\n",
                         R"({"kid":"secret-kid","n":1})"));
    std::string console = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), "application/json");
    // Compared as text, so the order of the keys counts too. The message appears under both
    // "message" and "error_msg", and the device's data is passed on beneath them.
    EXPECT_EQ(reply->body, R"({"error_code":0,"message":"","error_msg":"","data":{"a":1}})");

    auto seen = sim.device().lastRequest("/gateway/api/v2/proxy");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->query, "accessToken=tok&deviceId=d7");
    // Comparing parsed JSON accepts a body that was parsed and written again on the way, with
    // other spacing.
    EXPECT_EQ(seen->jsonBody(), json::parse(R"({"kid":"secret-kid","n":1})"));
    EXPECT_EQ(seen->header("x-service"), "olm-storage");
    EXPECT_EQ(seen->header("x-route"), "/v1/list");
    EXPECT_EQ(seen->header("X-API-SIGN"), "sig==");
    // A gateway that copied the page's header and also added its own would send the signature
    // twice; the lookup by name above would not show that.
    EXPECT_EQ(seen->headerCount("X-API-SIGN"), 1u);
    // The page's cookie and credentials belong to its exchange with the gateway and must not
    // travel on to the device.
    EXPECT_FALSE(seen->header("Cookie"));
    EXPECT_FALSE(seen->header("Authorization"));

    // The console line names the forward and masks the tokens in it.
    EXPECT_NE(console.find("转发请求_POST_" + sim.deviceBaseUrl() + "/gateway/api/v2/proxy?"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("\nparams_"), std::string::npos);
    EXPECT_EQ(console.find("secret-kid"), std::string::npos) << console;
    // The query begins with accessToken=tok&deviceId=d7, so an unmasked token would show up as
    // "tok&".
    EXPECT_EQ(console.find("tok&"), std::string::npos) << console;
}

TEST_F(LocalGatewaySimulator, StaticPathsGoToTheImageHostWithoutGlobalMode) {
    // The explicit length of 10 is needed because the ninth byte is NUL; without it the string
    // would end after 8 bytes and the test would miss a reply cut off at a NUL.
    const std::string png("\x89PNG\r\n\x1a\n\0\x01", 10);
    // Device and cloud return the same picture, so the body cannot tell which one answered. The
    // recorded requests do, and the cloud's path has "/public" in front.
    sim.device().script("GET", "/tarnOS/static/a.png", sim::textReply(png, "image/png"));
    sim.cloud().script("GET", "/public/tarnOS/static/a.png", sim::textReply(png, "image/png"));
    sim.cloud().script("POST", "/public/tarnOS/static/a.png",
                       sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"ok", 1}}));

    // With "supportGlobalMode": the device, query and signature as the page wrote them.
    auto direct = exchange(request("GET", "/tarnOS/static/a.png?w=1&X-API-SIGN=ab%2Bc"));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 200);
    EXPECT_EQ(direct->header("content-type"), "image/png");
    EXPECT_EQ(direct->body, png);
    auto seen = sim.device().lastRequest("/tarnOS/static/a.png");
    ASSERT_TRUE(seen);
    // The query keeps its escape as the page wrote it, while the header made from the same
    // parameter holds the decoded value: ab%2Bc becomes ab+c. Decoding the query as well would
    // turn the plus sign into something a server may read as a space.
    EXPECT_EQ(seen->query, "w=1&X-API-SIGN=ab%2Bc");
    EXPECT_EQ(seen->header("X-API-SIGN"), "ab+c");

    // The gateway is not restarted, so this also shows that the mode is looked up for a later
    // request and not fixed at start.
    setGlobalMode(false);
    auto viaCloud = exchange(request("GET", "/tarnOS/static/a.png?w=2"));
    ASSERT_TRUE(viaCloud);
    EXPECT_EQ(viaCloud->body, png);
    auto cloudGet = sim.cloud().lastRequest("/public/tarnOS/static/a.png");
    ASSERT_TRUE(cloudGet);
    EXPECT_EQ(cloudGet->query, "w=2");
    EXPECT_FALSE(cloudGet->header("X-API-SIGN"));

    auto post = exchange(request("POST", "/tarnOS/static/a.png?w=3", "", "{}"));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->body, R"({"error_code":0,"message":"","error_msg":"","data":{"ok":1}})");
    // The path is the same as for the GET before, so the method is checked to make sure that this
    // is the later request. Unlike the GET, which kept w=2, the POST arrives without its query
    // w=3.
    auto cloudPost = sim.cloud().lastRequest("/public/tarnOS/static/a.png");
    ASSERT_TRUE(cloudPost);
    EXPECT_EQ(cloudPost->method, "POST");
    EXPECT_EQ(cloudPost->query, "");
    // The one request is the direct GET from the start of the test; neither of the two sent after
    // the switch reached the device.
    EXPECT_EQ(sim.device().requestCount("/tarnOS/static/a.png"), 1u);
}

TEST_F(LocalGatewaySimulator, RepliesAndTheHttpLogFollowTheRecord) {
    // The same failure is scripted for POST and GET because the gateway words the two replies
    // differently.
    sim.device().script("POST", "/api/busy",
                        sim::resultReply(sim::KeyConvention::ErrorCode, 7, "busy"));
    sim.device().script("GET", "/api/busy",
                        sim::resultReply(sim::KeyConvention::ErrorCode, 7, "busy"));
    sim.device().script("POST", "/api/fine",
                        sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"x", 1}}));
    sim.device().script("GET", "/api/text", sim::textReply("plain words"));
    sim.device().script("POST", "/api/identity",
                        sim::jsonReply(json::parse(R"({"fwVersion":"2.0","func":{"f":1}})")));

    auto fine = exchange(request("POST", "/api/fine", "", "{}"));
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->body, R"({"error_code":0,"message":"","error_msg":"","data":{"x":1}})");
    // This check has to come before the first failing request, since that one does write to the
    // log.
    EXPECT_EQ(httpLog().find("ZMHttpRequest"), std::string::npos) << "code 0 is not logged";

    auto postBusy = exchange(request("POST", "/api/busy", "", "{}"));
    ASSERT_TRUE(postBusy);
    EXPECT_EQ(postBusy->status, 200);
    EXPECT_EQ(postBusy->body, R"({"error_code":7,"message":"busy","error_msg":"busy"})");
    auto getBusy = exchange(request("GET", "/api/busy"));
    ASSERT_TRUE(getBusy);
    // For a GET the device's own reply is added under "data", with its original keys; the POST
    // above returns the same code and text without it.
    EXPECT_EQ(
        getBusy->body,
        R"({"error_code":7,"message":"busy","error_msg":"busy","data":{"error_code":7,"error_msg":"busy"}})");
    EXPECT_NE(httpLog().find("/api/busy"), std::string::npos);

    // A signed GET whose 200 body is not JSON passes as raw bytes with its own type.
    auto text = exchange(request("GET", "/api/text"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->body, "plain words");
    EXPECT_EQ(text->header("content-type"), "text/plain");

    auto identity = exchange(request("POST", "/api/identity", "", "[1,2]"));
    ASSERT_TRUE(identity);
    // A reply without any result code passes through unchanged and is not wrapped in the
    // error_code form.
    EXPECT_EQ(identity->body, R"({"fwVersion":"2.0","func":{"f":1}})");
    // The page sent the array [1,2], which is not a JSON object, and the device gets an empty
    // object in its place.
    EXPECT_EQ(sim.device().lastRequest("/api/identity")->body, "{}");

    // Nothing scripted answers 404 with a JSON body: a server code, passed on.
    auto unknown = exchange(request("GET", "/api/unknown"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);  // signed GET: any status but 200 fails (-10004)

    // Nobody listening on the device's port: 404 and a diagnostic entry.
    const std::string before = httpLog();
    sim.device().stop();
    auto refused = exchange(request("POST", "/api/gone", "", "{}"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(refused->body, "");
    std::string after = httpLog();
    EXPECT_NE(after.substr(before.size()).find("/api/gone"), std::string::npos) << after;
}

TEST_F(LocalGatewaySimulator, NoCookieOfAnUpstreamReplyReachesALaterRequest) {
    sim::SimReply withCookie = sim::resultReply(sim::KeyConvention::Code, 0, "", json::object());
    // One cookie lasts for the session and the other has a lifetime of an hour, so a client that
    // kept either kind would be noticed.
    withCookie.headers = {{"Set-Cookie", "session=abc123; Path=/"},
                          {"Set-Cookie", "other=1; Path=/; Max-Age=3600"}};
    sim.device().script("POST", "/api/login", withCookie);
    sim.device().script("GET", "/api/login", withCookie);
    sim.device().script("POST", "/api/next",
                        sim::resultReply(sim::KeyConvention::Code, 0, "", json::object()));
    sim.device().script("GET", "/api/next",
                        sim::resultReply(sim::KeyConvention::Code, 0, "", json::object()));

    ASSERT_TRUE(exchange(request("POST", "/api/login", "", "{}")));
    ASSERT_TRUE(exchange(request("GET", "/api/login")));
    ASSERT_TRUE(exchange(request("POST", "/api/next", "", "{}")));
    ASSERT_TRUE(exchange(request("GET", "/api/next")));
    // Makes sure that both later requests really arrived; otherwise the loop could pass without
    // having looked at them.
    ASSERT_EQ(sim.device().requestCount("/api/next"), 2u);
    // The loop covers the logins too: the GET login follows the POST login, so it could already
    // have carried that reply's cookies.
    for (const auto& seen : sim.device().requests()) {
        EXPECT_FALSE(seen.header("Cookie")) << seen.method << " " << seen.path;
    }
}

TEST_F(LocalGatewaySimulator, EachRequestOfAKeptAliveConnectionIsAddressedOnItsOwn) {
    for (const char* path : {"/api/a", "/api/b", "/api/c"}) {
        sim.device().script("*", path,
                            sim::resultReply(sim::KeyConvention::Code, 0, "", json::object()));
    }
    RawHttpConnection connection(gateway->port());
    // Waits for each reply before the next request goes out, so the requests share the connection
    // but do not overlap. A missing reply is reported as a failure and is not dereferenced.
    auto send = [&](const std::string& text) {
        EXPECT_TRUE(connection.send(text));
        auto reply = connection.readResponse();
        EXPECT_TRUE(reply && reply->status == 200);
    };
    // The first request has a query, a routing header and a body. The ones after it leave some of
    // these out, so anything carried over from an earlier request would show up in them.
    send(request("POST", "/api/a?x=1", "x-route: /first\r\n", R"({"kid":"k1"})"));
    send(request("GET", "/api/b"));
    send(request("POST", "/api/c", "", "[1,2]"));
    send(request("GET", "/api/a?y=2"));

    auto requests = sim.device().requests();
    // The count must hold before the requests are read by index.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/api/a");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].jsonBody(), json::parse(R"({"kid":"k1"})"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/api/b");
    EXPECT_EQ(requests[1].query, "");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[2].path, "/api/c");
    EXPECT_EQ(requests[2].query, "");
    EXPECT_EQ(requests[2].body, "{}");
    EXPECT_FALSE(requests[2].header("x-route"));
    EXPECT_EQ(requests[3].path, "/api/a");
    EXPECT_EQ(requests[3].query, "y=2");
}

TEST_F(LocalGatewaySimulator, SlowUpstreamBlocksNeitherFilesNorOtherConnections) {
    sim.device().script(
        "GET", "/api/slow",
        sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"slow", 1}}).stalled());
    sim.device().script("POST", "/api/fast",
                        sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"fast", 1}}));

    RawHttpConnection slow(gateway->port());
    // Sent on a connection of its own without reading the reply, so the request stays open while
    // others are served.
    ASSERT_TRUE(slow.send(request("GET", "/api/slow")));
    // The forward is counted only after the device holds the request; checked earlier, the count
    // could still be 0.
    ASSERT_TRUE(waitFor([&] { return sim.device().stalledCount() == 1; }));
    EXPECT_EQ(gateway->pendingForwardCount(), 1u);

    auto file = exchange(request("GET", "/rozo/index.html"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    auto fast = exchange(request("POST", "/api/fast", "", "{}"));
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, R"({"error_code":0,"message":"","error_msg":"","data":{"fast":1}})");

    sim.device().releaseStalled();
    auto late = slow.readResponse();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->body, R"({"error_code":0,"message":"","error_msg":"","data":{"slow":1}})");
    EXPECT_EQ(gateway->pendingForwardCount(), 0u);
}

TEST_F(LocalGatewaySimulator, ClientHangingUpLeavesNothingBehind) {
    sim.device().script(
        "GET", "/api/slow",
        sim::resultReply(sim::KeyConvention::Code, 0, "", json::object()).stalled());
    {
        // The connection lives in this block, so leaving it hangs up while the device is still
        // holding back the reply.
        RawHttpConnection leaving(gateway->port());
        ASSERT_TRUE(leaving.send(request("GET", "/api/slow")));
        ASSERT_TRUE(waitFor([&] { return sim.device().stalledCount() == 1; }));
    }
    // The gateway lets go of the request and the upstream exchange is cancelled.
    EXPECT_TRUE(waitFor([&] {
        return gateway->pendingForwardCount() == 0 && ZMLocalGatewayConnection::liveCount() == 0;
    }));
    // The count must fall before releaseStalled() is called, which shows that cancelling, not the
    // release, ended the exchange.
    EXPECT_TRUE(waitFor([&] { return sim.device().stalledCount() == 0; }));
    sim.device().releaseStalled();
    // Gives anything still pending from the release time to run, so a late callback to the closed
    // connection would surface here.
    spinFor(0.1);

    // The gateway serves on as before.
    auto file = exchange(request("GET", "/rozo/index.html"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
}

// A page's API call answered with 24 MiB fails as too large; the log keeps a short entry.
TEST_F(LocalGatewaySimulator, OversizedApiReplyFailsAndLogsAShortEntry) {
    // The body is well-formed JSON with code 0 and 25,165,824 letters of data, so its size is the
    // reason for the failure.
    const std::string huge = R"({"code":0,"data":")" + std::string(24u << 20, 'a') + R"("})";
    sim.device().script("POST", "/api/list", sim::textReply(huge, "application/json"));
    size_t logBefore = httpLog().size();
    auto reply = exchange(request("POST", "/api/list", "", R"({"kid":"k"})"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_LT(reply->body.size(), 1024u);
    std::string logged = httpLog().substr(logBefore);
    EXPECT_NE(logged.find("reply larger than"), std::string::npos);
    // The entry stays below 8 KiB although the reply had 24 MiB, so the reply itself cannot have
    // been written to the log.
    EXPECT_LT(logged.size(), 8u * 1024);
}

// A GET may carry a file: more than an API reply may hold passes whole.
TEST_F(LocalGatewaySimulator, FileFetchedByGetMayBeLargerThanAnApiReply) {
    // 12,582,912 bytes of a value that is not printable text.
    const std::string picture(12u << 20, '\x7f');
    sim.device().script("GET", "/tarnOS/static/big.jpg", sim::textReply(picture, "image/jpeg"));
    auto reply = RawHttpConnection::exchange(gateway->port(),
                                             request("GET", "/tarnOS/static/big.jpg"), false, 30.0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), "image/jpeg");
    EXPECT_EQ(reply->body.size(), picture.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 12 MiB; the size
    // check before it gives the useful numbers.
    EXPECT_TRUE(reply->body == picture);
}

// One page call after another travels on the one connection to the device.
TEST_F(LocalGatewaySimulator, SequentialPostsReuseOneDeviceConnection) {
    sim.device().script("POST", "/api/ping",
                        sim::jsonReply({{"code", 0}, {"data", json::object()}}));
    // Each call waits for its reply before the next starts. Overlapping calls could need more than
    // one connection and would make the count below meaningless.
    for (int i = 0; i < 5; ++i) {
        auto reply =
            exchange(request("POST", "/api/ping", "", R"({"n":)" + std::to_string(i) + "}"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    EXPECT_EQ(sim.device().requestCount("/api/ping"), 5u);
    EXPECT_EQ(sim.device().connectionCount(), 1u);
}

}  // namespace
}  // namespace testing_support
