// The console: lines for whoever watches the program run. They go to GLib's structured log in the
// program's log domain "Orvalle": the plain lines at debug level (shown with
// G_MESSAGES_DEBUG=Orvalle, and kept by the journal when the desktop started the program), the
// warnings at warning level (always shown). Every line is masked with the log masking rule and cut
// to the log size cap before it is written.
#pragma once

#include <glib.h>

#include <string_view>

namespace console {

inline constexpr const char* kLogDomain = "Orvalle";

// Masks `text` and writes it as one debug line, behind `prefix`.
void writeLine(std::string_view text, std::string_view prefix = {});

// Writes a text that the caller has already masked as one debug line, behind `prefix` (the copy
// of a log entry, masked once for both the console and the file).
void writeMaskedLine(std::string_view maskedText, std::string_view prefix = {});

// Masks `text` and writes it as a warning: something went wrong that a person should see.
void warning(std::string_view text);

// Whether debug lines are shown at all (when not, writeLine skips its masking work).
bool debugShown();

// Sends every line, debug lines included, to standard error instead of standard output (call it
// before the first line is written).
void useStandardError();

// Whether a warning of a library only reports what this program chose itself, and so belongs
// with the debug lines: WebKit warns that it draws without GL when GDK's GL was turned off through
// GDK_DEBUG, which the program does on machines without a GPU (SoftwareRendering.h).
bool isOwnChoiceNotice(GLogLevelFlags level, std::string_view message);

// The program's log writer: GLib's default writer, with the notices above at debug level.
// useProgramWriter() installs it as the process's log writer (once per process).
GLogWriterOutput programWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer data);
void useProgramWriter();

// For tools that read the program's console as text (tests, benchmarks): lines of the program's
// domain are written to standard error as they are, one per line, without GLib's prefix and in
// UTF-8 whatever the locale (debug lines only when shown); other domains go to GLib's default
// writer. usePlainWriter() installs it as the process's log writer (once per process).
GLogWriterOutput plainWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                             gpointer data);
void usePlainWriter();

}  // namespace console
