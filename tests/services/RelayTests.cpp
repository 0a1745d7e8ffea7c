// The relay of the pages' own requests: where it may send, re-signing, the health check and the
// methods of each domain type.
#include "services/RoutingFixture.h"

#include "platform/BuildSettings.h"
#include "services/ZMHttpURL.h"

namespace {

using json = nlohmann::ordered_json;
using sim::KeyConvention;

// Sends requests through the service object as a page would, with both simulated servers logging
// what reaches them.
class RelayTest : public RoutingTest {
  protected:
    // Runs one relay call to its end and returns its completion; awaitTriple also checks that it
    // came exactly once. Protocol and port are fixed, so the target is chosen by domainType and
    // baseUrl alone.
    Triple relay(const std::string& relatePath, const json& params, const std::string& method,
                 const json& query, const json& headers, int64_t domainType,
                 const std::string& baseUrl = "") {
        return awaitTriple([&](ZMFunctionTools::TripleResponseBlock done) {
            tools().replayRequestWithProtocol("http", "80", relatePath, params, method, query,
                                              headers, domainType, baseUrl, done);
        });
    }

    // The port is the one the fake shell reports, which makes this address the pages' own origin.
    std::string gatewayOrigin(const char* host = "127.0.0.1") const {
        return std::string("http://") + host + ":" + std::to_string(gatewayPort);
    }

    // Counts both servers, so a request sent to the wrong one of them is noticed too.
    size_t everyRequest() { return sim.device().requestCount() + sim.cloud().requestCount(); }

    static sim::SimReply ok(const json& data) {
        return sim::resultReply(KeyConvention::Code, 0, "", data);
    }
};

TEST_F(RelayTest, ReSignedRequestsAreAcceptedByServersThatRequireValidSignatures) {
    sim.device().setSignaturePolicy(sim::SignaturePolicy::RequireValid);
    sim.cloud().setSignaturePolicy(sim::SignaturePolicy::RequireValid);
    // The two servers have different types; the casts to their common base let one loop script
    // both. With the same paths on each, only the log shows which one was asked.
    for (sim::SimServer* server : {static_cast<sim::SimServer*>(&sim.device()),
                                   static_cast<sim::SimServer*>(&sim.cloud())}) {
        server->script("GET", "/olmcloud/v1/files/list", ok({{"files", 3}}));
        server->script("POST", "/olmcloud/v1/files/rename", ok({{"renamed", true}}));
    }
    // The lower-case header name is what asks for a new signature. An upper-case one is passed on
    // as it is, as the next test shows.
    const json stale = {{"x-api-sign", "stale-signature"}};
    const json rename = {{"from", "/home/a b"}, {"to", "/home/c"}};

    struct Case {
        const char* name;
        int64_t domainType;
        std::string base;
        sim::SimServer* server;
    };
    // Type 0 goes to the device, 1 to the cloud, and 2 to the base that the page names.
    const std::vector<Case> cases = {
        {"device base", 0, "", &sim.device()},
        {"cloud base", 1, "", &sim.cloud()},
        {"page on the device", 2, sim.deviceBaseUrl(), &sim.device()},
        {"page on the cloud", 2, sim.cloudBaseUrl(), &sim.cloud()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases share the device server, so without this lastRequest could find the request of
        // an earlier case.
        c.server->clearLog();
        // The path brings an old timestamp and a foreign appId. Both must be replaced before
        // signing, while dir has to survive: its "%2Fhome%2Fa%20b" must reach the server as
        // "/home/a b", which encoding it a second time would prevent.
        Triple got =
            relay("/olmcloud/v1/files/list?timestamp=1&appId=someone&dir=%2Fhome%2Fa%20b",
                  json{{"dropped", 1}}, "GET", json::object(), stale, c.domainType, c.base);
        EXPECT_EQ(got.code, 0) << got.message;
        EXPECT_EQ(got.data, json({{"files", 3}}));
        auto seen = c.server->lastRequest("/olmcloud/v1/files/list");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->signatureValid, true);
        EXPECT_NE(seen->queryItem("timestamp"), "1");
        EXPECT_EQ(seen->queryItem("appId"), BuildSettings::shared().appId);
        EXPECT_EQ(seen->queryItem("dir"), "/home/a b");
        // The params of a GET are not sent as a body.
        EXPECT_EQ(seen->body, "");

        got = relay("/olmcloud/v1/files/rename?timestamp=0&appId=x", rename, "POST", json::object(),
                    stale, c.domainType, c.base);
        EXPECT_EQ(got.code, 0) << got.message;
        seen = c.server->lastRequest("/olmcloud/v1/files/rename");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->signatureValid, true);
        // A POST keeps its params as the JSON body, and the signature has to be valid for them.
        EXPECT_EQ(seen->jsonBody(), rename);
    }
}

