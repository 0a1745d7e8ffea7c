// The console in tests: TestMain installs a log writer that writes the program's console lines to
// standard error as plain text (tests read them with gtest's CaptureStderr), lets a test watch
// every structured entry, and can hand the entries to GLib's default writer instead (as the
// program itself writes them).
#pragma once

#include <glib.h>

#include <functional>
#include <string>

namespace testing_support {

struct LoggedLine {
    GLogLevelFlags level;
    std::string domain;
    std::string priority;
    std::string message;
};

// Installs the tests' writer (once per process; TestMain does it).
void installTestLogWriter();
// Sees every entry before it is written (an empty function: none).
void setLogObserver(std::function<void(const LoggedLine&)> observer);
// Writes the entries with GLib's default writer instead of as plain lines.
void useDefaultLogWriter(bool useDefault);

}  // namespace testing_support
