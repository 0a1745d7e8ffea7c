// The three log files of "AppLog" and the masking of secrets in every logged text.
#include "services/ZMSDKTools.h"

#include "platform/WallTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>

namespace {

constexpr int64_t kLogSizeCap = 10'485'760;  // 10 MiB; a file of exactly this size stays
constexpr double kMinFreeMiB = 300.0;

struct LogFile {
    const char* name;
    const char* consolePrefix;  // nullptr: not echoed to the console
    bool lineFeed;
};

constexpr LogFile kTutk{"TUTK.txt", nullptr, true};
constexpr LogFile kTransmit{"DataTransmit.txt", "___", true};
constexpr LogFile kHttp{"HttpRequstLog.txt", "xx_____", false};

// One lock for all three files: entries never interleave and a size-cap deletion never races an
// append.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

std::string logFilePath(const LogFile& file) {
    return ZMSDKTools::appLogPath() + "/" + file.name;
}

void deleteLogFile(const LogFile& file) {
    ::unlink(logFilePath(file).c_str());
}

void applySizeCap(const LogFile& file) {
    std::string path = logFilePath(file);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_size > kLogSizeCap) {
        ::unlink(path.c_str());
    }
}

std::string timestamp() {
    return wall_time::localText("%Y-%m-%d %H:%M:%S");
}

void writeEntry(const LogFile& file, const std::string& message) {
    std::string masked = ZMSDKTools::maskSecretsInLogText(message);
    if (file.consolePrefix) std::fprintf(stderr, "%s%s\n", file.consolePrefix, masked.c_str());

    std::lock_guard<std::mutex> lock(logMutex());
    double freeMiB = static_cast<double>(ZMSDKTools::freeDiskSpaceInBytes()) / 1048576.0;
    if (freeMiB <= kMinFreeMiB) {
        deleteLogFile(file);
        return;
    }
    applySizeCap(file);

    std::string entry = timestamp() + "  " + masked;
    if (file.lineFeed) entry.push_back('\n');
    int fd = ::open(logFilePath(file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = entry.data();
    size_t left = entry.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

// ---------------------------------------------------------------------------
// Masking

constexpr std::array<std::string_view, 9> kSensitiveNames = {
    "accessToken", "userToken", "DeviceAccessToken", "token",   "kid",
    "ak",          "ssig",      "X-API-SIGN",        "xapiSign"};

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool equalsIgnoreCase(std::string_view text, size_t at, std::string_view name) {
    if (at + name.size() > text.size()) return false;
    for (size_t k = 0; k < name.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(text[at + k])) !=
            std::tolower(static_cast<unsigned char>(name[k])))
            return false;
    }
    return true;
}

// Length of a double quote at `at`, optionally preceded by one backslash: 1, 2, or 0 when none.
size_t quoteAt(std::string_view text, size_t at) {
    if (at < text.size() && text[at] == '"') return 1;
    if (at + 1 < text.size() && text[at] == '\\' && text[at + 1] == '"') return 2;
    return 0;
}

// When a key starts at `at`, returns the index where its value starts; otherwise npos.
size_t matchKey(std::string_view text, size_t at) {
    if (at > 0 && isWordChar(text[at - 1])) return std::string_view::npos;
    size_t pos = at;
    size_t openQuote = quoteAt(text, pos);
    pos += openQuote;
    for (std::string_view name : kSensitiveNames) {
        if (!equalsIgnoreCase(text, pos, name)) continue;
        size_t p = pos + name.size();
        if (openQuote) {
            size_t closeQuote = quoteAt(text, p);
            if (closeQuote == 0) continue;
            p += closeQuote;
        } else if (p < text.size() && isWordChar(text[p])) {
            continue;  // the name is only the start of a longer word
        }
        while (p < text.size() && text[p] == ' ') ++p;
        if (p >= text.size() || (text[p] != '=' && text[p] != ':')) continue;
        ++p;
        while (p < text.size() && text[p] == ' ') ++p;
        return p;
    }
    return std::string_view::npos;
}

bool endsUnquotedValue(char c) {
    switch (c) {
        case '&':
        case ',':
        case ';':
        case '}':
        case ']':
        case ')':
        case '"':
        case '\\':
            return true;
        default:
            return std::isspace(static_cast<unsigned char>(c)) != 0;
    }
}

}  // namespace

std::string ZMSDKTools::maskSecretsInLogText(const std::string& input) {
    std::string_view text(input);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t valueStart = matchKey(text, i);
        if (valueStart == std::string_view::npos) {
            out.push_back(text[i++]);
            continue;
        }
        out.append(text.substr(i, valueStart - i));  // the key, its quotes and separator stay
        size_t open = quoteAt(text, valueStart);
        if (open) {
            std::string_view quote = text.substr(valueStart, open);
            size_t contentStart = valueStart + open;
            size_t close = text.find(quote, contentStart);
            out.append(quote);
            if (close == std::string_view::npos) {
                // An unterminated quoted value: mask the rest rather than leak it.
                if (contentStart < text.size()) out += "***";
                return out;
            }
            if (close > contentStart) out += "***";
            out.append(quote);
            i = close + quote.size();
        } else {
            size_t end = valueStart;
            while (end < text.size() && !endsUnquotedValue(text[end])) ++end;
            if (end > valueStart) out += "***";
            i = end;
        }
    }
    return out;
}

void ZMSDKTools::consoleLog(const std::string& text) {
    std::fprintf(stderr, "%s\n", maskSecretsInLogText(text).c_str());
}

void ZMSDKTools::writeTutkInfoToDownloadDir(const std::string& message) {
    writeEntry(kTutk, message);
}
void ZMSDKTools::writeTransmitFileToDownloadDir(const std::string& message) {
    writeEntry(kTransmit, message);
}
void ZMSDKTools::writeHttpResponseToDownloadDir(const std::string& message) {
    writeEntry(kHttp, message);
}

void ZMSDKTools::deleteTutkFileToDownloadDir() {
    deleteLogFile(kTutk);
}
void ZMSDKTools::deleteTransmitFileToDownloadDir() {
    deleteLogFile(kTransmit);
}
void ZMSDKTools::deleteHttpResponseToDownloadDir() {
    deleteLogFile(kHttp);
}

void ZMSDKTools::judgeTutkFileDownloadDirLogSize() {
    std::lock_guard<std::mutex> lock(logMutex());
    applySizeCap(kTutk);
}
void ZMSDKTools::judgeTransmitFileDownloadDirLogSize() {
    std::lock_guard<std::mutex> lock(logMutex());
    applySizeCap(kTransmit);
}
void ZMSDKTools::judgeHttpResponseDownloadDirLogSize() {
    std::lock_guard<std::mutex> lock(logMutex());
    applySizeCap(kHttp);
}