TEST_F(RelayTest, APagesOwnUpperCaseSignatureIsPassedOnUnchanged) {
    sim.device().script("POST", "/olmcloud/v1/x", ok(json::object()));
    Triple got = relay("/olmcloud/v1/x?timestamp=5&appId=page", json{{"a", 1}}, "POST",
                       json::object(), json{{"X-API-SIGN", "page-sig"}, {"x-extra", 7}}, 0);
    EXPECT_EQ(got.code, 0);
    auto seen = sim.device().lastRequest("/olmcloud/v1/x");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header("X-API-SIGN"), "page-sig");
    // Exactly one signature header: the page's own is neither replaced nor joined by a second. The
    // timestamp and appId below stay as well, since the page's signature was made by the page and
    // not by the relay.
    EXPECT_EQ(seen->headerCount("X-API-SIGN"), 1u);
    // Header values that are not text are converted, here the number 7 to "7".
    EXPECT_EQ(seen->header("x-extra"), "7");
    EXPECT_EQ(seen->queryItem("timestamp"), "5");
    EXPECT_EQ(seen->queryItem("appId"), "page");
    EXPECT_EQ(seen->jsonBody(), json({{"a", 1}}));
}

TEST_F(RelayTest, QueryItemsAreAppendedEncoded) {
    sim.device().script("GET", "/olmcloud/v1/search", ok(json::object()));
    Triple got = relay("/olmcloud/v1/search", json(), "GET", json{{"page", 2}, {"q", "a b&c=d"}},
                       json::object(), 0);
    EXPECT_EQ(got.code, 0);
    auto seen = sim.device().lastRequest("/olmcloud/v1/search");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->queryItem("page"), "2");
    EXPECT_EQ(seen->queryItem("q"), "a b&c=d");
    // Left unencoded, the "&c=d" inside the value of q would have arrived as an item of its own.
    EXPECT_FALSE(seen->queryItem("c"));
}

