// How the HTTP client turns what the servers answer into one response record: HTTP status x body
// x reply-key convention, for the plain and the signed request, and the diagnostic texts.
#include "services/HttpClientFixture.h"

#include <variant>

namespace {

using json = nlohmann::ordered_json;
using sim::SimReply;

// Which diagnostic text a record carries: none, the reply as text, the signed reply's object, or
// the failure text of a plain or a signed request.
enum class Diagnostic { None, ReplyText, ReplyObject, Failure, SignedFailure };

// The tables fill this by position, so adding or reordering members means changing the rows too.
// An empty optional is an expectation in itself: the record must not have that value.
struct ReplyCase {
    const char* name;
    SimReply reply;
    int64_t code;
    std::optional<std::string> message;
    // Expected data: absent (monostate), a JSON value, or raw bytes.
    std::variant<std::monostate, json, std::string> data;
    // The media type without its parameters: "text/plain; charset=utf-8" is expected as
    // "text/plain".
    std::optional<std::string> contentType;
    Diagnostic diagnostic;
};

// Puts the status first, so that a row reads status, body, type; textReply takes them in another
// order.
SimReply body(unsigned status, const std::string& text,
              const std::string& type = "application/json") {
    return sim::textReply(text, type, status);
}

// Returns void because the ASSERTs inside need it. A failed ASSERT leaves only this function,
// skipping the diagnostic check of that case, and the table loop goes on with the next one.
void expectRecord(const ReplyCase& c, const ZMResponseInfo& info) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(info.responseCode, c.code);
    EXPECT_EQ(info.responseMessage, c.message);
    EXPECT_EQ(info.contentType, c.contentType);
    // Absent data and a JSON null are different results. For a reply with "data":null the row
    // holds json(nullptr), and jsonData() must then be non-null and point to a null value.
    if (std::holds_alternative<std::monostate>(c.data)) {
        EXPECT_FALSE(info.hasData());
    } else if (const json* expected = std::get_if<json>(&c.data)) {
        ASSERT_NE(info.jsonData(), nullptr);
        EXPECT_EQ(*info.jsonData(), *expected);
    } else {
        // An empty body of a signed reply still counts as raw data: the pointer must be there
        // although it holds zero bytes.
        ASSERT_NE(info.rawData(), nullptr);
        const std::string& raw = std::get<std::string>(c.data);
        EXPECT_EQ(std::string(info.rawData()->begin(), info.rawData()->end()), raw);
    }
    // A record without the text yields "", so the searches below fail with a normal message.
    const std::string diag = info.responseFullMsg.value_or("");
    switch (c.diagnostic) {
        case Diagnostic::None:
            EXPECT_FALSE(info.responseFullMsg.has_value());
            break;
        case Diagnostic::ReplyText:
            EXPECT_NE(diag.find(", responseString = "), std::string::npos) << diag;
            break;
        case Diagnostic::ReplyObject:
            EXPECT_NE(diag.find(", responseDict = "), std::string::npos) << diag;
            break;
        // The two failure texts differ in spacing: a plain one contains ", error = = nil" and a
        // signed one ", error== nil". Neither marker matches the other form, so a mix-up of the
        // two is caught.
        case Diagnostic::Failure:
            EXPECT_NE(diag.find(", error = "), std::string::npos) << diag;
            break;
        case Diagnostic::SignedFailure:
            EXPECT_NE(diag.find(", error="), std::string::npos) << diag;
            break;
    }
}

const std::optional<std::string> kJson = "application/json";

}  // namespace

