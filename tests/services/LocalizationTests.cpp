/*
 * Checks how the interface language is chosen and how a text is looked up in that language's
 * Localizable.strings. The first tests build small tables in a sandbox, point
 * ORVALLE_RESOURCES_DIR at them and steer the choice through locale variables or a stored
 * preference. Later ones parse the program's own Base and zh-Hans tables and compare them with
 * each other and with the keys used in the source. Environment and stored defaults are shared by
 * the whole process, so a test sets or clears what it depends on before looking anything up.
 */
#include "platform/Languages.h"
#include "platform/Resources.h"
#include "platform/StringsFile.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// These four variables can each decide the language, so one left over from the user's session or
// an earlier case could override the one under test.
void clearLocaleEnvironment() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
}

// A resources folder of our own with the localisation folders `names`, each holding a table whose
// "which" text names the folder.
std::string makeLocales(const std::vector<std::string>& names) {
    std::string root = testing_support::sandboxRoot() + "/resources";
    for (const auto& name : names) {
        std::string folder = root + "/locale/" + name + ".lproj";
        fs::create_directories(folder);
        testing_support::writeFile(folder + "/Localizable.strings", "\"which\" = \"" + name +
                                                                        "\";\n"
                                                                        "\"format\" = \"%s of " +
                                                                        name + "\";\n");
    }
    // setenv copies the text, so root may go out of scope. Folders from an earlier call are not
    // removed: calling again with other names adds tables beside the old ones.
    setenv("ORVALLE_RESOURCES_DIR", root.c_str(), 1);
    return root;
}

TEST(Localization, FolderChoiceDropsTrailingParts) {
    std::string root = makeLocales({"Base", "pt", "zh-Hans", "en_GB"});
    ZMFunctionTools tools;
    // Parts are cut from the end at - or _ until a folder matches: zh-Hans-CN finds zh-Hans, but
    // zh-Hant-TW goes through zh-Hant and zh and finds nothing. Separators are not interchangeable
    // in a match, so en-GB misses en_GB. The ../locale/pt row would reach a real folder if the tag
    // were simply joined to the path, so it has to be refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pt", "pt"},
        {"pt-BR", "pt"},
        {"pt_BR", "pt"},
        {"zh-Hans", "zh-Hans"},
        {"zh-Hans-CN", "zh-Hans"},
        {"zh-Hant-TW", ""},
        {"en_GB", "en_GB"},
        {"en-GB", ""},
        {"de", ""},
        {"de-DE-1996", ""},
        {"", ""},
        {"../locale/pt", ""},
    };
    for (const auto& [tag, folder] : cases) {
        auto found = tools.findLanguageBundleFilePathWithLanguageFlag(tag);
        if (folder.empty()) {
            // No result is expected even though a Base folder exists: falling back to Base is not
            // part of this search.
            EXPECT_FALSE(found) << tag << " gave " << found.value_or("");
        } else {
            EXPECT_EQ(found.value_or(""), root + "/locale/" + folder + ".lproj") << tag;
        }
    }
}

