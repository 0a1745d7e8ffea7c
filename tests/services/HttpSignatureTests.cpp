// Signed requests against the simulated cloud, which checks "X-API-SIGN" with the program's own
// settings: correctly signed requests pass, wrong ones are turned away.
#include "services/HttpClientFixture.h"

#include "platform/BuildSettings.h"
#include "services/ZMHttpURL.h"

namespace {

using json = nlohmann::ordered_json;
// One fixed value goes into both the URL and the signature, so the results don't depend on the
// clock.
constexpr int64_t kTimestamp = 1'700'000'123;

}  // namespace

class HttpSignatureTest : public HttpClientTest {
  protected:
    void SetUp() override {
        // Has to come first, as it starts the simulator whose cloud is scripted next.
        HttpClientTest::SetUp();
        sim.cloud().script("*", "/app/api/v1/thing", sim::jsonReply({{"code", 0}, {"data", "ok"}}));
        sim.cloud().setSignaturePolicy(sim::SignaturePolicy::RejectWrong);
    }

    // Carries the application id and timestamp that the signature is checked against. The
    // signature is not part of the URL; nim() takes it as a separate argument.
    std::string signedUrl(int64_t timestamp = kTimestamp,
                          const std::string& appId = BuildSettings::shared().appId) const {
        return sim.cloudBaseUrl() + "/app/api/v1/thing?appId=" + appId +
               "&timestamp=" + std::to_string(timestamp);
    }
};

TEST_F(HttpSignatureTest, CorrectlySignedPostAndGetPass) {
    json params = {{"deviceId", "d1"}, {"path", "/a/b"}, {"n", 2}};
    // The body sent and the object signed must be the same; a difference in either makes the
    // signature wrong.
    ZMResponseInfo post =
        nim(signedUrl(), 0, params, ZMHttpURL::signWithParams(params, kTimestamp));
    EXPECT_EQ(post.responseCode, 0);
    // The recorded verdict is optional, so this also fails if the request arrived with no
    // signature at all.
    EXPECT_EQ(sim.cloud().lastRequest()->signatureValid, true);

    // A GET has no body, and its signature is made over null parameters.
    ZMResponseInfo get = nim(signedUrl(), 1, {}, ZMHttpURL::signWithParams(nullptr, kTimestamp));
    EXPECT_EQ(get.responseCode, 0);
    ASSERT_NE(get.jsonData(), nullptr);
    EXPECT_EQ(*get.jsonData(), "ok");
    EXPECT_EQ(sim.cloud().lastRequest()->signatureValid, true);
}

TEST_F(HttpSignatureTest, WrongSignaturesAreRejected) {
    json params = {{"deviceId", "d1"}};
    struct Case {
        const char* name;
        std::string url;
        json body;
        std::string sign;
    };
    // Apart from the made-up signature, each row signs properly and then changes a single input:
    // body, timestamp or application id. Together they show that all three are covered by the
    // signature.
    const std::vector<Case> cases = {
        {"made up", signedUrl(), params, "bogus"},
        {"other body", signedUrl(), json{{"deviceId", "d2"}},
         ZMHttpURL::signWithParams(params, kTimestamp)},
        {"other timestamp", signedUrl(kTimestamp + 1), params,
         ZMHttpURL::signWithParams(params, kTimestamp)},
        {"other application", signedUrl(kTimestamp, "someoneelse0001"), params,
         ZMHttpURL::signWithParams(params, kTimestamp)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZMResponseInfo info = nim(c.url, 0, c.body, c.sign);
        EXPECT_EQ(info.responseCode, -10004);  // the signed request takes only HTTP 200
        EXPECT_EQ(sim.cloud().lastRequest()->signatureValid, false);
    }
    // The plain request sees the rejection itself.
    ZMResponseInfo plainInfo = plain(signedUrl(), 0, params, {{"X-API-SIGN", "bogus"}});
    // Unlike the signed call, the plain one reads the body of an HTTP error, so the server's own
    // code and message come through.
    EXPECT_EQ(plainInfo.responseCode, 401);
    EXPECT_EQ(plainInfo.responseMessage, "bad sign");
}

TEST_F(HttpSignatureTest, RequireValidTurnsAwayUnsignedRequests) {
    ZMResponseInfo unsignedInfo = plain(signedUrl(), 1);
    EXPECT_EQ(unsignedInfo.responseCode, 0);  // RejectWrong lets unsigned requests through
    // An empty value means that no signature was sent, as distinct from false for a wrong one.
    EXPECT_FALSE(sim.cloud().lastRequest()->signatureValid.has_value());

    // Takes effect on the running simulator, so the same unsigned GET that passed above now gets
    // 401.
    sim.cloud().setSignaturePolicy(sim::SignaturePolicy::RequireValid);
    EXPECT_EQ(plain(signedUrl(), 1).responseCode, 401);
    EXPECT_EQ(nim(signedUrl(), 1, {}, ZMHttpURL::signWithParams(nullptr, kTimestamp)).responseCode,
              0);
}

TEST_F(HttpSignatureTest, BuildSettingsCanPointAtTheSimulatedCloud) {
    // Must run before the two lookups, which then build their addresses from the changed settings.
    sim.pointBuildSettingsAtCloud();
    EXPECT_EQ(ZMHttpURL::appCloudRequestDomain(0), sim.cloudBaseUrl());
    EXPECT_EQ(ZMHttpURL::appCloudImageDomain(), sim.cloudBaseUrl() + "/public");
}
