#include "platform/PathComponent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathComponent, ReducesToOneHarmlessName) {
    struct Row {
        std::string name, expected;
    } rows[] = {
        {"D1", "D1"},   {"../x", ".._x"}, {"a/b", "a_b"}, {"/", "_"},
        {"..", "_"},    {".", "_"},       {"", "_"},      {std::string("a\0b", 3), "a_b"},
        {"...", "..."}, {"名前", "名前"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(path_component::safe(row.name), row.expected) << row.name;
    }
    EXPECT_EQ(path_component::safe("", "none"), "none");
}

TEST(PathComponent, LongNamesAreCutAtACharacterBoundary) {
    std::string ascii(300, 'a');
    EXPECT_EQ(path_component::safe(ascii), std::string(255, 'a'));
    // 254 ASCII bytes then a three-byte character: the character would end past byte 255.
    std::string mixed = std::string(254, 'a') + "名" + "b";
    EXPECT_EQ(path_component::safe(mixed), std::string(254, 'a'));
}

}  // namespace
