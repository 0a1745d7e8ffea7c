// Ending the process at once, without the application's shutdown steps (the page's quit command,
// the update that hands over to the installer), but never before what is written behind has
// reached the disk: a preference stored or a log line written just before survives.
#pragma once

#include <functional>

namespace process_end {

// Writes out the preference store and the log writer, then ends the process with `status`.
void endAtOnce(int status);

// Tests: runs in place of the end itself, after the flush (nullptr: the real end).
void setExitForTesting(std::function<void(int status)> exit);

}  // namespace process_end