TEST(Localization, LinuxLocaleNamesPickTheTable) {
    makeLocales({"Base", "pt", "zh-Hans"});
    struct Case {
        std::map<std::string, std::string> environment;
        std::string language;
        std::string table;
    };
    // LANGUAGE outranks LC_ALL, then come LC_MESSAGES and LANG. Encoding and @ suffixes are cut,
    // and Chinese regions gain a script: CN and SG give Hans, TW gives Hant. C or an empty
    // environment means en. The table column shows the later step, where a language without its
    // own folder ends at Base.
    const std::vector<Case> cases = {
        {{{"LANG", "zh_CN.UTF-8"}}, "zh-Hans-CN", "zh-Hans"},
        {{{"LANG", "zh_SG"}}, "zh-Hans-SG", "zh-Hans"},
        {{{"LANG", "zh_TW.UTF-8"}}, "zh-Hant-TW", "Base"},  // no Traditional Chinese table
        {{{"LANG", "pt_BR.UTF-8"}}, "pt-BR", "pt"},
        {{{"LANG", "en_GB.UTF-8"}}, "en-GB", "Base"},
        {{{"LANG", "de_DE@euro"}}, "de-DE", "Base"},
        {{{"LANG", "C.UTF-8"}}, "en", "Base"},
        {{}, "en", "Base"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, "zh-Hans-CN", "zh-Hans"},
        {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LC_ALL", "pt_PT"}}, "pt-PT", "pt"},
        {{{"LC_ALL", "en_US"}, {"LANGUAGE", "zh_CN:pt"}}, "zh-Hans-CN", "zh-Hans"},
        {{{"LANG", "zh_CN"}, {"LANGUAGE", "de:zh_CN"}}, "de", "Base"},  // only the first counts
        {{{"LANG", "zh_CN"}, {"LC_ALL", "C"}}, "en", "Base"},
    };
    for (const auto& c : cases) {
        // Without this, an LC_ALL from one row would outrank the LANG of the next.
        clearLocaleEnvironment();
        for (const auto& [name, value] : c.environment) setenv(name.c_str(), value.c_str(), 1);
        // The map is sorted by variable name, so the label is the value of the first name in that
        // order. An empty map has no first element to read, hence the separate text.
        std::string label = c.environment.empty() ? "(nothing set)" : c.environment.begin()->second;
        EXPECT_EQ(ZMFunctionTools::currentLanguage(), c.language) << label;
        EXPECT_EQ(ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("which"),
                  c.table)
            << label;
    }

    // With a Traditional Chinese table present, Taiwan and Hong Kong use it.
    makeLocales({"zh-Hant"});
    // zh_TW gave Base above and must now find the new folder, so an earlier miss may not be
    // remembered. The other tables are still in place.
    for (const char* locale : {"zh_TW.UTF-8", "zh_HK"}) {
        clearLocaleEnvironment();
        setenv("LANG", locale, 1);
        EXPECT_EQ(ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("which"),
                  "zh-Hant")
            << locale;
    }
    clearLocaleEnvironment();
}

TEST(Localization, StoredPreferredLanguagesWin) {
    makeLocales({"Base", "pt", "zh-Hans"});
    clearLocaleEnvironment();
    setenv("LANG", "zh_CN.UTF-8", 1);
    // The environment says Chinese, so a Portuguese answer can only come from the stored list,
    // whose first entry decides.
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   ZMFunctionTools::json::array({"pt-BR", "en"}));
    EXPECT_EQ(ZMFunctionTools::currentLanguage(), "pt-BR");
    // Type 3 gives the language without script or region: pt from pt-BR here, zh from zh-Hans-CN
    // below.
    EXPECT_EQ(ZMFunctionTools::appInfoWithType(3), "pt");
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("which"), "pt");
    // Once the stored list is gone, the next call has to follow LANG again.
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
    EXPECT_EQ(ZMFunctionTools::currentLanguage(), "zh-Hans-CN");
    EXPECT_EQ(ZMFunctionTools::appInfoWithType(3), "zh");
}

TEST(Localization, MissingKeysAndPlaceholders) {
    makeLocales({"Base", "zh-Hans"});
    clearLocaleEnvironment();
    setenv("LANG", "zh_CN.UTF-8", 1);
    ZMFunctionTools tools;
    // The table holds %s of zh-Hans; the lookup hands it out with %s turned into %@.
    EXPECT_EQ(tools.localizedStringFromKeyString("format"), "%@ of zh-Hans");
    EXPECT_EQ(tools.localizedStringFromKeyString("no_such_key"), "no_such_key");
    // A missing key comes back as its own text, and that text goes through the same %s
    // replacement.
    EXPECT_EQ(tools.localizedStringFromKeyString("%s key"), "%@ key");
    EXPECT_EQ(tools.localizedStringFromKeyString(""), "");
}

TEST(Localization, NoTablesAtAllYieldTheKey) {
    setenv("ORVALLE_RESOURCES_DIR", (testing_support::sandboxRoot() + "/no-resources").c_str(), 1);
    ZMFunctionTools tools;
    EXPECT_EQ(tools.localizedStringFromKeyString("unknow_error"), "unknow_error");
    // With no table to translate it, the key chosen for the code becomes visible.
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10001), "network_timeout");
}

// --- The program's own tables -----------------------------------------------------------------

std::map<std::string, std::string> programTable(const std::string& folder) {
    std::string path = std::string(ORVALLE_SOURCE_RESOURCES_DIR) + "/locale/" + folder +
                       ".lproj/Localizable.strings";
    // EXPECT is used because ASSERT returns without a value, which a function returning a map does
    // not allow.
    auto parsed = StringsFile::parse(testing_support::readFile(path));
    EXPECT_TRUE(parsed.ok) << path << ": " << parsed.error << " at line " << parsed.errorLine;
    std::map<std::string, std::string> table;
    for (const auto& [key, text] : parsed.entries) {
        // emplace leaves an existing key untouched and reports false, so a doubled key fails here
        // and the first text stays in the table.
        EXPECT_TRUE(table.emplace(key, text).second) << "key twice in " << folder << ": " << key;
    }
    return table;
}

