// Formatting operations of the service object: media times, stream test, script escaping, URLs
// with query items and filling localised formats.
#include "services/ZMFunctionTools.h"

#include "services/ZMSDKTools.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// The text a query value stands for: texts as they are, numbers in decimal, booleans as 1 or 0,
// a missing value as "".
std::string queryValueText(const ZMFunctionTools::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    if (value.is_number_float()) {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        if (result.ec != std::errc()) return {};
        return std::string(buffer, result.ptr);
    }
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_null()) return {};
    return ZMSDKTools::dicToJsonString(value).value_or("");
}

}  // namespace

std::string ZMFunctionTools::formattedMediaTime(uint64_t milliseconds) {
    const uint64_t seconds = milliseconds / 1000;
    char buffer[64];
    if (seconds < 60) {
        std::snprintf(buffer, sizeof buffer, "00:%02" PRIu64, seconds);
    } else if (seconds < 3600) {
        std::snprintf(buffer, sizeof buffer, "%02" PRIu64 ":%02" PRIu64, seconds / 60,
                      seconds % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64,
                      seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    }
    return buffer;
}

bool ZMFunctionTools::isStream(const std::string& text) {
    static const char* const schemes[] = {"HTTP://", "http://", "https://", "HTTPS://",
                                          "rtmp://", "rtsp://", "mms://"};
    for (const char* scheme : schemes) {
        if (text.find(scheme) != std::string::npos) return true;
    }
    return false;
}

namespace {

// The escapes of a double-quoted script string, and with `percentStep` also "%" and "'" as
// percent escapes. One pass, so a large reply costs linear time. The script escapes come first
// in effect: none of them adds a "%" or "'", and the percent step adds no backslash.
std::string escapeForScript(const std::string& text, bool percentStep) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\f':
                out += "\\f";
                break;
            case '%':
                out += percentStep ? "%25" : "%";
                break;
            case '\'':
                out += percentStep ? "%27" : "'";
                break;
            case '\xE2':
                // U+2028 and U+2029 end a line inside a script string.
                if (i + 2 < text.size() && text[i + 1] == '\x80' &&
                    (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                    break;
                }
                out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string ZMFunctionTools::formattedStrToJsBridgeStr(const std::string& text) {
    return escapeForScript(text, true);
}

std::string ZMFunctionTools::scriptStringEscapes(const std::string& text) {
    return escapeForScript(text, false);
}

std::string ZMFunctionTools::urlWithbasePath(const std::string& base, const json& queryParameters) {
    // The base's own text is encoded with the query character set: "%" becomes "%25", and "#"
    // cannot start a fragment, so everything after the first "?" is the base's query.
    std::string encoded = ZMSDKTools::urlEncode(base);
    std::string address = encoded;
    std::string query;
    if (size_t mark = encoded.find('?'); mark != std::string::npos) {
        address = encoded.substr(0, mark);
        query = encoded.substr(mark + 1);
    }
    if (queryParameters.is_object()) {
        for (const auto& [name, value] : queryParameters.items()) {
            if (!query.empty()) query += "&";
            query += ZMSDKTools::urlEncodeQueryValue(name) + "=" +
                     ZMSDKTools::urlEncodeQueryValue(queryValueText(value));
        }
    }
    std::string result = query.empty() ? address : address + "?" + query;
    replaceAll(result, "+", "%2B");
    return result;
}

std::string ZMFunctionTools::formatWithObjects(const std::string& format,
                                               const std::vector<std::string>& objects) {
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                if (next < objects.size()) out += objects[next];
                ++next;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(format[i]);
    }
    return out;
}
