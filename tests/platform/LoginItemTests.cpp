/*
 * Checks how a program path is quoted for the Exec line of a desktop entry, and that switching
 * autostart on and off creates and removes that entry. The quoting is tested as a round trip: each
 * path is quoted, then decoded by readBack with GLib's own parsers, and must come back unchanged.
 */
#include "platform/LoginItem.h"
#include "support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Reads an Exec value back the way a desktop reads it: string unescaping by the key file, field
// code "%%" to "%", then the shell-like argument split.
std::string readBack(const std::string& execValue) {
    std::string file = "[Desktop Entry]\nExec=" + execValue + "\n";
    GKeyFile* keys = g_key_file_new();
    EXPECT_TRUE(
        g_key_file_load_from_data(keys, file.c_str(), file.size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(keys);
    // The bracketed answers stand for decoding failures. They equal none of the tested paths, so
    // the comparison in the caller fails and shows which stage went wrong.
    if (!exec) return "<unreadable>";
    std::string unescaped;
    for (const char* p = exec; *p; ++p) {
        unescaped.push_back(*p);
        // Copies one percent sign and skips its twin, so "100%%/%%f" becomes "100%/%f". A lone
        // percent sign is copied unchanged.
        if (p[0] == '%' && p[1] == '%') ++p;
    }
    g_free(exec);
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) return "<unparsable>";
    std::string result = argc == 1 ? argv[0] : "<split into several arguments>";
    g_strfreev(argv);
    return result;
}

TEST(LoginItem, ExecQuotingSurvivesADesktopReadingIt) {
    const std::vector<std::string> paths = {
        "/usr/bin/orvalle",
        "/opt/My Apps/orvalle",
        "/home/u/it's \"here\"/orvalle",
        "/home/u/$HOME/`id`/orvalle",
        "/home/u/back\\slash/orvalle",
        "/home/u/100%/%f/orvalle",
        "/home/u/semi;colon&amp|pipe<>~*?#()/orvalle",
        "/home/u/line\nfeed\ttab/orvalle",
        "/home/u/文件夹/orvalle",
    };
    for (const auto& path : paths) {
        std::string quoted = login_item::quoteExecArgument(path);
        // A raw line feed would end the Exec line early in the file, so it has to be written as an
        // escape.
        EXPECT_EQ(quoted.find('\n'), std::string::npos) << path;
        EXPECT_EQ(readBack(quoted), path) << quoted;
    }
    EXPECT_EQ(login_item::quoteExecArgument("/usr/bin/orvalle"), "\"/usr/bin/orvalle\"");
}

TEST(LoginItem, EnableAndDisable) {
    const std::string appId = "org.example.test";
    const std::string path = login_item::autostartEntryPath(appId);
    EXPECT_EQ(path, testing_support::sandboxRoot() + "/config/autostart/org.example.test.desktop");
    EXPECT_FALSE(login_item::isEnabled(appId));

    EXPECT_TRUE(login_item::setEnabled(appId, "Test", "/opt/x y/prog", true));
    EXPECT_TRUE(login_item::isEnabled(appId));
    std::string text = testing_support::readFile(path);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    // The path contains a space, so it must stay inside the quotes to be read as one argument.
    EXPECT_NE(text.find("\nExec=\"/opt/x y/prog\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);

    EXPECT_TRUE(login_item::setEnabled(appId, "Test", "/opt/x y/prog", false));
    EXPECT_FALSE(login_item::isEnabled(appId));
    EXPECT_TRUE(login_item::setEnabled(appId, "Test", "/opt/x y/prog", false));  // already gone

    EXPECT_FALSE(login_item::setEnabled(appId, "Test", "", true));  // no program to start
    // The refused call must not leave an entry behind either.
    EXPECT_FALSE(login_item::isEnabled(appId));
    EXPECT_FALSE(login_item::currentProgramPath().empty());
}

}  // namespace
