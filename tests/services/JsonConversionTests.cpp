/*
 * Checks how ZMSDKTools turns JSON values into bytes or text and back. The writing tests compare
 * exact bytes, the reading tests compare the compact form of the parsed result, and a refusal
 * shows as an empty optional. jsonDataToDictionary repairs broken UTF-8 and accepts objects alone,
 * while jsonToDictionary also takes arrays. Nesting is held to bounded_json::kMaxDepth in both
 * directions. The last test chains the two directions: what parses is written again, and no
 * exception may leave the calls.
 */
#include "platform/BoundedJson.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using json = ZMSDKTools::json;
using Bytes = ZMSDKTools::Bytes;

// An empty optional becomes "<nothing>", so a failed conversion shows as a text mismatch instead
// of dereferencing a missing value.
std::string str(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<nothing>");
}

TEST(JsonConversion, CompactSerialisationGoldenBytes) {
    // zeta is inserted before alpha and must stay first: keys keep their insertion order and are
    // not sorted. The slash is written as \/, while non-ASCII letters stay as raw UTF-8.
    json object = json::object();
    object["zeta"] = 1;
    object["alpha"] = "a/b";
    object["name"] = "名字 é";
    object["list"] = json::array({1, 2.5, true, nullptr});
    object["nested"] = {{"q", "line\nbreak \"quoted\" tab\t"}};
    const std::string expected =
        "{\"zeta\":1,\"alpha\":\"a\\/b\",\"name\":\"名字 é\",\"list\":[1,2.5,true,null],"
        "\"nested\":{\"q\":\"line\\nbreak \\\"quoted\\\" tab\\t\"}}";
    EXPECT_EQ(str(ZMSDKTools::jsonOjbectToData(object)), expected);
    EXPECT_EQ(ZMSDKTools::dicToJsonString(object).value_or(""), expected);
    // Serialising twice gives the same bytes (a body and its signature must agree).
    EXPECT_EQ(ZMSDKTools::dicToJsonString(object), ZMSDKTools::dicToJsonString(object));
}

// The accepted top level differs by method: an array passes jsonOjbectToData but not
// dicToJsonString, and a bare number is refused even by jsonOjbectToData.
TEST(JsonConversion, WhatEachConversionAccepts) {
    json array = json::array({"x/y"});
    json number = 5;
    EXPECT_EQ(str(ZMSDKTools::jsonOjbectToData(array)), "[\"x\\/y\"]");
    EXPECT_FALSE(ZMSDKTools::jsonOjbectToData(number));
    EXPECT_FALSE(ZMSDKTools::dicToJsonString(array));  // dictionaries only
    EXPECT_FALSE(ZMSDKTools::dicToJsonString(json("text")));

    // Broken UTF-8 or a non-finite number cannot be expressed as JSON.
    json broken = {{"k", std::string("a\xFF")}};
    EXPECT_FALSE(ZMSDKTools::dicToJsonString(broken));
    json nan = {{"k", std::nan("")}};
    EXPECT_FALSE(ZMSDKTools::jsonOjbectToData(nan));

    EXPECT_EQ(str(ZMSDKTools::objectToJsonData(json("plain text"))), "plain text");
    EXPECT_EQ(ZMSDKTools::objectTojsonString(Bytes{'o', 'k'}).value_or(""), "ok");
    // 0xC3 opens a two-byte sequence that has no second byte here. This conversion refuses it,
    // whereas jsonDataToDictionary would drop such a byte and carry on.
    EXPECT_FALSE(ZMSDKTools::objectTojsonString(Bytes{0xC3}));
    EXPECT_EQ(ZMSDKTools::objectTojsonString(json{{"a", 1}}).value_or(""), "{\"a\":1}");
}

TEST(JsonConversion, DictionaryFromBytesWithRepair) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> expected;  // compact form of the result
    };
    // Repair drops only the bytes that break UTF-8. In truncatedLead the 0xC3 goes but the quote
    // after it must survive, or the string would never close. Repair does not relax the other
    // rules: arrayWithBadByte becomes [""], still an array, and notJsonAfterRepair becomes {"a":
    // with no value.
    const Case cases[] = {
        {"object", R"({"a":1,"b":"x"})", R"({"a":1,"b":"x"})"},
        {"strayFF", "{\"a\":\"x\xFFy\"}", R"({"a":"xy"})"},
        {"truncatedLead", "{\"a\":\"x\xC3\"}", R"({"a":"x"})"},
        {"loneContinuation", "{\"a\":\"\x80\x80z\"}", R"({"a":"z"})"},
        {"validMultibyte", "{\"a\":\"\xE5\x90\x8D\"}", "{\"a\":\"名\"}"},
        {"array", "[1,2]", std::nullopt},
        {"arrayWithBadByte", "[\"\xFF\"]", std::nullopt},
        {"notJson", "hello", std::nullopt},
        {"notJsonAfterRepair", "{\"a\":\xFF", std::nullopt},
        {"empty", "", std::nullopt},
        {"scalar", "42", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = ZMSDKTools::jsonDataToDictionary(Bytes(c.input.begin(), c.input.end()));
        if (!c.expected) {
            EXPECT_FALSE(result);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->dump(), *c.expected);
        }
    }
}

