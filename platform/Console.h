// The console: lines for whoever watches the program run (standard error). Every line is masked
// with the log masking rule and cut to the log size cap before it is written.
#pragma once

#include <string_view>

namespace console {

// Masks `text` and writes it as one line, behind `prefix`.
void writeLine(std::string_view text, std::string_view prefix = {});

// Writes a text that the caller has already masked as one line, behind `prefix` (the copy of a
// log entry, masked once for both the console and the file).
void writeMaskedLine(std::string_view maskedText, std::string_view prefix = {});

}  // namespace console
