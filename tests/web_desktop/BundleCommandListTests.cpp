// The web bundle against the program: the desktop page's command console offers exactly the
// commands the desktop page's interface object serves, by the named numbers the pages share, and
// the pages' text tables have the same keys in every language.
#include "tests/web_desktop/BundleModules.h"
#include "web_desktop/MainJsCommandTable.h"
#include "web_desktop/MainJsInterface.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>

namespace {

using bundle_test::bundleFile;
using bundle_test::namedNumbers;

// The keys of a text table ("key": or key: at the start of a line).
std::set<std::string> textKeys(const std::string& table) {
    std::set<std::string> keys;
    static const std::regex key(R"re(^\s*(?:"([^"]+)"|([A-Za-z_]\w*))\s*:)re",
                                std::regex::ECMAScript | std::regex::multiline);
    for (std::sregex_iterator it(table.begin(), table.end(), key), last; it != last; ++it) {
        keys.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    return keys;
}

using Command = std::pair<int64_t, int64_t>;  // ("webType", "cmd")

TEST(BundleCommandList, TheConsoleOffersExactlyTheCommandsTheDesktopObjectServes) {
    const std::string commands = bundleFile("lib/commands.js");
    const std::string console = bundleFile("pages/desktop-commands.js");
    ASSERT_FALSE(commands.empty());
    ASSERT_FALSE(console.empty());
    const auto main = namedNumbers(commands, "MainCmd");
    const auto disk = namedNumbers(commands, "CloudDiskCmd");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(disk.empty());

    // Every command the console lists, by the name it uses.
    std::set<Command> offered;
    static const std::regex entry(R"(\bc\((M|Disk)\.([A-Z][A-Z0-9_]*))");
    for (std::sregex_iterator it(console.begin(), console.end(), entry), last; it != last; ++it) {
        const bool isDisk = (*it)[1].str() == "Disk";
        const auto& names = isDisk ? disk : main;
        const auto found = names.find((*it)[2].str());
        ASSERT_NE(found, names.end()) << "the console names an unknown command " << it->str();
        EXPECT_TRUE(offered.insert({isDisk ? 0 : 1, found->second}).second)
            << "listed twice: " << it->str();
    }

    // What the program serves: the table's rows that are in use, the language, the page log and
    // our own commands outside it, and the cloud-disk commands of page type 0.
    std::set<Command> served;
    for (int64_t cmd = 0; cmd <= MainJsCommandTable::kLastCommand; ++cmd) {
        if (MainJsCommandTable::row(cmd).kind != MainJsCommand::Kind::Unused)
            served.insert({1, cmd});
    }
    ASSERT_TRUE(MainJsInterface::desktopTraits().servesLanguage);
    served.insert({1, 1000});
    served.insert({1, 3000});
    for (const auto& row : MainJsCommandTable::ownCommands()) served.insert({1, row.cmd});
    for (const auto& row : MainJsCommandTable::cloudDiskCommands()) served.insert({0, row.cmd});

    EXPECT_EQ(offered, served);
    // The named numbers are unique, so a page never sends one command under two names.
    std::set<int64_t> numbers;
    for (const auto& [name, cmd] : main) EXPECT_TRUE(numbers.insert(cmd).second) << name;
}

TEST(BundleCommandList, EveryLanguageHasEveryTextAndEveryConsoleCommandHasAName) {
    const auto english = textKeys(bundleFile("lib/texts/en.js"));
    const auto chinese = textKeys(bundleFile("lib/texts/zh-Hans.js"));
    ASSERT_GT(english.size(), 50u);
    EXPECT_EQ(english, chinese);
    for (const auto& [name, cmd] : namedNumbers(bundleFile("lib/commands.js"), "MainCmd")) {
        EXPECT_EQ(english.count("cmd." + std::to_string(cmd)), 1u) << name;
    }
}

}  // namespace
