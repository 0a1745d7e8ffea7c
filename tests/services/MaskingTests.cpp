#include "services/ZMSDKTools.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
    const char* name;
    const char* input;
    const char* expected;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class MaskingTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskingTest, MasksSensitiveValues) {
    EXPECT_EQ(ZMSDKTools::maskSecretsInLogText(GetParam().input), GetParam().expected);
}

const MaskCase kCases[] = {
    {"query", "https://h/p?accessToken=abc.def&deviceId=9",
     "https://h/p?accessToken=***&deviceId=9"},
    {"queryTwoSecrets", "a?kid=K1&ak=A2&x=3", "a?kid=***&ak=***&x=3"},
    {"jsonString", R"({"kid":"secret","name":"n"})", R"({"kid":"***","name":"n"})"},
    {"jsonNumber", R"({"token":12345,"x":1})", R"({"token":***,"x":1})"},
    {"jsonSpaces", R"({"userToken" : "u t", "a":1})", R"({"userToken" : "***", "a":1})"},
    {"escapedJson", R"("{\"kid\":\"v\",\"b\":2}")", R"("{\"kid\":\"***\",\"b\":2}")"},
    {"header", "X-API-SIGN: abc+/=\r\nHost: x", "X-API-SIGN: ***\r\nHost: x"},
    {"headerLower", "x-api-sign:zzz", "x-api-sign:***"},
    {"mixedCase", "ACCESSTOKEN=a&DeviceAccessToken=b&XapiSign=c",
     "ACCESSTOKEN=***&DeviceAccessToken=***&XapiSign=***"},
    {"printedDictionary", "{\n    kid = abc;\n    ssig = s1;\n}",
     "{\n    kid = ***;\n    ssig = ***;\n}"},
    {"insideLongerWord", "break=1&bakery=2&mytoken=3&token_x=4&kids=5",
     "break=1&bakery=2&mytoken=3&token_x=4&kids=5"},
    {"precededByDash", "x-kid=5&a-token=6", "x-kid=5&a-token=6"},
    {"emptyValue", "accessToken=&kid=\"\"", "accessToken=&kid=\"\""},
    {"endsAtBracket", "[token:abc] (kid=q)", "[token:***] (kid=***)"},
    {"noSeparator", "token is kid", "token is kid"},
    {"unterminatedQuote", R"({"kid":"abc)", R"({"kid":"***)"},
    {"nonAscii", "名字 kid=值&x=1", "名字 kid=***&x=1"},
    {"empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, MaskingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
