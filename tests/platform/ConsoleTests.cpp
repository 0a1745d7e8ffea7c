// The console: lines go to GLib's structured log in the "Orvalle" domain, masked, with their text
// as given; plain lines at debug level (shown only when G_MESSAGES_DEBUG names the domain),
// warnings always.
#include "platform/Console.h"
#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testing_support::LoggedLine;

// Covers the three ways to write a line, and that masking removes a secret's value but leaves the
// text around it readable.
TEST(Console, LinesAreStructuredLogEntriesOfTheProgramsDomainMaskedAndExact) {
    std::vector<LoggedLine> logged;
    // The observer holds a reference to the local vector, so it has to be taken off before the
    // test returns. The domain filter keeps lines logged by GTK or GLib out of the count.
    testing_support::setLogObserver([&logged](const LoggedLine& line) {
        if (line.domain == console::kLogDomain) logged.push_back(line);
    });
    console::writeLine("网关地址 : 192.0.2.255");
    console::writeLine("转发请求_POST_http://127.0.0.1/x?accessToken=abc123&deviceId=d");
    // The second argument is put in front of the text, with nothing between them.
    console::writeMaskedLine("already masked", "xx_____");
    console::warning("Error starting HTTP Server: token=s3cret in use");
    testing_support::setLogObserver(nullptr);
    // Stops here on a wrong count, because the checks below index the entries directly.
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0].level, G_LOG_LEVEL_DEBUG);
    // Priorities are the syslog numbers as text: 7 is debug, 4 is warning.
    EXPECT_EQ(logged[0].priority, "7");
    EXPECT_EQ(logged[0].message, "网关地址 : 192.0.2.255");
    EXPECT_EQ(logged[1].message.find("abc123"), std::string::npos) << logged[1].message;
    // A search from position 0 backwards can match only at the start, so this means "begins with":
    // the address and the parameter's name survive and only the value is hidden.
    EXPECT_EQ(logged[1].message.rfind("转发请求_POST_http://127.0.0.1/x?accessToken=", 0), 0u);
    EXPECT_EQ(logged[2].message, "xx_____already masked");
    EXPECT_EQ(logged[3].level, G_LOG_LEVEL_WARNING);
    EXPECT_EQ(logged[3].priority, "4");
    EXPECT_EQ(logged[3].message.find("s3cret"), std::string::npos);
}

TEST(Console, DebugLinesShowOnlyWhenAskedForWarningsAlways) {
    // GLib's own writer, as a person running the program meets it.
    testing_support::useDefaultLogWriter(true);
    const char* saved = std::getenv("G_MESSAGES_DEBUG");
    // Copied at once, because changing the environment may invalidate the pointer from getenv.
    // Afterwards the pointer serves only to tell whether the variable was set.
    const std::string before = saved ? saved : "";
    g_unsetenv("G_MESSAGES_DEBUG");
    EXPECT_FALSE(console::debugShown());
    testing::internal::CaptureStderr();
    console::writeLine("data1___/home/someone/.local/share/Orvalle");
    console::warning("keep-awake: Inhibit failed: no service");
    // Both lines went into one capture, so finding the warning proves that the capture worked and
    // that the debug line was really held back.
    std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet.find("data1___"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("Orvalle-WARNING"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("keep-awake: Inhibit failed: no service"), std::string::npos) << quiet;

    g_setenv("G_MESSAGES_DEBUG", "Orvalle", TRUE);
    EXPECT_TRUE(console::debugShown());
    testing::internal::CaptureStderr();
    console::writeLine("data1___/home/someone/.local/share/Orvalle");
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("Orvalle-DEBUG"), std::string::npos) << shown;
    EXPECT_NE(shown.find("data1___/home/someone/.local/share/Orvalle"), std::string::npos) << shown;

    // Another program's domain does not show ours.
    g_setenv("G_MESSAGES_DEBUG", "Gtk", TRUE);
    EXPECT_FALSE(console::debugShown());
    // An unset variable and an empty one are different states, so each is put back in its own way
    // for the tests that follow.
    if (saved) {
        g_setenv("G_MESSAGES_DEBUG", before.c_str(), TRUE);
    } else {
        g_unsetenv("G_MESSAGES_DEBUG");
    }
    testing_support::useDefaultLogWriter(false);
}

// The notice is recognised by level and text together. The real failure shares its beginning and
// the keep-awake line shares its ending, so neither part of the text is enough alone. The level
// has to be tested as a bit: a fatal warning carries an extra flag and would fail a plain
// comparison.
TEST(Console, OnlyTheNoticeOfGlTurnedOffByTheProgramIsOwnChoice) {
    const std::string turnedOff =
        "Disabled hardware acceleration because GTK failed to initialize GL: GL support disabled "
        "via GDK_DEBUG.";
    const std::string realFailure =
        "Disabled hardware acceleration because GTK failed to initialize GL: No GL implementation "
        "is available";
    struct Case {
        GLogLevelFlags level;
        std::string message;
        bool own;
    } cases[] = {
        {G_LOG_LEVEL_WARNING, turnedOff, true},
        {static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL), turnedOff, true},
        {G_LOG_LEVEL_WARNING, realFailure, false},
        {G_LOG_LEVEL_CRITICAL, turnedOff, false},
        {G_LOG_LEVEL_WARNING, "keep-awake: Inhibit failed: disabled via GDK_DEBUG", false},
        {G_LOG_LEVEL_WARNING, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console::isOwnChoiceNotice(c.level, c.message), c.own) << c.message;
    }
}

TEST(Console, TheProgramsWriterShowsItsOwnChoiceNoticeOnlyAsADebugLine) {
    const char* saved = std::getenv("G_MESSAGES_DEBUG");
    const std::string before = saved ? saved : "";
    // Hands the fields straight to the writer, without going through g_log, and returns what that
    // one call printed. A length of -1 marks a value as a null-terminated string.
    const auto write = [](const char* message) {
        const GLogField fields[] = {
            {"PRIORITY", "4", -1},
            {"MESSAGE", message, -1},
        };
        testing::internal::CaptureStderr();
        console::programWriter(G_LOG_LEVEL_WARNING, fields, G_N_ELEMENTS(fields), nullptr);
        return testing::internal::GetCapturedStderr();
    };
    const char* notice =
        "Disabled hardware acceleration because GTK failed to initialize GL: GL support disabled "
        "via GDK_DEBUG.";

    g_unsetenv("G_MESSAGES_DEBUG");
    // Compared with the whole output, so not even a prefix or a line break may be printed; an
    // ordinary warning still has to come through.
    EXPECT_EQ(write(notice), "");
    const std::string other = write("Theme parsing error: gtk.css:1:1: Expected a valid selector");
    EXPECT_NE(other.find("WARNING"), std::string::npos) << other;

    g_setenv("G_MESSAGES_DEBUG", "all", TRUE);
    // The entry goes in as a warning with priority 4 and comes out labelled as debug: the writer
    // lowers the notice instead of discarding it.
    const std::string shown = write(notice);
    EXPECT_NE(shown.find("DEBUG"), std::string::npos) << shown;
    EXPECT_NE(shown.find("disabled via GDK_DEBUG"), std::string::npos) << shown;

    if (saved) {
        g_setenv("G_MESSAGES_DEBUG", before.c_str(), TRUE);
    } else {
        g_unsetenv("G_MESSAGES_DEBUG");
    }
}

}  // namespace
