// The toolbox under the rest of the program: folders, sizes and free space, digests, UUIDs, query
// encoding, JSON conversions, the three log files with secret masking, the environment value and
// the file-extension tables. Class operations only; no state apart from what lies on disk.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ZMSDKTools {
  public:
    using json = nlohmann::ordered_json;
    using Bytes = std::vector<uint8_t>;

    ZMSDKTools() = delete;

    // --- Folders (created when missing; the path is returned either way) ---
    static std::string ourAppDataArea();
    static std::string appLogPath();
    static std::string ppcLogPath();
    static std::string tutkLogPath();
    static std::string ourAppCacheArea();
    static std::string smallImageCacheFolderPath();
    static std::string documentFileCacheFolderPath();

    // --- Sizes ---
    static int64_t fileSizeAtPath(const std::string& path);
    static int64_t folderSizeAtPath(const std::string& path);
    // Bytes available to an unprivileged user on the file system of the log folder; 0 on failure.
    static int64_t freeDiskSpaceInBytes();
    // Tests replace the free-space measurement, for this and for the log writer (nullptr restores
    // the real one). Log entries queued before the call are written first.
    static void setFreeDiskSpaceSourceForTesting(std::function<int64_t()> source);

    // --- Digests, identifiers, encoding ---
    static std::string md5ForString(const std::optional<std::string>& text);
    static std::string uuid();
    static std::string urlEncode(const std::string& text);
    // A query item's name or value, percent-encoded: everything but the unreserved characters and
    // the few that cannot end or split an item ("&", "=", "+", "#" and "%" are always encoded), so
    // a token of URL-safe characters comes out unchanged. The one encoder of values put into a
    // query.
    static std::string urlEncodeQueryValue(const std::string& text);

    // --- JSON (compact form: no white space, member order kept, raw UTF-8, "/" as "\/") ---
    static std::optional<Bytes> jsonOjbectToData(const json& object);
    static Bytes objectToJsonData(const std::string& text);
    static Bytes objectToJsonData(const Bytes& bytes);
    static std::optional<Bytes> objectToJsonData(const json& object);
    static std::optional<std::string> dicToJsonString(const json& object);
    static std::string objectTojsonString(const std::string& text);
    static std::optional<std::string> objectTojsonString(const Bytes& bytes);
    static std::optional<std::string> objectTojsonString(const json& object);
    static std::optional<json> jsonDataToDictionary(const Bytes& bytes);
    static std::optional<json> jsonDataToDictionary(const std::string& bytes);
    static std::optional<json> jsonToDictionary(const std::string& text);

    // --- Log files in "AppLog" ---
    // The writers return at once: a writer thread appends the entries in the order of the calls
    // (platform/LogWriter). The console copy of "DataTransmit.txt" and "HttpRequstLog.txt" is
    // written before the call returns.
    static void writeTutkInfoToDownloadDir(std::string message);
    static void writeTransmitFileToDownloadDir(std::string message);
    static void writeHttpResponseToDownloadDir(std::string message);
    static void deleteTutkFileToDownloadDir();
    static void deleteTransmitFileToDownloadDir();
    static void deleteHttpResponseToDownloadDir();
    static void judgeTutkFileDownloadDirLogSize();
    static void judgeTransmitFileDownloadDirLogSize();
    static void judgeHttpResponseDownloadDirLogSize();
    // Waits until every entry written, deleted or judged before the call is done on disk.
    static void flushLogFiles();
    static std::string maskSecretsInLogText(const std::string& text);
    // Writes a masked line to the console: GLib's log at debug level in the "Orvalle" domain.
    static void consoleLog(const std::string& text);
    // Writes a masked line to the console as a warning (always shown).
    static void consoleWarning(const std::string& text);

    // --- Environment value: 0 (the test servers) until the program's start-up sets production
    // (orvalle::startServices), before any request ---
    static constexpr int32_t kProductionEnvironment = 4;
    static void setEnvironment(int32_t value);
    static int32_t getEnvironment();

    // --- File-extension tables (lower case, no dot) ---
    static const std::vector<std::string>& picExtensions();
    static const std::vector<std::string>& musicExtensions();
    static const std::vector<std::string>& movieExtensions();
    static const std::vector<std::string>& documentExtensions();
    static const std::vector<std::string>& compressExtensions();

  private:
    // The log folder's path without creating it; the log writer creates it when it writes.
    static std::string appLogFolder();
};