TEST_F(HttpClientTest, PlainReplyTable) {
    // Has both code keys and no data member. The expected code is therefore 5, from error_code,
    // and the expected data is the whole object.
    const json whole57 = {{"error_code", 5}, {"code", 7}, {"msg", "m"}};
    // A plain reply needs a JSON object with a code member; otherwise the code is -10004 and a
    // non-empty body becomes the message. With such a member the HTTP status plays no part, and a
    // textual code counts by its leading digits, "12abc" giving 12. Code 0 leaves both message and
    // diagnostic text empty. An empty body is described as reply text on a 502 but as a failure on
    // a 200.
    const std::vector<ReplyCase> cases = {
        {"error_code keys, success",
         body(200, R"({"error_code":0,"error_msg":"ok","data":{"a":1}})"), 0, std::nullopt,
         json{{"a", 1}}, kJson, Diagnostic::None},
        {"code keys, success", body(200, R"({"code":0,"msg":"fine","data":[1,2]})"), 0,
         std::nullopt, json{1, 2}, kJson, Diagnostic::None},
        {"error_code wins over code, msg as message", body(200, whole57.dump()), 5, "m", whole57,
         kJson, Diagnostic::ReplyText},
        {"code keys, failure", body(200, R"({"code":7,"msg":"bad","data":{"x":1}})"), 7, "bad",
         json{{"x", 1}}, kJson, Diagnostic::ReplyText},
        {"error_msg wins over msg, code as text, null data",
         body(200, R"({"code":"12abc","msg":"no","error_msg":"yes","data":null})"), 12, "yes",
         json(nullptr), kJson, Diagnostic::ReplyText},
        {"success text is no message", body(200, R"({"code":0,"msg":"text"})"), 0, std::nullopt,
         json{{"code", 0}, {"msg", "text"}}, kJson, Diagnostic::None},
        {"status not consulted with a code member", body(500, R"({"code":0,"data":{}})"), 0,
         std::nullopt, json::object(), kJson, Diagnostic::None},
        {"server code on an HTTP error", body(503, R"({"error_code":503,"error_msg":"busy"})"), 503,
         "busy", json{{"error_code", 503}, {"error_msg", "busy"}}, kJson, Diagnostic::ReplyText},
        {"HTTP error without a code member", body(500, R"({"error":"boom"})"), -10004,
         R"({"error":"boom"})", std::monostate{}, kJson, Diagnostic::ReplyText},
        {"HTTP error, not JSON", body(404, "<html>nf</html>", "text/html"), -10004,
         "<html>nf</html>", std::monostate{}, std::optional<std::string>("text/html"),
         Diagnostic::ReplyText},
        {"HTTP error, empty body", sim::emptyReply(502), -10004, std::nullopt, std::monostate{},
         std::nullopt, Diagnostic::ReplyText},
        {"not JSON", body(200, "hello", "text/plain; charset=utf-8"), -10004, "hello",
         std::monostate{}, std::optional<std::string>("text/plain"), Diagnostic::ReplyText},
        {"JSON array", body(200, "[1,2]"), -10004, "[1,2]", std::monostate{}, kJson,
         Diagnostic::ReplyText},
        {"empty body with network", sim::emptyReply(200), -10004, std::nullopt, std::monostate{},
         std::nullopt, Diagnostic::Failure},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A path of its own for each case keeps one row's scripted reply from answering another.
        // Method 0 goes out as POST, which is what the script is registered for.
        std::string path = "/case/" + std::to_string(i);
        sim.device().script("POST", path, cases[i].reply);
        expectRecord(cases[i], plain(deviceUrl(path), 0, json{{"a", 1}}));
    }
}