TEST_F(RelayTest, OnlyTheDeviceTheCloudAndThePagesOwnOriginMayBeAPageBase) {
    auto device = manager().currentConnectDevice();
    // Works on a copy, so that the record the manager already holds does not change underneath it.
    auto withDomain = std::make_shared<ZMDeviceInfo>(*device);
    withDomain->remoteDomain = "sim-dev-001.relay.invalid";
    manager().setCurrentConnectDevice(withDomain);
    std::string port = std::to_string(gatewayPort);
    // Any port but the gateway's will do. 65535 is the highest port, so there the test takes 1
    // instead of adding one.
    std::string other = std::to_string(gatewayPort == 65535 ? 1 : gatewayPort + 1);

    // Scheme and host are compared without regard to case, one closing slash is accepted, and 443
    // equals no port for https. The remote domain counts with https but not with http. User info,
    // a path, a query or a fragment rules a base out. In the row with "@", the part before it is
    // only user info and the real host is 127.0.0.2.
    const std::vector<std::pair<std::string, bool>> cases = {
        {gatewayOrigin(), true},
        {gatewayOrigin() + "/", true},
        {gatewayOrigin("localhost"), true},
        {"HTTP://LocalHost:" + port, true},
        {sim.deviceBaseUrl(), true},
        {sim.cloudBaseUrl(), true},
        {"https://sim-dev-001.relay.invalid", true},
        {"https://sim-dev-001.relay.invalid:443/", true},
        {"http://127.0.0.1:" + other, false},
        {"https://127.0.0.1:" + port, false},
        {"http://127.0.0.2:" + port, false},
        {"http://sim-dev-001.relay.invalid", false},
        {"http://127.0.0.1:" + port + "@127.0.0.2:" + port, false},
        {"http://user@127.0.0.1:" + port, false},
        {gatewayOrigin() + "/rozo", false},
        {gatewayOrigin() + "?next=1", false},
        {gatewayOrigin() + "#x", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1:" + port, false},
        {"", false},
        {"https://", false},
    };
    for (const auto& [base, allowed] : cases) {
        EXPECT_EQ(ZMFunctionTools::isAllowedPageBaseUrl(base), allowed) << base;
    }

    // Without a running embedded server no base is the pages' own.
    ZMFunctionTools::setShellServices(std::make_shared<FakeShell>(0));
    // With no server running the port is 0, so a plain comparison of ports would match this base.
    EXPECT_FALSE(ZMFunctionTools::isAllowedPageBaseUrl("http://127.0.0.1:0"));
    ZMFunctionTools::setShellServices(nullptr);
    EXPECT_FALSE(ZMFunctionTools::isAllowedPageBaseUrl(gatewayOrigin()));
}

TEST_F(RelayTest, AnyOtherBaseOrAnAddressLeavingItsBaseIsRefusedWithoutARequest) {
    // Every path would be answered with success, so a request that got through would show up as
    // code 0 as well as in the count.
    sim.device().setFallback([](const sim::SimRequest&) {
        return sim::resultReply(KeyConvention::Code, 0, "", json::object());
    });
    const json sign = {{"x-api-sign", "s"}};
    struct Case {
        std::string relatePath;
        int64_t domainType;
        std::string base;
    };
    std::string devicePort = std::to_string(sim.device().port());
    const std::vector<Case> cases = {
        {"/olmcloud/v1/x", 2, "http://127.0.0.2:" + devicePort},
        {"/olmcloud/v1/x", 2, "https://127.0.0.1:" + devicePort},
        {"/olmcloud/v1/device/healthCheck", 2, "http://127.0.0.2:" + devicePort},
        {"/olmcloud/v1/x", 2, ""},
        {"@127.0.0.2:" + devicePort + "/olmcloud/v1/x", 0, ""},
        {"@127.0.0.2:" + devicePort + "/olmcloud/v1/x", 2, sim.deviceBaseUrl()},
        {".127.0.0.2:" + devicePort + "/x", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relatePath + " to " + c.base);
        Triple got =
            relay(c.relatePath, json{{"a", 1}}, "POST", json::object(), sign, c.domainType, c.base);
        // A refusal still reaches the completion, with null data and a localized text.
        EXPECT_EQ(got.code, -10006);
        EXPECT_TRUE(got.data.is_null());
        EXPECT_EQ(got.message, localized("unknow_error"));
    }
    // Gives a request sent late the time to arrive before none are counted.
    testing_support::spinFor(0.1);
    EXPECT_EQ(everyRequest(), 0u);
}

TEST_F(RelayTest, HealthCheckOfThePagesOwnOriginAsksTheDevice) {
    const std::string path = "/olmcloud/v1/device/healthCheck";
    for (const std::string& base : {gatewayOrigin(), gatewayOrigin("localhost")}) {
        SCOPED_TRACE(base);
        services->setReply(sim::SimDeviceServices::Endpoint::HealthCheck, ok(json::object()));
        Triple healthy =
            relay(path, json{{"a", 1}}, "POST", json::object(), json::object(), 2, base);
        EXPECT_EQ(healthy.code, 0);
        EXPECT_EQ(healthy.data, json({{"reachable", 1}}));
        EXPECT_EQ(healthy.message, "");

        // The body still says code 0 and only the HTTP status is 503, so it is the status that
        // decides.
        services->setReply(sim::SimDeviceServices::Endpoint::HealthCheck,
                           sim::resultReply(KeyConvention::Code, 0, "", json::object(), 503));
        Triple down = relay(path, json(), "GET", json::object(), json::object(), 2, base);
        // The check itself succeeded, so code stays 0 and the answer is in "reachable".
        EXPECT_EQ(down.code, 0);
        EXPECT_EQ(down.data, json({{"reachable", 0}}));
    }
    auto checks = sim.device().requestsTo(path);
    // Two origins with two checks each. The device is asked by POST without body or signature,
    // even where the page used GET or passed params.
    ASSERT_EQ(checks.size(), 4u);
    for (const auto& check : checks) {
        EXPECT_EQ(check.method, "POST");
        EXPECT_EQ(check.body, "");
        EXPECT_FALSE(check.header("X-API-SIGN"));
    }

    // Any other allowed base is asked itself.
    sim.cloud().script("POST", path, sim::emptyReply(204));
    // An empty 204 reply is enough to count as reachable.
    Triple cloud =
        relay(path, json(), "POST", json::object(), json::object(), 2, sim.cloudBaseUrl());
    EXPECT_EQ(cloud.data, json({{"reachable", 1}}));
    EXPECT_EQ(sim.cloud().requestCount(path), 1u);

    // A device that does not answer at all is unreachable, not an error.
    sim.device().stop();
    Triple gone = relay(path, json(), "POST", json::object(), json::object(), 2, gatewayOrigin());
    EXPECT_EQ(gone.code, 0);
    EXPECT_EQ(gone.data, json({{"reachable", 0}}));
}

TEST_F(RelayTest, MethodsByDomainType) {
    // Both servers have a reply for GET only, so a PUT succeeds below only if it is sent as GET.
    sim.device().script("GET", "/olmcloud/v1/put", ok({{"via", "get"}}));
    sim.cloud().script("GET", "/olmcloud/v1/put", ok({{"via", "cloud get"}}));

    // Type 0 refuses PUT, and the unknown type 7 refuses as well, both without sending anything.
    Triple refused =
        relay("/olmcloud/v1/put", json{{"a", 1}}, "PUT", json::object(), json::object(), 0);
    EXPECT_EQ(refused.code, -10006);
    EXPECT_EQ(refused.message, localized("unknow_error"));
    Triple other =
        relay("/olmcloud/v1/put", json{{"a", 1}}, "DELETE", json::object(), json::object(), 7);
    EXPECT_EQ(other.code, -10006);
    testing_support::spinFor(0.1);
    // Has to come before the calls below, which do send requests.
    EXPECT_EQ(everyRequest(), 0u);

    // Types 1 and 2 do not refuse PUT but send it as GET.
    Triple cloud =
        relay("/olmcloud/v1/put", json{{"a", 1}}, "PUT", json::object(), json::object(), 1);
    EXPECT_EQ(cloud.code, 0);
    EXPECT_EQ(cloud.data, json({{"via", "cloud get"}}));
    Triple page = relay("/olmcloud/v1/put", json{{"a", 1}}, "PUT", json::object(), json::object(),
                        2, sim.deviceBaseUrl());
    EXPECT_EQ(page.data, json({{"via", "get"}}));
    EXPECT_EQ(sim.device().lastRequest("/olmcloud/v1/put")->method, "GET");
}

TEST_F(RelayTest, FailedRepliesCarryTheirCodeAndText) {
    // The server did answer here, so its own code and text reach the page.
    sim.device().script("POST", "/olmcloud/v1/busy",
                        sim::resultReply(KeyConvention::Code, 28012, "device busy"));
    sim.device().script("POST", "/olmcloud/v1/broken", sim::textReply("oops", "text/plain", 500));
    Triple busy =
        relay("/olmcloud/v1/busy", json::object(), "POST", json::object(), json::object(), 0);
    EXPECT_EQ(busy.code, 28012);
    EXPECT_EQ(busy.message, "device busy");
    Triple broken =
        relay("/olmcloud/v1/broken", json::object(), "POST", json::object(), json::object(), 0);
    // A 500 without a JSON result gets a local code and the localized text; "oops" is not shown.
    EXPECT_EQ(broken.code, -10004);
    EXPECT_EQ(broken.message, localized("unknow_error"));
}

}  // namespace
