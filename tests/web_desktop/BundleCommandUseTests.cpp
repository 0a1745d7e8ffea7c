// Every command a person would use is sent by a page of the bundle where a person looks for it,
// not only by the Developer console: each command table of lib/commands.js against the names
// the page modules use (through their imports, aliases included). The commands that are
// rightly internal are listed with why.
#include "platform/Resources.h"
#include "tests/web_desktop/BundleModules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using bundle_test::bundleFile;
using bundle_test::namedNumbers;

// The tables of lib/commands.js a page sends from.
const std::vector<std::string> kTables = {"MainCmd",   "CloudDiskCmd", "LoginCmd", "PhotoCmd",
                                          "CameraCmd", "FeedbackCmd",  "BindCmd",  "GuideCmd"};

// The modules that only the Developer console uses, and the table itself.
const std::set<std::string> kNotPages = {"pages/console.js", "pages/desktop-commands.js",
                                         "lib/commands.js"};

// One command that no page is expected to send, with the reason. The reason takes no part in any
// check; it is printed in the trace when the entry fails the second test.
struct Internal {
    const char* table;
    const char* name;
    const char* why;
};

// Both tests read this list, in opposite directions: the first excuses these commands from being
// sent by a page, the second fails if a page sends one or if lib/commands.js no longer has it. A
// command that gains a button therefore has to leave the list in the same change.
const std::vector<Internal> kInternal = {
    {"MainCmd", "NOTHING", "a row of the table that does nothing"},
    {"MainCmd", "NOTHING_A", "a row of the table that does nothing"},
    {"MainCmd", "NOTHING_B", "a row of the table that does nothing"},
    {"MainCmd", "IDENTITY", "the page's identity: the program gives it in the page's address"},
    {"MainCmd", "LOG_OUT_ACCOUNT", "a synonym of LOG_OUT, which the account menu sends"},
    {"MainCmd", "LOG_OUT_SWITCH", "a synonym of LOG_OUT, which the account menu sends"},
    {"MainCmd", "LOG_OUT_UNBIND", "a synonym of LOG_OUT, which the account menu sends"},
    {"MainCmd", "CLOSE_VIEWERS", "the transfer module's teardown: the program runs it itself"},
    {"MainCmd", "START_TRANSFERS", "the transfer module's start: the program runs it itself"},
    {"MainCmd", "QUIT", "never answered; the window's own menu and keys quit"},
    {"MainCmd", "RESOLVE_PORT", "port resolution, for pages that reach the device by port"},
    {"MainCmd", "WINDOW_CONTROL", "the window's header bar has those buttons"},
    {"MainCmd", "SEND_SOCKET_MESSAGE", "the camera page talks to the device's socket"},
    {"MainCmd", "PAGE_LOG", "the page's own log lines"},
    {"MainCmd", "SEND_FEEDBACK",
     "the older feedback form: the account menu's dialog sends the full form the window uses"},
    {"PhotoCmd", "SET_PREFERENCE", "the photo viewer keeps no preference"},
    {"PhotoCmd", "RELAY", "the photo viewer reads pictures by their addresses"},
    {"PhotoCmd", "RESOLVE_PORT", "the photo viewer reaches the device through its addresses"},
    {"PhotoCmd", "PAGE_LOG", "the page's own log lines"},
    {"CameraCmd", "SET_PREFERENCE", "the camera page keeps no preference"},
    {"CameraCmd", "RELAY", "the camera page reaches the device through the gateway"},
    {"CameraCmd", "RESOLVE_PORT", "the camera page reaches the device through the gateway"},
    {"CameraCmd", "PAGE_LOG", "the page's own log lines"},
    {"FeedbackCmd", "SET_PREFERENCE", "the feedback page only reads its preferences"},
    {"BindCmd", "SET_PREFERENCE", "the cloud's sign-in page keeps no preference"},
    {"BindCmd", "RELAY", "the cloud's sign-in page calls the cloud by itself"},
};

// The bundle's modules, by their path under rozo/.
std::map<std::string, std::string> pageModules() {
    std::map<std::string, std::string> modules;
    const std::string root = resources::pathFor("webProduct/rozo");
    for (const char* folder : {"pages", "lib"}) {
        std::error_code error;
        // With the error code passed in, a folder that cannot be opened gives an empty range
        // instead of an exception, so a wrong root shows up as too few modules in the caller.
        // Subfolders are not entered.
        for (const auto& entry : std::filesystem::directory_iterator(root + "/" + folder, error)) {
            if (entry.path().extension() != ".js") continue;
            const std::string relative =
                std::string(folder) + "/" + entry.path().filename().string();
            // The key has the form "pages/name.js", the same form kNotPages holds and bundleFile
            // expects after rozo/.
            if (kNotPages.count(relative) == 0) modules[relative] = bundleFile(relative);
        }
    }
    return modules;
}