TEST_F(HttpClientTest, SignedReplyTable) {
    // A signed request takes HTTP 200 alone as a reply, so even a 201 with a good body gives
    // -10004 and nothing of the body. Within a 200, a data member is unwrapped; without one the
    // whole object is the data, with a diagnostic text even for code 0. What is not a JSON object
    // passes as raw bytes with code 0 and is also the message.
    const std::vector<ReplyCase> cases = {
        {"data member, success", body(200, R"({"code":0,"data":{"a":1}})"), 0, std::nullopt,
         json{{"a", 1}}, kJson, Diagnostic::None},
        {"data member, server code", body(200, R"({"error_code":9,"error_msg":"e","data":{}})"), 9,
         "e", json::object(), kJson, Diagnostic::None},
        {"no data member, server code", body(200, R"({"code":3,"msg":"m"})"), 3, "m",
         json{{"code", 3}, {"msg", "m"}}, kJson, Diagnostic::ReplyObject},
        {"no data member, success", body(200, R"({"code":0})"), 0, std::nullopt, json{{"code", 0}},
         kJson, Diagnostic::ReplyObject},
        {"not JSON passes as bytes", body(200, "plain text", "text/plain"), 0, "plain text",
         std::string("plain text"), std::optional<std::string>("text/plain"),
         Diagnostic::ReplyText},
        {"empty body", body(200, ""), 0, "", std::string(), kJson, Diagnostic::ReplyText},
        {"JSON array passes as bytes", body(200, "[1,2]"), 0, "[1,2]", std::string("[1,2]"), kJson,
         Diagnostic::ReplyText},
        {"201 is no reply", body(201, R"({"code":0,"data":{}})"), -10004, std::nullopt,
         std::monostate{}, std::nullopt, Diagnostic::SignedFailure},
        {"204 is no reply", sim::emptyReply(204), -10004, std::nullopt, std::monostate{},
         std::nullopt, Diagnostic::SignedFailure},
        {"500 is no reply", body(500, R"({"code":0,"data":{}})"), -10004, std::nullopt,
         std::monostate{}, std::nullopt, Diagnostic::SignedFailure},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string path = "/case/" + std::to_string(i);
        // Registered for any method because the same case is sent first as POST with a body and
        // then as GET without one. The outcome has to be the same.
        sim.cloud().script("*", path, cases[i].reply);
        expectRecord(cases[i], nim(sim.cloudBaseUrl() + path, 0, json{{"a", 1}}, "sig"));
        expectRecord(cases[i], nim(sim.cloudBaseUrl() + path, 1, {}, "sig"));
    }
}

// Without a reply body the code says whether there was a network at all.
TEST_F(HttpClientTest, NoReplyCodeFollowsNetworkStatus) {
    sim.device().script("GET", "/empty", sim::emptyReply(200));
    sim.device().script("GET", "/nothing", sim::emptyReply(204));
    // Starting and stopping a server yields an address that was just in use and now has no
    // listener, so the connection itself fails. The URL is taken before the stop, while the server
    // still has its address.
    sim::SimServer gone("gone");
    ASSERT_TRUE(gone.start());
    std::string refused = gone.baseUrl() + "/x";
    gone.stop();

    // The first pair names its type so that the list's element type can be deduced; the others
    // convert to it.
    for (auto [status, expected] :
         {std::pair<int64_t, int64_t>{0, -10002}, {1, -10002}, {3, -10004}}) {
        SCOPED_TRACE(status);
        // This changes shared state in the middle of the test. The fixture's SetUp puts it back to
        // 3 for the next one.
        ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(status);
        // An empty 200 has no usable body for a plain request, so it follows the network status
        // just like a refused connection.
        EXPECT_EQ(plain(deviceUrl("/empty"), 1).responseCode, expected);
        EXPECT_EQ(plain(refused, 1).responseCode, expected);
        EXPECT_EQ(nim(deviceUrl("/empty"), 1).responseCode, 0);  // a signed 200 is a reply
        EXPECT_EQ(nim(deviceUrl("/nothing"), 1).responseCode, expected);
        EXPECT_EQ(nim(refused, 1).responseCode, expected);
    }
}