// Nesting the program cannot walk is refused on the way in (as text that is not JSON) and on the
// way out (as a value that cannot be written), without walking it recursively.
TEST(JsonConversion, NestingDeeperThanTheLimitIsRefused) {
    // The outer object is of an accepted kind, so the depth of its data value is the reason for
    // refusal.
    const std::string reply = R"({"code":1,"data":)" + testing_support::nestedArrays(30000) + "}";
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary(reply));
    EXPECT_FALSE(ZMSDKTools::jsonToDictionary(reply));
    EXPECT_TRUE(
        ZMSDKTools::jsonToDictionary(testing_support::nestedArrays(bounded_json::kMaxDepth)));

    // Values built in memory: at the limit, one level past it and far past it.
    const std::pair<size_t, bool> cases[] = {
        {bounded_json::kMaxDepth, true}, {bounded_json::kMaxDepth + 1, false}, {100000, false}};
    for (const auto& [depth, writable] : cases) {
        // The first array is level one, so the loop adds depth - 1 more; a depth of 3 means two
        // turns.
        json value = json::array();
        for (size_t i = 1; i < depth; ++i) {
            json outer = json::array();
            // Moving keeps each turn cheap; a copy would walk all the levels built so far.
            outer.push_back(std::move(value));
            value = std::move(outer);
        }
        EXPECT_EQ(ZMSDKTools::jsonOjbectToData(value).has_value(), writable) << depth;
        json wrapped = json::object();
        // This moves the tree out of value, so the direct check has to come first. The added
        // object puts even the kMaxDepth case one level over, which is why no row is writable
        // here.
        wrapped["k"] = std::move(value);  // one level more
        EXPECT_FALSE(ZMSDKTools::dicToJsonString(wrapped)) << depth;
    }
}

TEST(JsonConversion, JsonToDictionaryTakesObjectsAndArraysOnly) {
    EXPECT_TRUE(ZMSDKTools::jsonToDictionary(R"({"a":1})")->is_object());
    EXPECT_TRUE(ZMSDKTools::jsonToDictionary("[1]")->is_array());
    EXPECT_FALSE(ZMSDKTools::jsonToDictionary("1"));
    EXPECT_FALSE(ZMSDKTools::jsonToDictionary("{"));
    EXPECT_FALSE(ZMSDKTools::jsonToDictionary(""));
}

TEST(JsonConversion, NoExceptionForAnyInput) {
    // A deterministic sweep of awkward byte strings through every parsing entry point.
    std::vector<std::string> inputs = {"{",
                                       "}",
                                       "[[[[",
                                       "{\"a\":}",
                                       "\x00\x01",
                                       "{\"\xC0\xAF\":1}",
                                       "{\"a\":1e999}",
                                       "{\"a\":\"\\ud800\"}",
                                       "nul",
                                       "\"s\""};
    // The fixed seed gives the same strings on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < 500; ++i) {
        std::string s;
        int len = static_cast<int>(seed % 24);
        for (int k = 0; k < len; ++k) {
            // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
            seed = seed * 1103515245u + 12345u;
            static const char alphabet[] = "{}[]\":,0123456789.eE-+tfnul\\ a\xFF\xC3\x80";
            // The low bits of such a generator repeat after short cycles, so the index comes from
            // the upper half. The - 1 leaves out the terminating zero of the array.
            s.push_back(alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
        }
        inputs.push_back(s);
    }
    for (const auto& input : inputs) {
        // Results are not compared, since either outcome is fine as long as nothing throws. The
        // final call puts the raw input in a string value, so broken UTF-8 also reaches the writer
        // without passing a parser first.
        EXPECT_NO_THROW({
            auto d = ZMSDKTools::jsonDataToDictionary(input);
            auto j = ZMSDKTools::jsonToDictionary(input);
            if (d) (void)ZMSDKTools::dicToJsonString(*d);
            if (j) (void)ZMSDKTools::jsonOjbectToData(*j);
            (void)ZMSDKTools::dicToJsonString(json{{"k", input}});
        });
    }
}

}  // namespace
