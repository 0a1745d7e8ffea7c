// The three log files of "AppLog" and the masking of secrets in every logged text. The writing
// itself, the masking rule and the console live under platform/; these operations name the files
// and their rules.
#include "services/ZMSDKTools.h"

#include "platform/Console.h"
#include "platform/LogMasking.h"
#include "platform/LogWriter.h"

#include <utility>

namespace {

// The fixed rules of one log file; writeEntry() reads them, so a new log needs only another
// constant and its operations.
struct LogFile {
    const char* name;
    const char* consolePrefix;  // nullptr: not echoed to the console
    bool lineFeed;
};

constexpr LogFile kTutk{"TUTK.txt", nullptr, true};
constexpr LogFile kTransmit{"DataTransmit.txt", "___", true};
constexpr LogFile kHttp{"HttpRequstLog.txt", "xx_____", false};

std::string logFilePath(const std::string& folder, const LogFile& file) {
    return folder + "/" + file.name;
}

// Sends one message to its file and, when the file has a console prefix, to the console first. The
// order of steps matters: the text is trimmed before it is masked, so the masking works on the
// shortened text, and the cut marker is added last, so masking cannot alter it.
void writeEntry(const std::string& folder, const LogFile& file, std::string message) {
    // Stays false for a file with no console prefix, which tells append() that the text it gets
    // has not been masked yet.
    bool masked = false;
    if (file.consolePrefix) {
        // Masked once, here, for both the console copy and the file.
        const size_t leftOut =
            LogWriter::trimToFit(message, static_cast<size_t>(LogWriter::kSizeCap));
        message = log_masking::maskSecrets(message);
        LogWriter::appendCutMarker(message, leftOut);
        masked = true;
        console::writeMaskedLine(message, file.consolePrefix);
    }
    LogWriter::shared().append(logFilePath(folder, file), std::move(message),
                               {.lineFeed = file.lineFeed, .freeSpaceRule = true}, masked);
}

}  // namespace

std::string ZMSDKTools::maskSecretsInLogText(const std::string& text) {
    return log_masking::maskSecrets(text);
}

void ZMSDKTools::consoleLog(const std::string& text) {
    console::writeLine(text);
}

void ZMSDKTools::consoleWarning(const std::string& text) {
    console::warning(text);
}

void ZMSDKTools::writeTutkInfoToDownloadDir(std::string message) {
    // The path comes from appLogFolder(), so logging does not create the folder on the caller's
    // thread.
    writeEntry(appLogFolder(), kTutk, std::move(message));
}
void ZMSDKTools::writeTransmitFileToDownloadDir(std::string message) {
    writeEntry(appLogFolder(), kTransmit, std::move(message));
}
void ZMSDKTools::writeHttpResponseToDownloadDir(std::string message) {
    writeEntry(appLogFolder(), kHttp, std::move(message));
}

void ZMSDKTools::deleteTutkFileToDownloadDir() {
    // Goes through the shared writer instead of removing the file here, so the deletion keeps its
    // place among entries already queued.
    LogWriter::shared().remove(logFilePath(appLogFolder(), kTutk));
}
void ZMSDKTools::deleteTransmitFileToDownloadDir() {
    LogWriter::shared().remove(logFilePath(appLogFolder(), kTransmit));
}
void ZMSDKTools::deleteHttpResponseToDownloadDir() {
    LogWriter::shared().remove(logFilePath(appLogFolder(), kHttp));
}

void ZMSDKTools::judgeTutkFileDownloadDirLogSize() {
    // Left to the writer for the same reason: a size read here would miss entries still waiting to
    // be written.
    LogWriter::shared().applySizeCap(logFilePath(appLogFolder(), kTutk));
}
void ZMSDKTools::judgeTransmitFileDownloadDirLogSize() {
    LogWriter::shared().applySizeCap(logFilePath(appLogFolder(), kTransmit));
}
void ZMSDKTools::judgeHttpResponseDownloadDirLogSize() {
    LogWriter::shared().applySizeCap(logFilePath(appLogFolder(), kHttp));
}

void ZMSDKTools::flushLogFiles() {
    LogWriter::shared().flush();
}
