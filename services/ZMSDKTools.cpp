/*
 * Builds the program's folder paths, measures files and folders, and makes digests, UUIDs and
 * encoded query text, mostly by handing the work to the platform helpers. A subfolder's function
 * calls its parent's first, so asking for a leaf such as the small-image cache also sets up the
 * private folder above it. appLogFolder() stands apart: it names a path and touches no disk. The
 * environment value is the one piece of changeable state held here, an atomic read and written
 * without a lock.
 */
#include "services/ZMSDKTools.h"

#include "platform/Folders.h"
#include "platform/LogWriter.h"
#include "platform/TextEncoding.h"

#include <glib.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

std::string ensured(const std::string& path) {
    // A folder that cannot be made shows when a file is written into it.
    static_cast<void>(folders::ensureFolder(path));
    return path;
}

// The folders of the program's own data and logs name the person's files and the device's
// addresses: only their owner enters them.
std::string ensuredPrivate(const std::string& path) {
    static_cast<void>(folders::ensurePrivateFolder(path));
    return path;
}

// Atomic because start-up may store it on one thread while requests read it on another.
std::atomic<int32_t> gEnvironment{0};

}  // namespace

// ---------------------------------------------------------------------------
// Folders

std::string ZMSDKTools::ourAppDataArea() {
    return ensuredPrivate(folders::userDataHome() + "/Orvalle");
}
std::string ZMSDKTools::appLogPath() {
    return ensuredPrivate(appLogFolder());
}
std::string ZMSDKTools::appLogFolder() {
    // Repeats the "/Orvalle" part instead of calling ourAppDataArea(), which would create the
    // folder. The two must change together, or the logs leave the data area.
    return folders::userDataHome() + "/Orvalle/AppLog";
}
std::string ZMSDKTools::ppcLogPath() {
    return ensuredPrivate(ourAppDataArea() + "/PpcLog");
}
std::string ZMSDKTools::tutkLogPath() {
    return ensuredPrivate(ourAppDataArea() + "/TutkLog");
}
std::string ZMSDKTools::ourAppCacheArea() {
    return ensuredPrivate(folders::userCacheHome() + "/zembraCloud.logCache");
}
std::string ZMSDKTools::smallImageCacheFolderPath() {
    return ensured(ourAppCacheArea() + "/zembra.small.image");
}
std::string ZMSDKTools::documentFileCacheFolderPath() {
    return ensured(ourAppCacheArea() + "/zembra.origin.document");
}

// ---------------------------------------------------------------------------
// Sizes

int64_t ZMSDKTools::fileSizeAtPath(const std::string& path) {
    struct stat st {};
    // lstat measures a symbolic link itself, not its target, so a link to a large file adds only
    // the few bytes of the link. An empty path or a failed call counts as 0, which a caller cannot
    // tell from an empty file.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Adds up the entries below the folder, subfolders' own entries included, but not the folder's own
// entry. A 100-byte file beside a subfolder of 4096 bytes that holds a 50-byte file gives 100 +
// 4096 + 50 = 4246. A path to a plain file gives 0, because the iterator cannot open it.
int64_t ZMSDKTools::folderSizeAtPath(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return 0;
    int64_t total = 0;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    // The error_code form of increment keeps a failed step from throwing; the loop then ends and
    // the total so far is returned.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        total += fileSizeAtPath(it->path().string());
    }
    return total;
}

int64_t ZMSDKTools::freeDiskSpaceInBytes() {
    // Uses appLogPath() rather than appLogFolder(), so that the folder is created before its file
    // system is asked for free space.
    return LogWriter::freeBytesAt(appLogPath());
}

void ZMSDKTools::setFreeDiskSpaceSourceForTesting(std::function<int64_t()> source) {
    LogWriter::setFreeSpaceSourceForTesting(std::move(source));
}

// ---------------------------------------------------------------------------
// Digests, identifiers, encoding

std::string ZMSDKTools::md5ForString(const std::optional<std::string>& text) {
    // Absent text gives an empty string, not the digest of one.
    if (!text) return {};
    return text_encoding::md5Hex(*text);
}

std::string ZMSDKTools::uuid() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The upper bound is exclusive, so 256 gives the full byte range. The loop refills all
        // sixteen bytes, so nothing is kept from the failed call.
        for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
    }
    // Keeps the low four bits and forces the high four to 4: 0xA7 becomes 0x07, then 0x47.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits and forces the top two to binary 10: 0xF3 becomes 0x33, then 0xB3.
    // The fourth group therefore starts with 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hexadecimal digits, 4 hyphens and the closing zero make 37.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
}

std::string ZMSDKTools::urlEncodeQueryValue(const std::string& text) {
    // Differs from urlEncode() only in the set of characters left as they are.
    return text_encoding::percentEncoded(text, text_encoding::keep::kQueryValue);
}

std::string ZMSDKTools::urlEncode(const std::string& text) {
    return text_encoding::percentEncoded(text, text_encoding::keep::kQuery);
}

// ---------------------------------------------------------------------------
// Environment

void ZMSDKTools::setEnvironment(int32_t value) {
    gEnvironment.store(value);
}
int32_t ZMSDKTools::getEnvironment() {
    return gEnvironment.load();
}

// ---------------------------------------------------------------------------
// Extension tables (function-local statics: built once, thread-safe, on first use)

const std::vector<std::string>& ZMSDKTools::picExtensions() {
    static const std::vector<std::string> list = {"heic", "jpg", "png", "gif", "jpeg", "bmp",
                                                  "tiff", "ico", "tif", "tga", "j2k",  "pcx",
                                                  "svg",  "jp2", "dng", "raw", "arw",  "webp"};
    return list;
}

const std::vector<std::string>& ZMSDKTools::musicExtensions() {
    static const std::vector<std::string> list = {"wav", "mp3", "mid",  "m3u", "ram", "ra",
                                                  "ac3", "wma", "flac", "aac", "m4a", "ape",
                                                  "dts", "m4r", "mmf",  "mp2", "aac", "ogg"};
    return list;
}

const std::vector<std::string>& ZMSDKTools::movieExtensions() {
    // "ts" stands in this table and in no other, so a TypeScript source has the same extension as
    // a video here.
    static const std::vector<std::string> list = {
        "mpeg", "asf", "avi", "mp4", "3gp",  "mkv",  "flv", "mov", "rmvb",
        "ts",   "wmv", "vob", "swf", "m2ts", "dat",  "rm",  "tp",  "mpg",
        "hevc", "dvd", "m4v", "3g2", "psp",  "h264", "h265"};
    return list;
}

const std::vector<std::string>& ZMSDKTools::documentExtensions() {
    // Wider than office files: source code, web pages, subtitles and torrents are listed too.
    static const std::vector<std::string> list = {
        "doc", "docx", "wps", "xls", "xlsx", "ppt",     "pptx", "pdf", "psd",   "c",
        "m",   "cp",   "cpp", "c++", "cc",   "cxx",     "mm",   "h",   "hpp",   "h++",
        "hxx", "java", "jav", "s",   "r",    "defs",    "mig",  "exp", "js",    "jscript",
        "css", "html", "sh",  "txt", "rtf",  "torrent", "ass",  "srt", "pages", "numbers",
        "key", "vsdx", "mpp", "ai",  "pr",   "ae"};
    return list;
}

const std::vector<std::string>& ZMSDKTools::compressExtensions() {
    static const std::vector<std::string> list = {"rar", "zip", "tar", "gz", "tgz", "7z", "a"};
    return list;
}
