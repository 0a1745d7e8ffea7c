/*
 * Feeds text in the quoted key = value; format to StringsFile::parse and checks the entries, the
 * error and its line. A parse result holds entries in file order, and a StringsFile built from it
 * answers lookups by key. After a failure the result still carries the entries completed before
 * the error, except that text which is not UTF-8 yields none.
 */
#include "platform/StringsFile.h"

#include <gtest/gtest.h>

namespace {

TEST(StringsFile, ReadsEntriesCommentsAndEscapes) {
    // Opens with a UTF-8 byte order mark, which must be skipped. Comment marks inside a quoted
    // value are text, and quotes inside a comment are not entries.
    const char* text =
        "\xEF\xBB\xBF/* header comment with \"quotes\" = and ; */\n"
        "\"plain\" = \"Plain text\";\n"
        "// a line comment \"not\" = \"an entry\";\n"
        "\"escaped\" = \"say \\\"hi\\\" \\\\ back\\nnext\\ttab\\'\";\n"
        "  \"spaced\"   /* between */ =\n  \"value\"  ;  // trailing\n"
        "\"slashes\" = \"http://host/*not a comment*/\";\n"
        "\"unicode\" = \"\\U00e9\\u4e2d \\ud83d\\ude00\";\n"
        "\"raw\" = \"中文 é\";\n"
        "\"format\" = \"%@ of %s\";\n"
        "\"empty\" = \"\";\n"
        "\"dup\" = \"first\";\n"
        "\"dup\" = \"second\";\n";
    auto result = StringsFile::parse(text);
    ASSERT_TRUE(result.ok) << result.error << " at line " << result.errorLine;
    StringsFile table(result);
    // Gives an absent key its own text, so it cannot be mistaken for an entry whose value is
    // empty.
    auto text_of = [&](const char* key) {
        const std::string* found = table.find(key);
        return found ? *found : std::string("<missing>");
    };
    EXPECT_EQ(text_of("plain"), "Plain text");
    EXPECT_EQ(text_of("escaped"), "say \"hi\" \\ back\nnext\ttab'");
    EXPECT_EQ(text_of("spaced"), "value");
    EXPECT_EQ(text_of("slashes"), "http://host/*not a comment*/");
    // The last two escapes are a surrogate pair: d83d and de00 join into the single character
    // U+1F600.
    EXPECT_EQ(text_of("unicode"), "é中 😀");
    EXPECT_EQ(text_of("raw"), "中文 é");
    EXPECT_EQ(text_of("format"), "%@ of %s");
    EXPECT_EQ(text_of("empty"), "");
    EXPECT_EQ(text_of("dup"), "second");
    EXPECT_EQ(text_of("not"), "<missing>");
    // Nine distinct keys but ten entries: parse keeps both lines for dup, and the lookup settles
    // on the later one.
    EXPECT_EQ(result.entries.size(), 10u);
}

TEST(StringsFile, ReportsErrorsWithTheirLine) {
    struct Case {
        const char* text;
        size_t line;
        size_t entriesBefore;
    };
    const Case cases[] = {
        {"\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", 3, 1},  // missing ';'
        {"\"a\" = \"1\";\n\"b\" \"2\";", 2, 1},                   // missing '='
        {"\"a\" = \"unterminated;\n", 2, 0},
        {"/* never closed\n\"a\" = \"1\";", 2, 0},
        {"key = \"unquoted key\";", 1, 0},
        {"\"a\" = \"\\u12\";", 1, 0},
        {"\"a\" = \"\\ud83d alone\";", 1, 0},
        {"\"a\" = \"\\u0000\";", 1, 0},
        {"\"a\" = \"\xC3\x28\";", 0, 0},  // not UTF-8: refused as a whole
    };
    for (const auto& c : cases) {
        auto result = StringsFile::parse(c.text);
        EXPECT_FALSE(result.ok) << c.text;
        // Zero marks a case whose line is not checked.
        if (c.line) {
            EXPECT_EQ(result.errorLine, c.line) << c.text;
        }
        EXPECT_EQ(result.entries.size(), c.entriesBefore) << c.text;
    }
}

TEST(StringsFile, EmptyAndMissingFiles) {
    EXPECT_TRUE(StringsFile::parse("").ok);
    EXPECT_TRUE(StringsFile::parse("  /* only a comment */ // and another\n").ok);
    // A file that cannot be loaded gives a usable empty table: ok is false and lookups return
    // null.
    StringsFile missing = StringsFile::load("/nonexistent/Localizable.strings");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.find("anything"), nullptr);
}

}  // namespace