TEST_F(HttpClientTest, DiagnosticTextsHaveTheirExactForms) {
    // The strings are compared whole, so spaces and line feeds count. Bodies print in insertion
    // order because the JSON type is ordered, and absent values print as "(null)".
    const std::string url = deviceUrl("/diag");
    sim.device().script("POST", "/diag", sim::jsonReply({{"code", 7}, {"msg", "bad"}}));
    EXPECT_EQ(plain(url, 0, json{{"a", 1}}, {}, "svc", "/r").responseFullMsg,
              "ZMHttpRequest response.URL = " + url +
                  "\n requestBody = {\"a\":1}\n, responseString = {\"code\":7,\"msg\":\"bad\"} "
                  "\nxroute=/r \nxserver=svc \n\n");

    // Scripting the same method and path again replaces the answer used above.
    sim.device().script("POST", "/diag", sim::jsonReply({{"code", 3}, {"msg", "m"}}));
    // With a code but no data member, the signed form prints the parsed object as responseDict. It
    // also ends in two spaces after the xserver value, where the plain form has one.
    EXPECT_EQ(nim(url, 0, json{{"a", 1}}, "sig").responseFullMsg,
              "ZMHttpRequest response.URL = " + url +
                  "\n requestBody = {\"a\":1}\n, responseDict = {\"code\":3,\"msg\":\"m\"} "
                  "\nxroute=(null) \nxserver=(null)  \n\n");

    sim.device().script("GET", "/diag", sim::emptyReply(200));
    // The status is part of this text, since the exchange did get an HTTP answer, only without a
    // body.
    EXPECT_EQ(plain(url, 1).responseFullMsg,
              "ZMHttpRequest requestURL = " + url +
                  "\n, requestBody = (null)\n, error = = nil httpResponseCode=200\n\n");

    sim.device().script("GET", "/diag", sim::emptyReply(204));
    EXPECT_EQ(nim(url, 1).responseFullMsg,
              "ZMHttpRequest requestURL = " + url +
                  "\n, requestBody = (null)\n, error== nil\n, httpResponseCode = 204 \n\n");
}

TEST_F(HttpClientTest, DiagnosticTextMasksTokensOfBodyAndQuery) {
    sim.device().script("POST", "/gateway/api/v2/proxy",
                        sim::jsonReply({{"code", 40001}, {"msg", "expired"}}));
    // A non-zero reply code is needed here, because a plain success carries no diagnostic text to
    // inspect. Secrets are placed in both the query and the body.
    ZMResponseInfo info =
        plain(deviceUrl("/gateway/api/v2/proxy?accessToken=tok123&deviceId=d1"), 0,
              json{{"kid", "kid456"}, {"ssig", "abcde"}}, {}, "device-control", "/v1/x");
    ASSERT_TRUE(info.responseFullMsg);
    const std::string& diag = *info.responseFullMsg;
    // Masking works per key: deviceId stays readable beside the hidden accessToken.
    EXPECT_NE(diag.find("accessToken=***&deviceId=d1"), std::string::npos) << diag;
    EXPECT_NE(diag.find("\"kid\":\"***\""), std::string::npos) << diag;
    // Searching for the bare values finds a leak in whatever part of the text it occurs, not just
    // beside its key.
    EXPECT_EQ(diag.find("tok123"), std::string::npos) << diag;
    EXPECT_EQ(diag.find("kid456"), std::string::npos) << diag;
    EXPECT_EQ(diag.find("abcde"), std::string::npos) << diag;
    // The request itself carried the real values.
    auto seen = sim.device().lastRequest("/gateway/api/v2/proxy");
    ASSERT_TRUE(seen);
    // Masking must touch the text alone. If it were applied to the outgoing URL or body, the
    // server would receive "***".
    EXPECT_EQ(seen->queryItem("accessToken"), "tok123");
    EXPECT_EQ(seen->jsonBody()["kid"], "kid456");
}

TEST(ResponseInfo, UnknownErrorResponseHasCodeOnly) {
    ZMResponseInfo info = ZMResponseInfo::unknowErrorResponse();
    // The same code that a request gets for a reply it can't use while the network is up.
    EXPECT_EQ(info.responseCode, -10004);
    EXPECT_FALSE(info.hasData());
    EXPECT_FALSE(info.responseMessage);
    EXPECT_FALSE(info.responseFullMsg);
}
