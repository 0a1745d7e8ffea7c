#include "platform/Console.h"

#include "platform/LogMasking.h"
#include "platform/LogWriter.h"

#include <glib.h>

#include <cstdio>
#include <string>

namespace console {

void writeLine(std::string_view text, std::string_view prefix) {
    // Trimming first bounds the masking work; the marker goes on after masking.
    const size_t limit = static_cast<size_t>(LogWriter::kSizeCap);
    std::string line(text.substr(0, limit));
    const size_t leftOut = (text.size() - line.size()) + LogWriter::trimToFit(line, limit);
    line = log_masking::maskSecrets(line);
    LogWriter::appendCutMarker(line, leftOut);
    writeMaskedLine(line, prefix);
}

void writeDebugLine(std::string_view text) {
    static constexpr char kDomain[] = "Orvalle";
    // A detail line carries a few KiB at most.
    static constexpr size_t kLimit = 4096;
    if (g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kDomain)) return;
    std::string line(text.substr(0, kLimit));
    LogWriter::trimToFit(line, kLimit);
    line = log_masking::maskSecrets(line);
    g_log_structured(kDomain, G_LOG_LEVEL_DEBUG, "MESSAGE", "%s", line.c_str());
}

void writeMaskedLine(std::string_view maskedText, std::string_view prefix) {
    std::string line;
    line.reserve(prefix.size() + maskedText.size() + 1);
    line.append(prefix);
    line.append(maskedText);
    LogWriter::cutToLimit(line, LogWriter::kSizeCap);
    line.push_back('\n');
    // One call per line, so lines from several threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace console
