/*
 * Turns text into entries of GLib's structured log and supplies two log writers that decide how
 * such entries come out. writeLine() and warning() send text through maskedLine() and on to
 * writeStructured(), while writeMaskedLine() joins at the second step. GLib then calls the
 * installed writer: programWriter() may lower an entry to debug level before the default writer
 * gets it, and plainWriter() prints the program's own entries itself. Both writers also receive
 * entries from libraries, so they look for the fields they need instead of relying on their order.
 */
#include "platform/Console.h"

#include "platform/LogMasking.h"
#include "platform/LogWriter.h"

#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace console {

namespace {

// Masks and cuts `text` to one line of at most the log size cap.
std::string maskedLine(std::string_view text) {
    // Trimming first bounds the masking work; the marker goes on after masking.
    const size_t limit = static_cast<size_t>(LogWriter::kSizeCap);
    std::string line(text.substr(0, limit));
    // Adds what substr() dropped to what trimToFit() reports: for a text 10 bytes over the limit
    // the first term is 10. The sum has to be taken before masking, which may change the length of
    // the line.
    const size_t leftOut = (text.size() - line.size()) + LogWriter::trimToFit(line, limit);
    line = log_masking::maskSecrets(line);
    LogWriter::appendCutMarker(line, leftOut);
    return line;
}

void writeStructured(GLogLevelFlags level, const char* priority, std::string_view prefix,
                     std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size());
    line.append(prefix);
    line.append(text);
    // The prefix was not counted when the text was cut, so the joined line can be over the cap
    // again. For writeMaskedLine() this is the only cut made here.
    LogWriter::cutToLimit(line, LogWriter::kSizeCap);
    // One call per line, so lines from several threads never interleave.
    const GLogField fields[] = {
        {"GLIB_DOMAIN", kLogDomain, -1},
        {"PRIORITY", priority, -1},
        {"MESSAGE", line.c_str(), static_cast<gssize>(line.size())},
    };
    // The fields point into `line` without copying it, so it has to stay alive and unchanged until
    // this call returns. A length of -1 marks a value that ends at its NUL.
    g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
}

}  // namespace

bool debugShown() {
    return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kLogDomain);
}

void writeLine(std::string_view text, std::string_view prefix) {
    // Tested before maskedLine() runs; writeMaskedLine() tests again because callers also reach it
    // directly.
    if (!debugShown()) return;
    writeMaskedLine(maskedLine(text), prefix);
}

void writeMaskedLine(std::string_view maskedText, std::string_view prefix) {
    if (!debugShown()) return;
    writeStructured(G_LOG_LEVEL_DEBUG, "7", prefix, maskedText);
}

void warning(std::string_view text) {
    writeStructured(G_LOG_LEVEL_WARNING, "4", {}, maskedLine(text));
}

void useStandardError() {
    g_log_writer_default_set_use_stderr(TRUE);
}

GLogWriterOutput plainWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                             gpointer data) {
    const char* domain = nullptr;
    const GLogField* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (g_str_equal(fields[i].key, "GLIB_DOMAIN"))
            domain = static_cast<const char*>(fields[i].value);
        if (g_str_equal(fields[i].key, "MESSAGE")) message = &fields[i];
    }
    // An entry without a domain or a message cannot be printed as a plain line, so it takes the
    // default path as well.
    if (!domain || !g_str_equal(domain, kLogDomain) || !message) {
        return g_log_writer_default(level, fields, count, data);
    }
    // Reporting the entry as handled tells GLib that dropping it was intended, not a failure to
    // write.
    if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
    const auto* text = static_cast<const char*>(message->value);
    // A negative length means a NUL-terminated value; otherwise the value need not end in NUL and
    // its length must be used.
    std::string line = message->length < 0
                           ? std::string(text)
                           : std::string(text, static_cast<size_t>(message->length));
    line.push_back('\n');
    // One call per line, so lines from several threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    return G_LOG_WRITER_HANDLED;
}

bool isOwnChoiceNotice(GLogLevelFlags level, std::string_view message) {
    static constexpr std::string_view kWithoutGl =
        "Disabled hardware acceleration because GTK failed to initialize GL";
    static constexpr std::string_view kTurnedOff = "disabled via GDK_DEBUG";
    // The mask strips flags such as G_LOG_FLAG_FATAL, which GLib can combine with the level and
    // which would defeat a plain comparison.
    if ((level & G_LOG_LEVEL_MASK) != G_LOG_LEVEL_WARNING) return false;
    // Both parts must match: the same opening with another cause is a real GL failure and stays a
    // warning.
    return message.substr(0, kWithoutGl.size()) == kWithoutGl &&
           message.find(kTurnedOff) != std::string_view::npos;
}

GLogWriterOutput programWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer data) {
    for (gsize i = 0; i < count; ++i) {
        if (!g_str_equal(fields[i].key, "MESSAGE") || !fields[i].value) continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        const std::string_view message =
            fields[i].length < 0 ? std::string_view(text)
                                 : std::string_view(text, static_cast<size_t>(fields[i].length));
        // The first message that has a value decides; any other text leaves the loop and is
        // written unchanged below.
        if (!isOwnChoiceNotice(level, message)) break;
        // The same entry at debug level, for the journal as for standard error.
        std::vector<GLogField> lowered(fields, fields + count);
        for (GLogField& field : lowered) {
            // The level argument steers filtering and the standard error format, but the journal
            // reads this field, so both have to change. Only the copied array is altered, as the
            // caller's fields are const.
            if (g_str_equal(field.key, "PRIORITY")) field = {"PRIORITY", "7", -1};
        }
        return g_log_writer_default(G_LOG_LEVEL_DEBUG, lowered.data(), lowered.size(), data);
    }
    return g_log_writer_default(level, fields, count, data);
}

void useProgramWriter() {
    g_log_set_writer_func(programWriter, nullptr, nullptr);
}

void usePlainWriter() {
    g_log_set_writer_func(plainWriter, nullptr, nullptr);
}

}  // namespace console