// The (table, name) pairs a module uses: "Table.NAME" under each name it imports the table as.
std::set<std::pair<std::string, std::string>> usedBy(const std::string& module) {
    std::set<std::pair<std::string, std::string>> used;
    // The braces may span several lines, since [^}] also matches line breaks. The path must be
    // written exactly so and in double quotes; an import spelled another way is not seen, and its
    // commands would be reported as missing.
    static const std::regex import(R"(import\s*\{([^}]*)\}\s*from\s*"/rozo/lib/commands\.js")");
    // "CloudDiskCmd as Disk" gives the groups CloudDiskCmd and Disk; a plain "MainCmd" leaves the
    // second group unmatched.
    static const std::regex binding(R"((\w+)(?:\s+as\s+(\w+))?)");
    for (std::sregex_iterator it(module.begin(), module.end(), import), last; it != last; ++it) {
        // The list needs a variable of its own because the iterators below point into it;
        // iterating over a temporary string would leave them dangling.
        const std::string list = (*it)[1].str();
        for (std::sregex_iterator b(list.begin(), list.end(), binding), end; b != end; ++b) {
            const std::string table = (*b)[1].str();
            const std::string alias = (*b)[2].matched ? (*b)[2].str() : table;
            // The word boundary keeps the alias Disk from matching inside a longer name such as
            // MyDisk. The alias consists of word characters alone, so it needs no escaping in the
            // pattern.
            const std::regex use("\\b" + alias + "\\.([A-Z][A-Z0-9_]*)");
            for (std::sregex_iterator u(module.begin(), module.end(), use), none; u != none; ++u) {
                // The pair holds the exported table name, not the alias, so that it can be
                // compared with kTables and kInternal.
                used.insert({table, (*u)[1].str()});
            }
        }
    }
    return used;
}

TEST(BundleCommandUse, EveryCommandAPersonWouldUseIsSentByAPageBesidesTheConsole) {
    const std::string commands = bundleFile("lib/commands.js");
    // An unreadable file comes back from bundleFile as empty text, not as an error, so this is
    // where a missing bundle is noticed.
    ASSERT_FALSE(commands.empty());
    const auto modules = pageModules();
    // pageModules ignores folder errors; this lower bound stops the test from judging a bundle it
    // did not really find.
    ASSERT_GT(modules.size(), 10u);
    std::set<std::pair<std::string, std::string>> used;
    for (const auto& [path, text] : modules) {
        for (const auto& pair : usedBy(text)) used.insert(pair);
    }
    std::set<std::pair<std::string, std::string>> internal;
    for (const Internal& entry : kInternal) internal.insert({entry.table, entry.name});

    std::string missing;
    for (const std::string& table : kTables) {
        const auto names = namedNumbers(commands, table);
        // namedNumbers returns an empty map for a table it cannot find. Without this check a
        // renamed table would pass with none of its commands examined.
        ASSERT_FALSE(names.empty()) << table;
        for (const auto& [name, cmd] : names) {
            if (used.count({table, name}) || internal.count({table, name})) continue;
            // Names are gathered rather than failed one by one, so a single run reports the whole
            // set.
            missing += " " + table + "." + name + " (" + std::to_string(cmd) + ")";
        }
    }
    EXPECT_EQ(missing, "") << "sent only by the Developer console:" << missing;
}

// Keeps kInternal from going stale: an entry must name an existing command and must still be
// unused by the pages.
TEST(BundleCommandUse, TheInternalCommandsAreRealAndNoPageSendsThem) {
    const std::string commands = bundleFile("lib/commands.js");
    std::set<std::pair<std::string, std::string>> used;
    for (const auto& [path, text] : pageModules()) {
        for (const auto& pair : usedBy(text)) used.insert(pair);
    }
    for (const Internal& entry : kInternal) {
        SCOPED_TRACE(std::string(entry.table) + "." + entry.name + ": " + entry.why);
        EXPECT_EQ(namedNumbers(commands, entry.table).count(entry.name), 1u);
        // A page that sends it after all makes the entry wrong, not the page.
        EXPECT_EQ(used.count({entry.table, entry.name}), 0u);
    }
}

// The reading of imports itself: aliases count, other objects' members do not.
TEST(BundleCommandUse, UsesAreReadThroughTheModulesImports) {
    // Disk.DISK_LIST counts under CloudDiskCmd because of the alias. CloudDiskCmd.DEFAULT_DISK
    // does not, since the import binds the table as Disk alone, and Other is not imported from the
    // table file at all.
    const std::string module =
        "import { CloudDiskCmd as Disk, MainCmd } from \"/rozo/lib/commands.js\";\n"
        "Orvalle.send(Disk.DISK_LIST); Orvalle.send(MainCmd.UPLOAD_WALLPAPER);\n"
        "const x = Other.CACHE_SIZE; CloudDiskCmd.DEFAULT_DISK;\n";
    const std::set<std::pair<std::string, std::string>> expected = {
        {"CloudDiskCmd", "DISK_LIST"}, {"MainCmd", "UPLOAD_WALLPAPER"}};
    EXPECT_EQ(usedBy(module), expected);
}

}  // namespace
