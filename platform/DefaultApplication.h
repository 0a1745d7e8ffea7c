// Opening an address with the desktop's default application for it (a web address in the
// browser, a file in the application its kind calls for, a folder in the file manager).
#pragma once

#include <functional>
#include <string>

namespace default_application {

// Asks the desktop to open `uri`; false when it could not (`errorText`, when given, then says
// why). Any thread.
bool open(const std::string& uri, std::string* errorText = nullptr);

// Tests open addresses through a function of their own (true: opened; nullptr: the desktop).
void setOpenerForTesting(std::function<bool(const std::string& uri)> opener);

}  // namespace default_application
