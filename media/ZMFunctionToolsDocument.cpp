// Documents open in the desktop's default application; a device document is fetched into the
// document cache first (a file of our own, 0600, named by the MD5 of its address). A local
// document opens only from the folders the pages may reach and from that cache.
#include "platform/DefaultApplication.h"
#include "platform/Dispatch.h"
#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"
#include "platform/PathComponent.h"
#include "platform/UniqueFd.h"
#include "services/ZMFileInfo.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Asks the desktop to open the address with its default application; false when it could not.
bool openWithDefaultApplication(const std::string& uri) {
    std::string error;
    const bool opened = default_application::open(uri, &error);
    if (!opened && !error.empty())
        ZMSDKTools::consoleWarning("document could not be opened: " + error);
    return opened;
}

// The extension of a name as it is written ("" when it has none).
std::string pathExtension(const std::string& name) {
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = last.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot + 1);
}

std::string localPathOfFileUri(const std::string& uri) {
    if (uri.rfind("file://", 0) != 0) return std::string();
    return takeChars(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
}

// Streams an http(s) address into `destination` (a new 0600 file, then renamed into place).
bool fetchToFile(const std::string& address, const std::string& destination) {
    if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) return false;
    SoupMessage* raw = soup_message_new("GET", address.c_str());
    if (!raw) return false;
    auto message = adoptRef(raw);
    auto session = adoptRef(soup_session_new());
    GErrorOut error;
    auto stream = adoptRef(soup_session_send(session.get(), message.get(), nullptr, error.out()));
    if (!stream || soup_message_get_status(message.get()) >= 300 ||
        soup_message_get_status(message.get()) < 200) {
        if (error) ZMSDKTools::consoleWarning("document fetch failed: " + gerrorText(error.get()));
        return false;
    }
    const std::string partial = destination + ".part";
    UniqueFd fd(
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return false;
    bool ok = true;
    int64_t total = 0;
    char buffer[64 * 1024];
    while (ok) {
        gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
        if (got < 0) ok = false;
        if (got <= 0) break;
        total += got;
        if (total > ZMFunctionTools::kMaxDocumentBytes) ok = false;
        for (gssize done = 0; ok && done < got;) {
            ssize_t written = ::write(fd.get(), buffer + done, static_cast<size_t>(got - done));
            if (written <= 0)
                ok = false;
            else
                done += written;
        }
    }
    g_input_stream_close(stream.get(), nullptr, nullptr);
    if (::fsync(fd.get()) != 0) ok = false;
    if (!fd.close()) ok = false;
    if (ok && std::rename(partial.c_str(), destination.c_str()) != 0) ok = false;
    if (!ok) ::unlink(partial.c_str());
    return ok;
}

}  // namespace

bool ZMFunctionTools::openURLWithDefaultApplication(const std::string& uri) {
    return openWithDefaultApplication(uri);
}

void ZMFunctionTools::setDocumentOpenerForTesting(
    std::function<bool(const std::string& uri)> opener) {
    default_application::setOpenerForTesting(std::move(opener));
}

void ZMFunctionTools::browerDocumentFile(const ZMFileInfo& file, const std::string& httpURL,
                                         bool /*isPluginFile*/, ViewingCompletion complateB) {
    auto done = [complateB](int64_t code, std::string message) {
        dispatch::main([complateB, code, message] {
            if (complateB) complateB(code, message);
        });
    };
    dispatch::background([file, httpURL, done] {
        const std::string localPath = localPathOfFileUri(httpURL);
        struct stat st {};
        if (!localPath.empty() && ::stat(localPath.c_str(), &st) == 0) {
            // A page names any path it likes: only what the user chose, what the program
            // downloaded and its own document cache are opened.
            if (!mayOpenLocalDocument(localPath)) {
                ZMSDKTools::consoleWarning("document outside the allowed folders: " + localPath);
                return dispatch::main([done] {
                    done(result_code::kPathNotAllowed, localized("file_path_not_allowed"));
                });
            }
            return dispatch::main([httpURL, done] {
                if (openWithDefaultApplication(httpURL)) return done(result_code::kSuccess, "");
                done(result_code::kNotReviewable, localized("file_type_not_support_review"));
            });
        }
        // The cache file's name comes from the address and the page's name: one safe component.
        const std::string name = path_component::safe(ZMSDKTools::md5ForString(file.path) + "." +
                                                      pathExtension(file.name));
        const std::string cacheFile = ZMSDKTools::documentFileCacheFolderPath() + "/" + name;
        ::unlink(cacheFile.c_str());
        const bool stored = fetchToFile(httpURL, cacheFile);
        dispatch::main([stored, cacheFile, done] {
            if (!stored) return done(result_code::kCacheFailed, localized("file_cache_failed"));
            std::string fileUrl = takeChars(g_filename_to_uri(cacheFile.c_str(), nullptr, nullptr));
            if (openWithDefaultApplication(fileUrl)) return done(result_code::kSuccess, "");
            done(result_code::kNotReviewable, localized("file_type_not_support_review"));
        });
    });
}
