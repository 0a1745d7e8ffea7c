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

// The last component as every caller reads it: the root is "/" where a name is shown or reduced
// later, nothing where only its extension is asked for.
TEST(PathComponent, LastComponentTable) {
    using path_component::Root;
    struct Row {
        std::string path, slash, nothing;
    } rows[] = {
        {"/a/b", "b", "b"}, {"/a/b/", "b", "b"},   {"/a/b//", "b", "b"},
        {"b", "b", "b"},    {"b/", "b", "b"},      {"/b", "b", "b"},
        {"/", "/", ""},     {"//", "/", ""},       {"", "", ""},
        {"a//b", "b", "b"}, {"/a/.x", ".x", ".x"}, {"/图/名.txt", "名.txt", "名.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(path_component::last(row.path), row.slash);
        EXPECT_EQ(path_component::last(row.path, Root::Slash), row.slash);
        EXPECT_EQ(path_component::last(row.path, Root::Nothing), row.nothing);
    }
}

// A part file is a name with the suffix after it: the suffix alone names none.
TEST(PathComponent, SuffixAfterAStem) {
    struct Row {
        std::string name;
        bool matches;
    } rows[] = {
        {"a.part", true}, {".part", false}, {"x.part.part", true}, {"a.par", false},
        {"", false},      {"part", false},  {"a.PART", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(path_component::hasSuffixAfterStem(row.name, ".part"), row.matches) << row.name;
    }
}

}  // namespace
