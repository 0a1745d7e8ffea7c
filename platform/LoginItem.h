// Starting the program when the user logs in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<application id>.desktop, whose Exec line starts this program.
#pragma once

#include <string>

namespace login_item {

// The autostart entry's path for an application id.
std::string autostartEntryPath(const std::string& appId);

// Writes the entry (Exec = `programPath`, quoted) or removes it. True when the entry is in the
// asked state afterwards.
[[nodiscard]] bool setEnabled(const std::string& appId, const std::string& displayName,
                              const std::string& programPath, bool enabled);

// True when the entry exists.
bool isEnabled(const std::string& appId);

// This program's own executable (/proc/self/exe); empty when it cannot be read.
std::string currentProgramPath();

// One Exec argument quoted as the Desktop Entry rules ask: in double quotes with the double
// quote, backquote, dollar sign and backslash escaped, "%" doubled, and the whole then escaped as
// a string value (backslash, line feed, tab, carriage return).
std::string quoteExecArgument(const std::string& argument);

}  // namespace login_item
