// The shared service object: the one instance that holds the program-wide working state of the
// services, and the class operations for preferences, facts about the program and the computer,
// formatting for pages and players, localised texts and local error texts.
//
// This header declares the core. Other topics (bookmarks and the download folder, device requests,
// routing, pickers, feedback, players) add their members and operations here and put their code
// in source files of their own (ZMFunctionTools<Topic>.cpp).
#pragma once

#include "services/ShellServices.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <vector>

class Keychain;
class ZMDeviceManager;

class ZMFunctionTools {
  public:
    using json = nlohmann::ordered_json;

    // Keychain item of the computer identity.
    static constexpr const char* kComputerIdentityService = "ksv.Orvalle.login";
    static constexpr const char* kComputerIdentityAccount = "ComputerUniqueID";

    // Preference keys.
    static constexpr const char* kMainWindowCloseQuitAppKey = "OVMainWindowCloseQuitAppKey";
    static constexpr const char* kAutoLaunchKey = "ZMAutoLaunchKey";
    static constexpr const char* kMainWindowFactorKey = "OVMainWindowFactorKey";
    // The preferred languages, as a list of tags; when absent the environment decides.
    static constexpr const char* kAppleLanguagesKey = "AppleLanguages";

    // --- The shared instance ---------------------------------------------------------------
    // Made on the first call, from any thread; never released.
    static ZMFunctionTools& shareFunctionTools();
    // A fresh instance (the media players make a second one for play records).
    ZMFunctionTools();
    ZMFunctionTools(const ZMFunctionTools&) = delete;
    ZMFunctionTools& operator=(const ZMFunctionTools&) = delete;

    // The shared device manager. The first call in the process, from any thread, first switches
    // the server environment to production (4), exactly once.
    static ZMDeviceManager& singleDeviceManager();

    // The desktop shell, or nullptr before the shell installed itself (and in tests).
    static std::shared_ptr<ShellServices> shellServices();
    static void setShellServices(std::shared_ptr<ShellServices> shell);

    // --- Preferences ------------------------------------------------------------------------
    static bool mainWindowCloseQuitApp();
    static void updateMainWindowCloseQuitApp(bool quit);
    bool autoStartApp() const;
    // Writes or removes the autostart entry (its result is not reported) and stores the flag.
    void updateAutoStartApp(bool autoStart);
    // 1.0 when absent or not positive.
    double mainWindowZoomFactor() const;
    // Stored as a 32-bit float.
    void updateMainWindowZoomFactor(double factor);

    // --- The program and the computer -------------------------------------------------------
    // 0 the program's name, 1 its short version, 2 its build version, 3 the first two characters
    // of the preferred language; any other type "".
    static std::string appInfoWithType(uint64_t type);
    // 0 the primary interface's hardware address (12 upper-case hex digits; none on failure),
    // 1 a new UUID, 2 the primary interface's IPv4 address ("127.0.0.1" when it has none), 3 the
    // computer identity from the keychain (made on first need; none when no store answers); any
    // other type "".
    static std::optional<std::string> computerInfoWithType(uint64_t type);
    // Tests point the computer identity at a keychain of their own (nullptr restores the
    // program's keychain).
    static void setKeychainForTesting(std::shared_ptr<Keychain> keychain);

    // --- Formatting -------------------------------------------------------------------------
    // "00:SS", "MM:SS" or "HH:MM:SS" (hours not limited) of whole seconds.
    static std::string formattedMediaTime(uint64_t milliseconds);
    // True when the text holds one of the stream schemes anywhere (case-sensitive list).
    static bool isStream(const std::string& text);
    // Escapes text for a single-quoted argument of a page script: script escapes for \ " LF CR
    // FF U+2028 U+2029, then "%" as "%25" and "'" as "%27".
    static std::string formattedStrToJsBridgeStr(const std::string& text);
    // The base, encoded with the URL-query character set, with one query item per member of
    // `queryParameters` appended (in order) after the base's own items. Names and values are
    // percent-encoded (so "&", "=", "#" and "+" cannot change the address); a number is written
    // in decimal and a missing (null) value as "". No query when there are no items.
    static std::string urlWithbasePath(const std::string& base, const json& queryParameters);
    // Fills each "%@" of a localised format with the next object ("" when there are too few);
    // "%%" gives "%".
    static std::string formatWithObjects(const std::string& format,
                                         const std::vector<std::string>& objects);

    // --- Localisation -----------------------------------------------------------------------
    // The first preferred language tag: the first entry of the "AppleLanguages" preference, else
    // the environment's locale as a tag ("zh-Hans-CN", "en-GB"), else "en".
    static std::string currentLanguage();
    // The text of `key` in the best localisation for `currentLanguage`, else in Base; the key
    // itself when it has no text; every "%s" becomes "%@".
    std::string localizedStringFromKeyString(const std::string& key) const;
    // The folder "<tag>.lproj" of the localisation tables, dropping trailing parts of the tag
    // until one exists; none when none does.
    std::optional<std::string> findLanguageBundleFilePathWithLanguageFlag(
        const std::string& tag) const;
    // The local text of a program-made result code, or none (callers then use the server's).
    static std::optional<std::string> errMsgFromMyRequestErrorCode(int64_t code);

    // --- Members ----------------------------------------------------------------------------
    // Guards the bookmark store's access counters: shared for reads, exclusive for writes.
    std::shared_mutex& safeStorageQueue() { return safeStorageQueue_; }
    // Path → number of active accesses; use under safeStorageQueue().
    std::map<std::string, int64_t>& fileAccessFlagsDic() { return fileAccessFlagsDic_; }
    // At most three local thumbnails are made at once.
    std::counting_semaphore<>& thumbImg_semaphore() { return thumbImgSemaphore_; }

    json spaceListArray() const;
    void setSpaceListArray(const json& list);
    // Nothing sets it in this program; it reads as none.
    std::optional<std::string> currentWebShowPath() const;
    void setCurrentWebShowPath(const std::optional<std::string>& path);
    int32_t volumeValue() const { return volumeValue_.load(); }
    void setVolumeValue(int32_t value) { volumeValue_.store(value); }
    // The last file drop onto a page: {"code": 0, "data": [paths]} or {"code", "message"}.
    std::optional<json> dragResourceInfo() const;
    void setDragResourceInfo(const std::optional<json>& info);

  private:
    std::shared_mutex safeStorageQueue_;
    std::map<std::string, int64_t> fileAccessFlagsDic_;
    std::counting_semaphore<> thumbImgSemaphore_{3};
    std::atomic<int32_t> volumeValue_{30};

    mutable std::mutex mutex_;
    json spaceListArray_ = json::array();
    std::optional<std::string> currentWebShowPath_;
    std::optional<json> dragResourceInfo_;
};