// Counts %@ and passes over %%, so "100%% of %@" gives 1.
size_t placeholderCount(const std::string& text) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == '@') ++count;
        EXPECT_TRUE(text[i + 1] == '@' || text[i + 1] == '%')
            << "only %@ and %% may appear in a text: " << text;
        // Steps over the second character of the pair. Otherwise "%%@" would be read again from
        // its second percent sign and counted as a placeholder.
        ++i;
    }
    return count;
}

TEST(Localization, ProgramTablesHoldTheSameKeysAndPlaceholders) {
    auto base = programTable("Base");
    auto chinese = programTable("zh-Hans");
    ASSERT_FALSE(base.empty());
    std::set<std::string> baseKeys, chineseKeys;
    for (const auto& [key, text] : base) baseKeys.insert(key);
    for (const auto& [key, text] : chinese) chineseKeys.insert(key);
    // Both directions are needed: each loop finds only the keys that the other table lacks.
    for (const auto& key : baseKeys) EXPECT_TRUE(chineseKeys.count(key)) << "zh-Hans lacks " << key;
    for (const auto& key : chineseKeys) EXPECT_TRUE(baseKeys.count(key)) << "Base lacks " << key;
    for (const auto& [key, text] : base) {
        // Missing keys were reported above; going on would make chinese[key] insert an empty text
        // and fail a second time.
        if (!chinese.count(key)) continue;
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_FALSE(chinese[key].empty()) << key;
        EXPECT_EQ(placeholderCount(text), placeholderCount(chinese[key])) << key;
    }
}

// Every key that the program's code looks up is in both tables.
TEST(Localization, EveryKeyUsedInCodeIsInBothTables) {
    auto base = programTable("Base");
    auto chinese = programTable("zh-Hans");
    fs::path sourceRoot = fs::path(ORVALLE_SOURCE_RESOURCES_DIR).parent_path();
    // Only keys written as a literal in the call are found, not those passed in a variable. \s*
    // also matches line breaks, so wrapped calls count. The re delimiter is needed because the
    // pattern itself contains )" and would end a plain raw string early.
    const std::regex lookup(R"re(localizedStringFromKeyString\(\s*"([^"]*)"\s*\))re");
    std::set<std::string> used;
    for (const char* folder :
         {"platform", "services", "web_desktop", "shell", "transfers", "media"}) {
        std::error_code ec;
        if (!fs::is_directory(sourceRoot / folder, ec)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(sourceRoot / folder, ec)) {
            auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            std::string text = testing_support::readFile(entry.path().string());
            // The iterator keeps positions inside text, so text has to outlive the loop. Group 1
            // is the key without its quotes.
            for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
                used.insert((*it)[1].str());
            }
        }
    }
    for (const auto& key : used) {
        EXPECT_TRUE(base.count(key)) << "Base lacks " << key;
        EXPECT_TRUE(chinese.count(key)) << "zh-Hans lacks " << key;
    }
}

TEST(Localization, ErrorTextsOfResultCodes) {
    // With the override gone, the lookup has to reach the program's own tables, which the expected
    // texts are read from.
    unsetenv("ORVALLE_RESOURCES_DIR");
    clearLocaleEnvironment();
    setenv("LANG", "en_US.UTF-8", 1);
    auto base = programTable("Base");
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10001), base["network_timeout"]);
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10002), base["network_error"]);
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10004), base["unknow_error"]);
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10005), base["reply_too_large"]);
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-50001), base["unknow_error"]);
    // An empty text is still a result, unlike the codes below, which yield no value at all.
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-40001), "");
    // -10003 and -40002 lie right beside codes that have a text, so a check by range instead of by
    // exact code would fail here.
    for (int64_t code : {0LL, 28009LL, -10003LL, -40002LL, -99999LL, 200LL}) {
        EXPECT_FALSE(ZMFunctionTools::errMsgFromMyRequestErrorCode(code)) << code;
    }

    // Only LANG changes, and the same codes must give Chinese texts at the next call.
    setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10002),
              programTable("zh-Hans")["network_error"]);
    EXPECT_EQ(ZMFunctionTools::errMsgFromMyRequestErrorCode(-10005),
              programTable("zh-Hans")["reply_too_large"]);
    EXPECT_EQ(
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("changed_to_someone"),
        "已切换至%@");
}

}  // namespace
