/*
 * Checks how a response record becomes the HTTP reply that the page receives, without running a
 * gateway. Records are built by a helper and passed through
 * ZMLocalGatewayDataReply::fromResponse() once as a POST and once as a GET, since the two can
 * differ in their body. JSON objects and arrays give status 200, records without usable data give
 * an empty 404, and raw bytes pass through untouched.
 */
#include "web_desktop/ZMLocalGatewayDataReply.h"

#include <gtest/gtest.h>

namespace {

using json = ZMResponseInfo::json;

// The optional parts default to absent, not empty, so a row can show what happens when the server
// sent no message or content type.
ZMResponseInfo record(int64_t code, ZMResponseInfo::Data data,
                      std::optional<std::string> message = std::nullopt,
                      std::optional<std::string> contentType = std::nullopt) {
    ZMResponseInfo info;
    info.responseCode = code;
    info.responseData = std::move(data);
    info.responseMessage = std::move(message);
    info.contentType = std::move(contentType);
    return info;
}

std::string bodyText(const ZMLocalGatewayDataReply& reply) {
    return std::string(reply.body.begin(), reply.body.end());
}

// The local text of a code when the program has one.
std::optional<std::string> localText(int64_t code) {
    // Only this code has a local text, so every other row shows the server's message, or an empty
    // one if there is none.
    if (code == -10003) return std::string("local text");
    return std::nullopt;
}

// POST and GET part ways when the answer has its own error_code: GET also wraps the answer in
// "data", POST leaves it out. In the local-text row the record's -10003 replaces the answer's 7
// outside, while GET still shows 7 inside "data".
TEST(LocalGatewayDataReply, ReplyTableForPostAndGet) {
    // This object also has an error_code, yet it must come through without the usual wrapping, so
    // it is told apart from an ordinary answer.
    const json identity = json::parse(R"({"fwVersion":"1.2","func":{"a":1},"error_code":3})");
    const json answer = json::parse(R"({"error_code":7,"error_msg":"busy"})");
    struct Case {
        const char* name;
        ZMResponseInfo info;
        int postStatus;
        const char* postBody;  // nullptr: empty
        int getStatus;
        const char* getBody;
    } cases[] = {
        {"time-out", record(-10001, json::object()), 404, nullptr, 404, nullptr},
        {"no network", record(-10002, std::monostate{}), 404, nullptr, 404, nullptr},
        {"other failure", record(-10004, json::object(), "oops"), 404, nullptr, 404, nullptr},
        {"device identity passes unchanged", record(0, identity), 200,
         R"({"fwVersion":"1.2","func":{"a":1},"error_code":3})", 200,
         R"({"fwVersion":"1.2","func":{"a":1},"error_code":3})"},
        {"answer with its own error_code", record(7, answer, "busy"), 200,
         R"({"error_code":7,"message":"busy","error_msg":"busy"})", 200,
         R"({"error_code":7,"message":"busy","error_msg":"busy","data":{"error_code":7,"error_msg":"busy"}})"},
        {"local text wins over the server's", record(-10003, answer, "server text"), 200,
         R"({"error_code":-10003,"message":"local text","error_msg":"local text"})", 200,
         R"({"error_code":-10003,"message":"local text","error_msg":"local text","data":{"error_code":7,"error_msg":"busy"}})"},
        {"plain object", record(0, json::parse(R"({"list":[1]})")), 200,
         R"({"error_code":0,"message":"","error_msg":"","data":{"list":[1]}})", 200,
         R"({"error_code":0,"message":"","error_msg":"","data":{"list":[1]}})"},
        {"array", record(12, json::parse(R"([1,"a"])"), "m"), 200,
         R"({"error_code":12,"message":"m","error_msg":"m","data":[1,"a"]})", 200,
         R"({"error_code":12,"message":"m","error_msg":"m","data":[1,"a"]})"},
        {"null data", record(0, json(nullptr)), 404, nullptr, 404, nullptr},
        {"text data", record(0, json("text")), 404, nullptr, 404, nullptr},
        {"no data", record(0, std::monostate{}), 404, nullptr, 404, nullptr},
    };
    for (const auto& c : cases) {
        for (bool isPost : {true, false}) {
            auto reply = ZMLocalGatewayDataReply::fromResponse(isPost, c.info, localText);
            int status = isPost ? c.postStatus : c.getStatus;
            const char* body = isPost ? c.postBody : c.getBody;
            EXPECT_EQ(reply.status, static_cast<unsigned>(status))
                << c.name << (isPost ? " POST" : " GET");
            // Bodies are compared as text, so the order of the keys matters as well as their
            // values.
            EXPECT_EQ(bodyText(reply), body ? body : "") << c.name << (isPost ? " POST" : " GET");
            if (status == 200) {
                EXPECT_EQ(reply.headerContentType(), "application/json") << c.name;
            }
        }
    }
}

TEST(LocalGatewayDataReply, RawBytesPassWithTheirContentType) {
    // The zero byte and 0xFF would expose any step that treats the body as a C string or as text.
    ZMResponseInfo::Bytes png = {0x89, 'P', 'N', 'G', 0x00, 0xFF};
    for (bool isPost : {true, false}) {
        // The record's message "x" has no place in a raw reply: the body must equal the bytes
        // alone. No text lookup is passed either.
        auto image = ZMLocalGatewayDataReply::fromResponse(isPost, record(0, png, "x", "image/png"),
                                                           nullptr);
        EXPECT_EQ(image.status, 200u);
        EXPECT_EQ(image.body, png);
        EXPECT_EQ(image.headerContentType(), "image/png");

        // Without a content type the header falls back to JSON, even though the body is raw bytes.
        auto untyped = ZMLocalGatewayDataReply::fromResponse(isPost, record(0, png), nullptr);
        EXPECT_EQ(untyped.headerContentType(), "application/json");
    }
}

}  // namespace
