// Readable text of a GLib error, in the one form the program's logs use:
// Error Domain=<domain> Code=<code> "<message>".
#pragma once

#include <glib.h>

#include <string>

inline std::string gerrorText(const GError* error, const char* fallback = "") {
    if (!error) return fallback;
    return std::string("Error Domain=") + g_quark_to_string(error->domain) +
           " Code=" + std::to_string(error->code) + " \"" + (error->message ? error->message : "") +
           "\"";
}
