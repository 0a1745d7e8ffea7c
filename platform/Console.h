// The console: lines for whoever watches the program run (standard error). Every line is masked
// with the log masking rule and cut to the log size cap before it is written.
#pragma once

#include <string_view>

namespace console {

// Masks `text` and writes it as one line, behind `prefix`.
void writeLine(std::string_view text, std::string_view prefix = {});

// A line of detail that only someone tracing the program wants (an engine's own log lines): GLib's
// structured log at debug level in the program's domain "Orvalle", shown when G_MESSAGES_DEBUG
// names that domain. Masked and cut to a few KiB; nothing is done when it would be
// dropped.
void writeDebugLine(std::string_view text);

// Writes a text that the caller has already masked as one line, behind `prefix` (the copy of a
// log entry, masked once for both the console and the file).
void writeMaskedLine(std::string_view maskedText, std::string_view prefix = {});

}  // namespace console
