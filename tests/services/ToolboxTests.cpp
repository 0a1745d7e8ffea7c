/*
 * Checks the static helpers for hashing, identifiers, URL encoding, folders, sizes and the
 * environment value. Text helpers are compared with fixed results. The folder and size tests work
 * on real files below the sandbox root, where asking for a path also creates the folder. The
 * environment value lives on in the process after its test.
 */
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

namespace {

TEST(Toolbox, Md5) {
    // No value gives an empty result, while an empty string is hashed like any other input.
    EXPECT_EQ(ZMSDKTools::md5ForString(std::nullopt), "");
    EXPECT_EQ(ZMSDKTools::md5ForString(std::string()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ZMSDKTools::md5ForString(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ZMSDKTools::md5ForString(std::string("/home/u/Downloads/名")),
              ZMSDKTools::md5ForString(std::string("/home/u/Downloads/名")));
}

TEST(Toolbox, UuidForm) {
    // The fixed 4 marks a random UUID, and the digit that opens the fourth group may only be 8, 9,
    // A or B. Letters are upper case.
    std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string id = ZMSDKTools::uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Toolbox, UrlEncode) {
    struct Case {
        std::string input, expected;
    };
    // Meant for a whole address or query, so "&", "=" and "?" stay. "+" is encoded because it can
    // be read as a space, and "名" becomes its three UTF-8 bytes.
    const Case cases[] = {
        {"a+b", "a%2Bb"},
        {"a b", "a%20b"},
        {"k=v&x=y", "k=v&x=y"},
        {"/path?q:@!$'()*,;~._-", "/path?q:@!$'()*,;~._-"},
        {"名", "%E5%90%8D"},
        {"100%", "100%25"},
        {"#[]{}\"<>|\\^`", "%23%5B%5D%7B%7D%22%3C%3E%7C%5C%5E%60"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ZMSDKTools::urlEncode(c.input), c.expected) << c.input;
}

// Values put into a query: URL-safe tokens as they are, every character that could end or split
// an item (or be read as a space) encoded.
TEST(Toolbox, UrlEncodeQueryValue) {
    struct Case {
        std::string input, expected;
    };
    // Unlike urlEncode this encodes "&" and "=" too, so "tok&deviceId=other" stays one value. A
    // line break becomes %0D%0A.
    const Case cases[] = {
        {"eyJhbGciOi.J9-abc_XYZ~019", "eyJhbGciOi.J9-abc_XYZ~019"},
        {"a/b:c@d?e!$'()*,;", "a/b:c@d?e!$'()*,;"},
        {"tok&deviceId=other", "tok%26deviceId%3Dother"},
        {"a+b c", "a%2Bb%20c"},
        {"x#frag", "x%23frag"},
        {"100%", "100%25"},
        {"line\r\nX-Evil: 1", "line%0D%0AX-Evil:%201"},
        {"名", "%E5%90%8D"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZMSDKTools::urlEncodeQueryValue(c.input), c.expected) << c.input;
    }
}

TEST(Toolbox, FoldersAreCreatedOnDemand) {
    const std::string& root = testing_support::sandboxRoot();
    EXPECT_EQ(ZMSDKTools::ourAppDataArea(), root + "/data/Orvalle");
    EXPECT_EQ(ZMSDKTools::appLogPath(), root + "/data/Orvalle/AppLog");
    EXPECT_EQ(ZMSDKTools::ppcLogPath(), root + "/data/Orvalle/PpcLog");
    EXPECT_EQ(ZMSDKTools::tutkLogPath(), root + "/data/Orvalle/TutkLog");
    EXPECT_EQ(ZMSDKTools::smallImageCacheFolderPath(),
              root + "/cache/zembraCloud.logCache/zembra.small.image");
    EXPECT_EQ(ZMSDKTools::documentFileCacheFolderPath(),
              root + "/cache/zembraCloud.logCache/zembra.origin.document");
    // Nothing but the call for its path above has to create this folder.
    EXPECT_TRUE(std::filesystem::is_directory(root + "/data/Orvalle/TutkLog"));

    // The folder must come back after being deleted while the program runs. It is empty then,
    // because its subfolders are made only when their own paths are asked for.
    std::filesystem::remove_all(ZMSDKTools::ourAppCacheArea());
    std::string cache = ZMSDKTools::ourAppCacheArea();
    EXPECT_TRUE(std::filesystem::is_directory(cache));
    EXPECT_TRUE(std::filesystem::is_empty(cache));
}

TEST(Toolbox, Sizes) {
    std::string folder = testing_support::sandboxRoot() + "/sizes";
    // A missing folder or file has size 0 and is not an error.
    EXPECT_EQ(ZMSDKTools::folderSizeAtPath(folder), 0);
    EXPECT_EQ(ZMSDKTools::fileSizeAtPath(folder + "/none"), 0);
    std::filesystem::create_directories(folder + "/sub");
    testing_support::writeFile(folder + "/a", std::string(100, 'x'));
    testing_support::writeFile(folder + "/sub/b", std::string(23, 'y'));
    EXPECT_EQ(ZMSDKTools::fileSizeAtPath(folder + "/a"), 100);
    // The size of a directory entry depends on the file system, so it is read here and not written
    // as a number. The total includes the entry of the subfolder but not that of the folder
    // itself.
    int64_t subEntry = ZMSDKTools::fileSizeAtPath(folder + "/sub");
    EXPECT_EQ(ZMSDKTools::folderSizeAtPath(folder), 100 + 23 + subEntry);
    EXPECT_GT(ZMSDKTools::freeDiskSpaceInBytes(), 0);
}

TEST(Toolbox, EnvironmentValue) {
    // Holds only as long as nothing in this process has set the value before.
    EXPECT_EQ(ZMSDKTools::getEnvironment(), 0);
    ZMSDKTools::setEnvironment(4);
    EXPECT_EQ(ZMSDKTools::getEnvironment(), 4);
}

}  // namespace
