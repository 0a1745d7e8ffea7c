// JSON from outside is refused when it nests deeper than the program can walk, before a value is
// built; text at the limit and brackets inside strings are not mistaken for nesting.
#include "platform/BoundedJson.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bounded_json::kMaxDepth;
using testing_support::nestedArrays;

TEST(BoundedJson, NestingDepthCountsOnlyBracketsOutsideStrings) {
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        bool deeper;
    };
    const Case cases[] = {
        {"flat object", R"({"a":1,"b":[1,2]})", 2, false},
        {"one level too many", R"({"a":[[1]]})", 2, true},
        {"siblings do not add up", "[[],[],{},[]]", 2, false},
        {"brackets in a string", R"({"s":"[[[[{{{{"})", 1, false},
        {"escaped quote keeps the string open", R"(["\"[[[["])", 1, false},
        {"escaped backslash ends before the quote", R"(["\\",[[1]]])", 2, true},
        {"stray closers never go below zero", "]]]][[", 1, true},
        {"not JSON, shallow", "hello", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bounded_json::nestsDeeperThan(c.text, c.limit), c.deeper) << c.name;
    }
}

TEST(BoundedJson, ParseRefusesTextDeeperThanTheLimit) {
    auto atLimit = bounded_json::parse(nestedArrays(kMaxDepth));
    ASSERT_FALSE(atLimit.is_discarded());
    EXPECT_TRUE(atLimit.is_array());

    EXPECT_TRUE(bounded_json::parse(nestedArrays(kMaxDepth + 1)).is_discarded());
    // The reply that used to exhaust the stack: about 60 KB of brackets under a code member.
    const std::string reply = R"({"code":1,"data":)" + nestedArrays(30000) + "}";
    EXPECT_TRUE(bounded_json::parse(reply).is_discarded());
    EXPECT_TRUE(bounded_json::parse<nlohmann::json>(reply).is_discarded());

    // Ordinary text parses as before; broken text is still refused.
    EXPECT_EQ(bounded_json::parse(R"({"a":"[\"]"})")["a"], "[\"]");
    EXPECT_TRUE(bounded_json::parse("{\"a\":").is_discarded());
}

}  // namespace
