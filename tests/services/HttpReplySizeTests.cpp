// Bounded replies: an exchange takes at most its largest reply, announced or streamed, and a
// diagnostic text shows only the start of a body.
#include "services/HttpClientFixture.h"
#include "services/ZMHttpReplyReader.h"

namespace {

using json = nlohmann::ordered_json;

// A JSON reply of exactly `size` bytes.
std::string jsonOfSize(size_t size) {
    const std::string head = R"({"code":0,"data":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

struct SizeCase {
    const char* name;
    size_t bodySize;
    int pieces;  // 1: sent with its length; more: chunked, so only reading finds the end
    int64_t code;
};

}  // namespace

TEST_F(HttpClientTest, ReplyLongerThanTheExchangeTakesFailsWithItsOwnCode) {
    ZMHttpRequestOptions options;
    options.maxReplyBytes = 1000;
    const std::vector<SizeCase> cases = {
        {"at the limit", 1000, 1, 0},
        {"one byte over, announced", 1001, 1, ZMHttpReplyReader::kReplyTooLarge},
        {"at the limit, chunked", 1000, 4, 0},
        {"one byte over, chunked", 1001, 4, ZMHttpReplyReader::kReplyTooLarge},
        {"far over within one piece", 300000, 2, ZMHttpReplyReader::kReplyTooLarge},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const SizeCase& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string path = "/size/" + std::to_string(i);
        sim::SimReply reply = sim::textReply(jsonOfSize(c.bodySize), "application/json");
        if (c.pieces > 1) reply.trickled(c.pieces, 0.01);
        sim.device().script("*", path, reply);

        for (bool signedRequest : {false, true}) {
            SCOPED_TRACE(signedRequest ? "signed" : "plain");
            Delivery delivery;
            if (signedRequest) {
                ZMHttpRequest::nimRequestURL(deviceUrl(path), 1, {}, "sig", {}, {}, {},
                                             delivery.block(), options);
            } else {
                ZMHttpRequest::requestURL(deviceUrl(path), 0, json{{"a", 1}}, {}, {}, {},
                                          delivery.block(), options);
            }
            ASSERT_TRUE(delivery.arrived());
            const ZMResponseInfo& info = **delivery.info;
            EXPECT_EQ(info.responseCode, c.code);
            if (c.code == 0) {
                ASSERT_NE(info.jsonData(), nullptr);
                // All of the reply but its 20 bytes of JSON around the text.
                EXPECT_EQ(info.jsonData()->get_ref<const std::string&>().size(), c.bodySize - 20);
                continue;
            }
            EXPECT_FALSE(info.hasData());
            EXPECT_FALSE(info.responseMessage);
            ASSERT_TRUE(info.responseFullMsg);
            EXPECT_NE(info.responseFullMsg->find("reply larger than 1000 bytes"), std::string::npos)
                << *info.responseFullMsg;
        }
    }
}

// What the issue saw: a 24 MiB text answer to an API call. It fails, and nothing of it is kept.
TEST_F(HttpClientTest, ReplyOfManyMegabytesFailsUnderTheApiLimit) {
    const std::string huge(24u << 20, 'a');
    sim.device().script("POST", "/huge", sim::textReply(huge));
    sim.device().script("POST", "/huge-chunked", sim::textReply(huge).trickled(6, 0.01));
    for (const char* path : {"/huge", "/huge-chunked"}) {
        SCOPED_TRACE(path);
        ZMResponseInfo info = plain(deviceUrl(path), 0, json{{"a", 1}});
        EXPECT_EQ(info.responseCode, ZMHttpReplyReader::kReplyTooLarge);
        EXPECT_FALSE(info.hasData());
        EXPECT_FALSE(info.responseMessage);
        ASSERT_TRUE(info.responseFullMsg);
        EXPECT_LT(info.responseFullMsg->size(), 1024u);
    }
    // The client dropped those connections; the next call is answered as usual.
    sim.device().script("POST", "/small", sim::jsonReply({{"code", 0}, {"data", 1}}));
    EXPECT_EQ(plain(deviceUrl("/small"), 0, json::object()).responseCode, 0);
}

// A long body that passes the limit is the message in full, but its diagnostic text shows the
// first few KiB only: cut on a character boundary, masked after the cut (a secret the cut ends
// inside stays hidden), with the pieces after the body still in place.
TEST_F(HttpClientTest, DiagnosticTextShowsTheStartOfALongBody) {
    const size_t limit = ZMHttpReplyReader::kDiagnosticBodyBytes;
    const std::string secretKey = ", \"accessToken\":\"";
    struct Case {
        const char* name;
        std::string body;
        std::string shown;   // part of the diagnostic text
        std::string hidden;  // never in it
    };
    const std::vector<Case> cases = {
        {"secret cut in its middle",
         std::string(limit - secretKey.size() - 4, 'a') + secretKey + std::string(64, 'S') + "\"" +
             std::string(100000, 'b'),
         "\"accessToken\":\"***", "SSSS"},
        {"character cut in its middle",
         std::string(limit - 1, 'a') + "\xC3\xA9" + std::string(100000, 'b'),
         ", responseString = aaaa", "(null)"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string path = "/long/" + std::to_string(i);
        sim.device().script("POST", path, sim::textReply(c.body, "text/html", 500));
        const json request = {{"big", std::string(50000, 'c')}};
        ZMResponseInfo info = plain(deviceUrl(path), 0, request, {}, "svc", "/r");
        EXPECT_EQ(info.responseCode, -10004);
        EXPECT_EQ(info.responseMessage, c.body);
        ASSERT_TRUE(info.responseFullMsg);
        const std::string& diag = *info.responseFullMsg;
        EXPECT_LT(diag.size(), 2 * limit + 512);
        EXPECT_NE(diag.find(c.shown), std::string::npos) << diag.substr(0, 200);
        EXPECT_EQ(diag.find(c.hidden), std::string::npos);
        EXPECT_NE(diag.find("... [" + std::to_string(c.body.size()) + " bytes]"),
                  std::string::npos);
        EXPECT_NE(diag.find("... [" + std::to_string(request.dump().size()) + " bytes]"),
                  std::string::npos);
        EXPECT_NE(diag.find(" \nxroute=/r \nxserver=svc \n\n"), std::string::npos);
    }
}
