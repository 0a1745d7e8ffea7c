/*
 * Pins down the text helpers of ZMFunctionTools with tables of inputs and exact outputs: escaping
 * for the script bridge, media times, stream detection, URL building and "%@" formatting. The
 * helpers are called statically, and no state passes from one test to the next. Escaping is
 * checked twice, once against fixed strings and once by feeding the result to pageDecode, a small
 * model of the receiving page that must give back the original text. A change that alters both the
 * escaping and its table still has to satisfy that round trip.
 */
#include "services/ZMFunctionTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using json = ZMFunctionTools::json;

// What the page does with a callback argument: the script engine reads the single-quoted literal
// (undoing the script escapes), then the page decodes the percent escapes.
std::string pageDecode(const std::string& escaped) {
    std::string literal;
    for (size_t i = 0; i < escaped.size(); ++i) {
        // These checks are non-fatal EXPECTs because the function returns a value, where gtest's
        // ASSERT macros can't be used. Decoding goes on after a failure, so the caller's
        // comparison is reported too.
        char c = escaped[i];
        EXPECT_NE(c, '\'') << "an unescaped quote would end the script literal";
        EXPECT_NE(c, '\n') << "a raw line feed would break the script literal";
        EXPECT_NE(c, '\r');
        if (c != '\\') {
            literal.push_back(c);
            continue;
        }
        // Taking the next character here keeps an escaped backslash from being read as the start
        // of another escape. A lone backslash at the end makes at() throw, which fails the test.
        char e = escaped.at(++i);
        switch (e) {
            case 'n':
                literal.push_back('\n');
                break;
            case 'r':
                literal.push_back('\r');
                break;
            case 'f':
                literal.push_back('\f');
                break;
            case 'u': {
                // At this point i is on the 'u', so the digits are the four characters after it.
                // Adding 4 leaves i on the last digit, and the loop's own increment moves past it.
                std::string digits = escaped.substr(i + 1, 4);
                i += 4;
                // Only the two separators U+2028 and U+2029 are known here, as their UTF-8 bytes.
                // Another code becomes "?" and shows up as a mismatch in the round trip.
                literal += digits == "2028"   ? "\xE2\x80\xA8"
                           : digits == "2029" ? "\xE2\x80\xA9"
                                              : "?";
                break;
            }
            // Covers the backslash and the double quote, which stand for themselves once the
            // leading backslash is gone.
            default:
                literal.push_back(e);
                break;
        }
    }
    // Percent decoding needs the finished literal, since the page sees the argument only after the
    // script engine has read it. It is a single pass: "%2527" gives "%27" and is not decoded again
    // to a quote.
    std::string decoded;
    for (size_t i = 0; i < literal.size(); ++i) {
        // Two characters must follow the percent sign. In "%25" i is 0 and 2 < 3 holds, while a
        // "%" with fewer than two characters after it is copied as it is.
        if (literal[i] == '%' && i + 2 < literal.size()) {
            decoded.push_back(static_cast<char>(std::stoi(literal.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(literal[i]);
        }
    }
    return decoded;
}

TEST(FunctionToolsFormatting, JsBridgeEscapingTable) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The percent sign itself has to be escaped, or an input of "%27" would reach the page as a
    // quote. A quote must come out as "%27" and not "%2527", so percent signs can't be escaped
    // again after quotes are. Tabs and non-ASCII text other than the two separators pass
    // unchanged.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\\b", "a\\\\b"},
        {"\\\"", "\\\\\\\""},  // backslash then quote: two backslashes, then backslash and quote
        {"say \"hi\"", "say \\\"hi\\\""},
        {"l1\nl2", "l1\\nl2"},
        {"cr\r", "cr\\r"},
        {"ff\f", "ff\\f"},
        {"\xE2\x80\xA8", "\\u2028"},
        {"a\xE2\x80\xA9z", "a\\u2029z"},
        {"%", "%25"},
        {"'", "%27"},
        {"100% it's", "100%25 it%27s"},
        {"%27", "%2527"},
        {"tab\there", "tab\there"},
        {"中文 é 😀", "中文 é 😀"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZMFunctionTools::formattedStrToJsBridgeStr(c.input), c.expected) << c.input;
    }
}

TEST(FunctionToolsFormatting, JsBridgeEscapingRoundTripsThroughThePage) {
    // The second text holds a literal "%20" that must not turn into a space, next to a quote,
    // backslashes and both separators. The third puts special characters side by side, where a
    // wrong order of replacements would show.
    const std::vector<std::string> texts = {
        R"({"cmd":5,"responseInfo":{"error_code":0,"message":"it's 100% \"done\"","data":{}}})",
        "C:\\path\\to\\file'%20name\nnext\r\f\xE2\x80\xA8\xE2\x80\xA9 末尾",
        "%%''\\\\\"\"",
    };
    for (const auto& text : texts) {
        EXPECT_EQ(pageDecode(ZMFunctionTools::formattedStrToJsBridgeStr(text)), text);
    }
}

TEST(FunctionToolsFormatting, MediaTimeTable) {
    // Inputs are milliseconds and fractions are cut, not rounded: 61'500 is 61 whole seconds, so
    // "01:01". The hour field appears from 3'600'000 on and does not wrap at 24, as 360'000
    // seconds give "100:00:00".
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "00:00"},
        {999, "00:00"},
        {59'999, "00:59"},
        {60'000, "01:00"},
        {61'500, "01:01"},
        {3'599'999, "59:59"},
        {3'600'000, "01:00:00"},
        {3'661'000, "01:01:01"},
        {360'000'000, "100:00:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(ZMFunctionTools::formattedMediaTime(ms), text) << ms;
}

TEST(FunctionToolsFormatting, StreamTable) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1/v.m3u8", true},
        {"https://host/a.mp4", true},
        {"HTTP://HOST/A", true},
        {"HTTPS://HOST/A", true},
        {"rtmp://live/x", true},
        {"mms://radio", true},
        {"camera rtsp://in the middle", true},
        {"Http://mixed/case", false},
        {"hTTps://mixed", false},
        {"/home/u/Videos/film.mkv", false},
        {"file:///home/u/a.mp4", false},
        {"ftp://host/a", false},
        {"", false},
    };
    for (const auto& [text, stream] : cases)
        EXPECT_EQ(ZMFunctionTools::isStream(text), stream) << text;
}

TEST(FunctionToolsFormatting, UrlBuilderTable) {
    struct Case {
        std::string base;
        json query;
        std::string expected;
    };
    // The rows also fix that a slash stays as it is in a path or value, that true is written as 1,
    // and that an empty or null query leaves no trailing "?".
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/olmcloud/v1/media/video/m3u8Video",
         json{{"kid", "k1"}, {"path", "/Movies/a b.mkv"}},
         "http://127.0.0.1:8080/olmcloud/v1/media/video/m3u8Video?kid=k1&path=/Movies/a%20b.mkv"},
        // The base's own query is kept and the new items follow it.
        {"http://h/p?x=1&y", json{{"z", 2}}, "http://h/p?x=1&y&z=2"},
        {"http://h/p", json::object(), "http://h/p"},
        {"http://h/p?", json::object(), "http://h/p"},
        {"http://h/p", nullptr, "http://h/p"},
        // "+" anywhere arrives as %2B; "%" of the base is encoded again.
        {"http://h/a+b?q=1+1", json{{"v", "a+b"}}, "http://h/a%2Bb?q=1%2B1&v=a%2Bb"},
        {"http://h/100%/x y", json::object(), "http://h/100%25/x%20y"},
        // Values cannot add items, end the query or start a fragment.
        {"http://h/p", json{{"v", "a&b=c#d"}}, "http://h/p?v=a%26b%3Dc%23d"},
        {"http://h/p", json{{"a b", "x"}, {"k&", "y"}}, "http://h/p?a%20b=x&k%26=y"},
        // A missing value is written as "".
        {"http://h/p", json{{"deviceId", nullptr}, {"kid", ""}}, "http://h/p?deviceId=&kid="},
        {"http://h/p", json{{"n", 7}, {"neg", -3}, {"f", 1.5}, {"b", true}},
         "http://h/p?n=7&neg=-3&f=1.5&b=1"},
        {"http://h/p", json{{"name", "照片"}}, "http://h/p?name=%E7%85%A7%E7%89%87"},
        // Members keep their order.
        {"http://h/p", json{{"z", 1}, {"a", 2}}, "http://h/p?z=1&a=2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZMFunctionTools::urlWithbasePath(c.base, c.query), c.expected) << c.base;
    }
}

TEST(FunctionToolsFormatting, FormatWithObjects) {
    EXPECT_EQ(ZMFunctionTools::formatWithObjects("Switched to %@", {"HD"}), "Switched to HD");
    EXPECT_EQ(ZMFunctionTools::formatWithObjects("Transcoding… %@%%", {"45"}), "Transcoding… 45%");
    EXPECT_EQ(ZMFunctionTools::formatWithObjects("%@(%@)", {"song.mp3", "failed"}),
              "song.mp3(failed)");
    // A placeholder without an object left for it becomes empty text.
    EXPECT_EQ(ZMFunctionTools::formatWithObjects("%@ and %@", {"one"}), "one and ");
    // A percent sign that starts neither "%@" nor "%%" is kept, also at the very end.
    EXPECT_EQ(ZMFunctionTools::formatWithObjects("100% sure %", {}), "100% sure %");
    // Inserted text is not scanned again, so a "%@" inside an object survives.
    EXPECT_EQ(ZMFunctionTools::formatWithObjects("Loading %@", {"%@ 50%"}), "Loading %@ 50%");
}

}  // namespace
