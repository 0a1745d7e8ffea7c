/*
 * Checks that secret values in log text are replaced by *** while everything around them stays
 * byte for byte. A table of input and expected pairs runs through one parameterized test, covering
 * queries, JSON, escaped JSON, printed dictionaries and headers. A separate test builds one entry
 * of several MiB from the same forms and compares the whole result. The cases are independent and
 * share no state.
 */
#include "services/ZMSDKTools.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct MaskCase {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* input;
    const char* expected;
};

// GoogleTest finds this by argument lookup and prints the case name on a failure; without it the
// struct would be shown as raw bytes.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class MaskingTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskingTest, MasksSensitiveValues) {
    EXPECT_EQ(ZMSDKTools::maskSecretsInLogText(GetParam().input), GetParam().expected);
}

// A key counts only as a whole word: "mytoken=3", "kids=5" and "x-kid=5" stay. Quotes and white
// space around the value are kept, and an empty value stays empty. A quoted value ends at the
// matching quote of its own escape level, or at the end of the text if there is none. An unquoted
// one ends at characters such as &, ; or a closing bracket, but the Authorization and cookie
// headers are masked to the end of the line.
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
    // An escaped quote belongs to the value; an escaped backslash before the quote does not.
    {"escapedQuoteInValue", R"({"token":"ab\"cdefgh","n":1})", R"({"token":"***","n":1})"},
    {"escapedBackslashEndsValue", R"({"kid":"ab\\","n":1})", R"({"kid":"***","n":1})"},
    {"escapedQuoteInEscapedJson", R"("{\"kid\":\"a\\\"b\",\"n\":2}")",
     R"("{\"kid\":\"***\",\"n\":2}")"},
    // White space around the separator.
    {"tabAfterSeparator", "token=\tabcd1234", "token=\t***"},
    {"newlineAfterSeparator", "token=\nabcd1234", "token=\n***"},
    {"tabBeforeSeparator", "token\t=abcd1234", "token\t=***"},
    {"newlineAroundColon", "{\"kid\"\n:\n\"v1\"}", "{\"kid\"\n:\n\"***\"}"},
    // Single quotes, as printed by scripts and other languages.
    {"singleQuoted", "'token'='abcd1234'", "'token'='***'"},
    {"singleQuotedDictionary", "{'kid': 'a b', 'n': 1}", "{'kid': '***', 'n': 1}"},
    {"singleQuoteEndsUnquotedValue", "url='https://h/p?token=abc'", "url='https://h/p?token=***'"},
    // Passwords, refresh tokens, secrets, in any letter case.
    {"signInBody", R"({"username":"ana","password":"hunter2 x","passwd":"p2"})",
     R"({"username":"ana","password":"***","passwd":"***"})"},
    {"refreshTokens", "refreshToken=r1&refresh_token=r2&ACCESS_TOKEN=a3&Secret=s4",
     "refreshToken=***&refresh_token=***&ACCESS_TOKEN=***&Secret=***"},
    {"newNamesInsideLongerWords", "mysecret=1&secretary=2&passwords=3",
     "mysecret=1&secretary=2&passwords=3"},
    // Header values hold spaces and semicolons: they are masked to the end of the line.
    {"authorizationHeader", "Authorization: Bearer abc.def\r\nHost: x",
     "Authorization: ***\r\nHost: x"},
    {"cookieHeader", "cookie: a=1; sid=xyz\nAccept: */*", "cookie: ***\nAccept: */*"},
    {"setCookieHeader", "Set-Cookie: sid=xyz; Path=/; HttpOnly\r\nX: 1", "Set-Cookie: ***\r\nX: 1"},
    {"passwordChange", R"({"oldPassword":"old one","newPassword":"n3w","userName":"a"})",
     R"({"oldPassword":"***","newPassword":"***","userName":"a"})"},
    {"headerInsideJsonString", R"({"h":"Authorization: Basic dXNlcjpwdw==\r\nX: 1"})",
     R"({"h":"Authorization: ***\r\nX: 1"})"},
    {"authorizationMember", R"({"Authorization":"Bearer t","n":1})",
     R"({"Authorization":"***","n":1})"},
};

INSTANTIATE_TEST_SUITE_P(Table, MaskingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A multi-MiB entry holding thousands of keys in every form: each value is masked, everything
// else stays.
TEST(Masking, LongEntryWithManyKeys) {
    // Input and expected text grow side by side, so no second masking routine is needed to know
    // the right answer.
    std::string text;
    std::string expected;
    int keys = 0;
    // The limit is 4,194,304 bytes. A pass adds 73 bytes once i has five digits, which gives
    // roughly 58,000 passes and 230,000 keys.
    for (int i = 0; text.size() < 4 * 1'048'576; ++i) {
        const std::string n = std::to_string(i);
        // For i = 7 this adds {"kid":"k7\"q","n":7} token=(tab)t7 'ak': 'a7' passwd=p7& with four
        // secrets in four forms. The 7 after "n" is no secret and must survive.
        text += R"({"kid":"k)" + n + R"(\"q","n":)" + n + "} token=\tt" + n + " 'ak': 'a" + n +
                "' passwd=p" + n + "&";
        expected += R"({"kid":"***","n":)" + n + "} token=\t*** 'ak': '***' passwd=***&";
        keys += 4;
    }
    const std::string masked = ZMSDKTools::maskSecretsInLogText(text);
    EXPECT_EQ(masked.size(), expected.size());
    // The form with both end iterators stops at the shorter text, so a result of the wrong length
    // is not read past its end.
    auto difference = std::mismatch(masked.begin(), masked.end(), expected.begin(), expected.end());
    // Compared as a bool, because a failing EXPECT_EQ would print both multi-megabyte strings; the
    // offset is enough to find the spot.
    EXPECT_TRUE(masked == expected)
        << "first difference at " << (difference.first - masked.begin());
    // Guards the test itself: if the pieces above are made longer, the entry must still hold
    // enough keys to be a load.
    EXPECT_GT(keys, 100'000);
}

}  // namespace
