// The shared service object: the one instance that holds the program-wide working state of the
// services, and the class operations for preferences, facts about the program and the computer,
// formatting for pages and players, localised texts and local error texts.
//
// This header declares the core. Other topics (bookmarks and the download folder, device requests,
// routing, pickers, feedback, players) add their members and operations here and put their code
// in source files of their own (ZMFunctionTools<Topic>.cpp).
#pragma once

#include "platform/KeepWakeAssertion.h"
#include "platform/Liveness.h"
#include "services/ShellServices.h"
#include "services/TransferLinkServices.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <vector>

class BRAudioEngine;
class BRFileModel;
class BRPlayerApplicationTask;
class Keychain;
class ZMDeviceManager;
class ZMFileInfo;
class ZMTransfersState;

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

    // The desktop shell, or nullptr before the shell installed itself (and in tests).
    static std::shared_ptr<ShellServices> shellServices();
    static void setShellServices(std::shared_ptr<ShellServices> shell);

    // --- Preferences ------------------------------------------------------------------------
    static bool mainWindowCloseQuitApp();
    static void updateMainWindowCloseQuitApp(bool quit);
    bool autoStartApp() const;
    // Writes or removes the autostart entry and stores the flag; false (and the flag left as the
    // entry now is) when the entry could not be switched.
    [[nodiscard]] bool updateAutoStartApp(bool autoStart);
    // The page zoom factors the desktop page can be shown at.
    static constexpr double kMinZoomFactor = 0.5;
    static constexpr double kMaxZoomFactor = 3.0;
    // `factor` held within that range; NaN gives 1.0.
    static double clampedZoomFactor(double factor);
    // The stored factor held within that range; 1.0 when absent or not positive.
    double mainWindowZoomFactor() const;
    // Stored held within that range, as a 32-bit float.
    void updateMainWindowZoomFactor(double factor);

    // --- The program and the computer -------------------------------------------------------
    // 0 the program's name, 1 its short version, 2 its build version, 3 the first two characters
    // of the preferred language; any other type "".
    static std::string appInfoWithType(uint64_t type);
    // 0 the primary interface's hardware address (12 upper-case hex digits; none on failure),
    // 1 a new UUID, 2 the primary interface's IPv4 address ("127.0.0.1" when it has none), 3 the
    // computer identity from the keychain (made on first need; none when no store answers); any
    // other type "".
    // Type 3 may wait for the Secret Service unless the identity was read before: the main
    // thread asks acquireComputerIdentity() instead.
    static std::optional<std::string> computerInfoWithType(uint64_t type);
    // The computer identity (type 3 above) without blocking: read, and made on first need, off
    // the main thread; `completion` runs on the main context.
    static void acquireComputerIdentity(
        std::function<void(const std::optional<std::string>&)> completion);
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
    // Only the escapes of a double-quoted script string (no percent step), for text native code
    // puts inside such a string itself.
    static std::string scriptStringEscapes(const std::string& text);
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

    // --- Bookmark store and download folder (ZMFunctionToolsBookmarks.cpp,
    //     ZMFunctionToolsDownloadFolder.cpp) --------------------------------------------------
    // The store keeps one bookmark file per item the user chose, named by the MD5 of its path:
    // in "<data folder>/Orvalle.bookMark/downloadFolder.bookMark" for download folders
    // (isForAllUser true), else in "<data folder>/Orvalle.bookMark/<account>/<device id>".
    // Paths are taken in their normalised form (bookmarks::normalisedPath) for keys and
    // ancestors. Failures are reported by the result and a line in the transfer log.
    static constexpr const char* kDownloadPathKey = "ZMDownloadPathKey";
    static constexpr const char* kNeedAccessDownloadPathsKey = "NeedAccessDownloadPathsKey";
    static constexpr const char* kUseDefaultDownloadPathKey = "useDefaultDownloadPathKey";
    static constexpr const char* kDownloadFolderStoreName = "downloadFolder.bookMark";
    static constexpr const char* kDefaultDownloadFolderNameKey = "come_from_orvalle";

    // The store folder (not created): for download folders, or for the signed-in account's
    // phone number (else its user id) and the current device's id, each reduced to one safe
    // path component ("_" when there is none).
    static std::string bookmarkStoreFolder(bool isForAllUser);
    // Starts access to each path: allowed already, else through its own bookmark or that of its
    // top-most bookmarked ancestor. False for an empty list, and when the last path that needed
    // a bookmark had none or could not be started; a missing path is logged and skipped.
    static bool accessFileWithFilePaths(const std::vector<std::string>& paths, bool isForAllUser);
    // Counts each path down; the access started under its key ends when its count reaches 0.
    static void stopFileAccessWithFilePaths(const std::vector<std::string>& paths,
                                            bool isForAllUser);
    // Writes the bookmark of an item the user chose (full access, or read-only access for a
    // file that cannot be written; a folder only with full access). True when stored.
    static bool writeBookMarkToUserDocumentWithPathUrl(const std::string& path, bool isForAllUser);
    static void removeBookmarkDataWithPaths(const std::vector<std::string>& paths,
                                            bool isForAllUser);
    // Access counters (path key → count) under safeStorageQueue(): reads shared, writes
    // exclusive, so a read after an add or remove sees its effect. An empty key is ignored.
    int64_t fileAccessCountWithFilePathKey(const std::string& key);
    void addFileAccessCountWithPathKey(const std::string& key);
    void removeFileAccessCountWithPathKey(const std::string& key);

    // The user's Downloads folder, and the default download folder below it (named by the
    // localised "come_from_orvalle").
    static std::string userDownloadsFolder();
    static std::string defaultDownloadPath();
    // The download folder: the stored one while it exists (or can be made again inside the
    // Downloads folder), else the default folder, which is made and stored.
    static std::string downloadPath();
    // Stores and makes the folder; a folder outside the Downloads folder adds its parent to the
    // folders whose access starts at launch.
    static void setDownloadPath(const std::string& path);
    static std::vector<std::string> historyDownloadPaths();
    static bool useDefaultDownloadPath();
    static void updateUseDefaultDownloadPath(bool use);

    // --- Device request routing and tunnel ports ---------------------------------------------
    // (ZMFunctionToolsRouting.cpp, ZMFunctionToolsRelay.cpp.) How a request reaches the chosen
    // device and where a device port can be reached: on the local network, or through a local
    // port that the tunnel engine maps to the device.

    // The completion triple: code (0 = success), data (null when none) and message.
    using TripleResponseBlock =
        std::function<void(int64_t code, const json& data, const std::string& message)>;
    using IpAndPortBlock = std::function<void(const std::string& ip, const std::string& port)>;

    // The transfer manager's link, or nullptr before the transfer manager installed itself.
    static std::shared_ptr<TransferLinkServices> transferLinkServices();
    static void setTransferLinkServices(std::shared_ptr<TransferLinkServices> link);

    // --- Keeping the display awake -------------------------------------------------------------
    // One assertion, held while any reason holds (a running transfer, an open video window, an
    // open camera window); releasing one reason leaves the others' in force. Any thread.
    static void computerKeepWake(KeepWakeReason reason);
    static void destoryComputerKeepWakeAssertionID(KeepWakeReason reason);
    // Termination: drops every reason and the assertion.
    static void destoryComputerKeepWakeAssertionID();

    // A plain request to `path` (encoded first when `needEncode`); requestType 0 is a POST with
    // a JSON body of `params` (null: no body), any other value a GET. `headers` is a dictionary
    // of header fields. Completes on the main context; a failure's diagnostic goes to the HTTP
    // log.
    void _sendRequestToDeviceWithPath(const std::string& path, const json& params,
                                      uint64_t requestType, const json& headers, bool needEncode,
                                      TripleResponseBlock responseBlock);
    // Devices on the local network: (0, array of {"id", "ip", ...}, "") on the discovery's
    // completion thread (the main context).
    void acquireLocalDeviceWithResponseBlock(TripleResponseBlock responseBlock);
    // Relays a page's own API request. `domanType` 1 sends to the cloud API base, 2 to the
    // page's `baseUrl` (which must be an origin the page may talk to, see ZMFunctionToolsRelay),
    // any other value to the device request base. A "x-api-sign" header gets the request
    // re-signed. `protocol` and `devicePort` take no part.
    void replayRequestWithProtocol(const std::string& protocol, const std::string& devicePort,
                                   const std::string& relatePath, const json& params,
                                   const std::string& method, const json& query,
                                   const json& headers, int64_t domanType,
                                   const std::string& baseUrl, TripleResponseBlock responseBlock);
    // Where a device port (decimal text) can be reached: (0, {"ip", "port"}, "") or
    // (-30001, null, "tunnel_opening") when neither the local network nor the tunnel serves.
    void accessIpAndPortFromPort(const std::string& port, TripleResponseBlock responseBlock);
    // The address of a device port without waiting for the tunnel; two empty texts when the
    // tunnel cannot map the port. A newly mapped port is answered 1.0 s after the mapping.
    void realIpAndPortFromPort(const std::string& port, IpAndPortBlock complateB);
    // Waits (in 0.5 s steps on the main context) for the tunnel; callers pass 0. True at once
    // when it is open, false as soon as the device turns out to be on the local network, else the
    // tunnel's state at the 11th step.
    void _listenTunnelServerIsReadyWithTimeCount(int64_t count,
                                                 std::function<void(bool)> complateB);
    // True when the tunnel engine knows a device-side WebSocket-server port.
    bool supportDeviceInfoWebsocket() const;
    // Asks a device with "supportGlobalMode" for its remote domain and stores it.
    static void acquireDeviceRemoteDomain();
    // Finds the device's current address (local network, else its detail record), stores it
    // and always ends by telling the transfer manager's link that the network changed.
    static void updateDeviceIp();
    // Device paths → HTTP addresses for players and viewers; an empty dictionary on failure.
    // `isSecretFile` takes no part.
    static void acquireFileHttpPathsWithOriginPaths(const json& paths, int64_t type,
                                                    bool isSecretFile,
                                                    std::function<void(const json&)> completion);
    static void _acquireFileHttpPathWithOriginPaths(const json& paths, int64_t requestSourceType,
                                                    std::function<void(const json&)> responseBlock);
    // The source type that the device's file addresses carry for a media type.
    static int64_t sourceTypeFromMediaType(int64_t type);
    // Whether a page's own base URL is an origin the relay may send to (domain type 2).
    static bool isAllowedPageBaseUrl(const std::string& baseUrl);
    // Answers that the last local-network discovery has read so far (tests wait on it).
    static size_t localDiscoveryDatagramsForTesting();
    // --- End of device request routing -------------------------------------------------------

    // --- File pickers, dropped files and local files (transfers/ZMFunctionToolsPickers.cpp,
    //     transfers/ZMFunctionToolsLocalFiles.cpp, ZMFunctionToolsLocalReach.cpp) --------------
    // Turn the user's choice in an open panel (or a drop) into queued transfers, and delete or
    // test local paths for the pages. Entered on the main thread; each completes exactly once.
    // Most items one request may queue.
    static constexpr size_t kMaxTransferItems = 1000;
    using DragUploadCompletion = std::function<void(int64_t code, const std::string& message)>;

    // Downloads device files into a folder: the default download folder when the user chose to
    // download there without asking, else a folder picked on the main window (`forMainWindow`)
    // or the photo window. Completes later, on the main thread.
    void downloadSelectedFiles(const std::vector<ZMFileInfo>& files, bool forMainWindow,
                               TripleResponseBlock complateBlock);
    // Uploads files (or, with `isSelecteFolder`, folders) picked on the main window into the
    // device folder `desPath`. Without a destination it completes at once on the caller's thread.
    void uploadFileToDesPath(const std::optional<std::string>& desPath, bool isSelecteFolder,
                             TripleResponseBlock complateBlock);
    // Uploads pictures and videos: into `desPath` (choices limited to the kinds of the
    // extensions), or, when it is absent or "", into the device's photo album.
    void uploadFileToPhotoAlbumWithDesPath(const std::optional<std::string>& desPath,
                                           const std::vector<std::string>& picEtns,
                                           const std::vector<std::string>& movieEtns,
                                           TripleResponseBlock complateBlock);
    // Uploads paths that were dropped on the program into the device folder `desPath`.
    void dragUploadFiles(const std::vector<std::string>& paths, const std::string& desPath,
                         DragUploadCompletion complateB);
    // A drop of local paths on the drop target: keeps those that exist, grants them, and uploads
    // them into the user's own space. True when at least one path was kept.
    bool acceptDroppedPaths(const std::vector<std::string>& paths);
    // Removes local files and folders the program itself put there (see mayRemoveLocalPath).
    // Completes on the main thread.
    void deleteLocalFiles(const std::vector<std::string>& paths, TripleResponseBlock complateBlock);
    // (0, {"is_exist": 1 or 0}, "") at once, for a path the program may look at.
    void localFileIsExistWithPath(const std::optional<std::string>& path,
                                  TripleResponseBlock complateBlock);
    // Whether the pages may delete or test `path`: an absolute path without ".." that, with its
    // symbolic links resolved, is an item the user chose (or lies in one), or lies below the
    // download folder, a former download folder or a folder downloads were queued into.
    static bool mayChangeLocalPath(const std::string& path);
    // Whether the pages may have `path` removed: only what the program put there itself, that is
    // what lies below the download folder and the files and folders the transfer engine
    // downloaded. A folder the user chose (the download folder's parent, a folder picked for a
    // download or an upload, a dropped item) grants reading and writing for transfers, not
    // removal: neither it nor what merely lies in it may be removed.
    static bool mayRemoveLocalPath(const std::string& path);
    // Whether a document a page names may be opened in its default application: what
    // mayChangeLocalPath allows, and the program's own document cache.
    static bool mayOpenLocalDocument(const std::string& path);
    // The resolved form of a path a page names (symbolic links followed); "" when it is not
    // absolute, holds a NUL or has a ".." segment.
    static std::string normalisedPagePath(const std::string& path);
    // Whether the normalised path lies strictly below `folder` (the folder itself does not).
    static bool liesBelow(const std::string& normalised, const std::string& folder);
    // Folders that downloads were queued into during this run.
    static void rememberTaskDestination(const std::string& folder);
    static std::vector<std::string> taskDestinations();
    static void forgetTaskDestinationsForTesting();
    // Tests remove local paths through a function of their own (true: removed; nullptr: the
    // file system's removal).
    static void setLocalFileRemoverForTesting(std::function<bool(const std::string&)> remover);
    // Writes the bookmarks of paths the user chose (picked or dropped) off the main thread, then
    // runs `then` on the main thread.
    static void grantChosenPaths(std::vector<std::string> paths, std::function<void()> then);
    // True when the bookmark store holds a bookmark, still naming the same item, for the path or
    // one of the folders that hold it.
    static bool isChosenPath(const std::string& path);
    // The panel of each chooser: what it lets the user pick and its prompt.
    static ShellServices::OpenPanelOptions downloadFolderPanelOptions();
    static ShellServices::OpenPanelOptions uploadPanelOptions(bool isSelecteFolder);
    // MIME types of the movie extensions, then of the picture extensions; an extension without
    // a known type is left out (no type at all: any file may be picked).
    static ShellServices::OpenPanelOptions albumPanelOptions(
        const std::vector<std::string>& picEtns, const std::vector<std::string>& movieEtns);
    static ShellServices::OpenPanelOptions deviceAlbumPanelOptions();

    // --- Account picture (ZMFunctionToolsAccountHeader.cpp) --------------------------------
    using AccountHeaderCompletion =
        std::function<void(int64_t code, const json& data, const std::string& message)>;
    // The picture types offered when choosing an account picture, as MIME types.
    static const std::vector<std::string>& accountHeaderContentTypes();
    // Lets the user pick a picture on the main window, uploads it as the account picture and
    // stores its address in the profile. Completes once on the main thread with 0 and
    // {"path": address}, or with -20003 (cancelled), -20006 (no usable file), -20012 (not a
    // readable picture), or a request's code and its text.
    void changeAccountHeaderWithComplateBlock(AccountHeaderCompletion complateBlock);

    // --- File viewing (media/ZMFunctionToolsFileViewing.cpp,
    //     media/ZMFunctionToolsPlayerApplication.cpp) ----------------------------------------
    // Opens what a page selected: pictures in the photo page, music and videos in the players
    // or the chosen player application, documents in their default application.
    using ViewingCompletion = std::function<void(int64_t code, const std::string& message)>;
    // The path of the player application the user chose on this computer.
    static constexpr const char* kLocalVideoPlayerPathKey = "OVLocalVideoPlayerPathKey";
    // Largest document fetched into the document cache.
    static constexpr int64_t kMaxDocumentBytes = 512LL * 1024 * 1024;

    // Completes exactly once, on the main thread (an empty list at once, on the caller's
    // thread): 0 and "" when the items were handed on, else a code and its text.
    void browseFileWithFilePaths(const json& filePaths, bool isAlbumFiles, bool isMovieWallFiles,
                                 const std::string& localMovieAppPath, ViewingCompletion comlateB);
    // Device pictures: asks the device for their addresses and hands them to the photo page.
    void _acquireBrowserImageFileHttpPathWithParms(const std::vector<std::string>& paths,
                                                   const json& items, ViewingCompletion comlateB);
    // Shows the video window with the list (reusing an open one) and closes the music window.
    // `done` (optional) gets 0 once shown, or a code when no player window can be made.
    void browerMovieFiles(const std::vector<BRFileModel>& movies, int64_t index,
                          ViewingCompletion done = nullptr);
    // Shows the music window with the list (reusing an open one); the video window closes.
    void browerMusicFiles(const std::vector<BRFileModel>& musics, int64_t index,
                          ViewingCompletion done = nullptr);
    // Launches the chosen player application with the texts as arguments; the previous one ends
    // first when it still runs. False when the path is not the chosen player or it did not start.
    bool browserMovieFilesUseLocalApp(const std::string& appPath,
                                      const std::vector<std::string>& movies);
    // Opens a document whose content lies at `httpURL` (a file URL or an http(s) address) in its
    // default application; a device document is fetched into the document cache first.
    void browerDocumentFile(const ZMFileInfo& file, const std::string& httpURL, bool isPluginFile,
                            ViewingCompletion complateB);
    // Lets the user choose a player application on the main window: (0, {"path"}, ""),
    // (-20003, {}, cancelled) or (-50003, {}, not supported). A supported choice is remembered.
    void selecteLocalVideoAppPathWithComplateBlock(TripleResponseBlock complateBlock);
    // 0 for the player the user chose on this computer; -1 when nothing is at the path; -2 for
    // anything else (not an executable, another name, or another path than the chosen one).
    static int32_t judgeVideoPlayer(const std::string& path);
    // {"error_code", "message", "data": {}} of a verdict.
    static json videoPlayerErrInfoDic(int32_t verdict);
    // Whether a chosen file is a player application the program supports.
    static bool isSupportedPlayerExecutable(const std::string& path);
    // The process launched last.
    BRPlayerApplicationTask& appTask();
    // Opens an address with the desktop's default handler; false when it could not. Any thread.
    static bool openURLWithDefaultApplication(const std::string& uri);
    // Tests open documents through a function of their own (nullptr: the desktop's default).
    static void setDocumentOpenerForTesting(std::function<bool(const std::string& uri)> opener);

    // --- The device's transcoding service (media/ZMFunctionToolsTranscoding.cpp) -------------
    // GET requests under the device request base's "/olmcloud/v1/media/video/", each carrying the
    // device token "kid" ("" when none). Each completes once, on the main thread, with (code,
    // the reply's "data", message).
    static constexpr const char* kTranscodingPath = "/olmcloud/v1/media/video/";
    // The start was refused because the transcoder is busy.
    static constexpr int64_t kTranscoderBusyCode = 60005;
    // The resolutions the device offers for a file: data {"supports": [{"profile": n}, ...]}.
    void acquireMovieSupportResolutionWithDiskFilePath(const std::string& diskPath,
                                                       TripleResponseBlock responseBlock);
    // Starts a session: data {"sessionid"}.
    void startRealTimeTransformWithFilePath(const std::string& diskPath, uint64_t pixelType,
                                            int64_t offset, int64_t tsDuration,
                                            TripleResponseBlock responseBlock);
    // The session's playlist address (nothing is sent).
    static std::string acquireFileM3u8FilePathWithSessionId(const std::string& sessionId);
    void realTimeTransformHeartBeatWithSessionId(const std::string& sessionId,
                                                 TripleResponseBlock responseBlock);
    void stopRealTimeTransformWithSessionId(const std::string& sessionId,
                                            TripleResponseBlock responseBlock);
    // data {"progress": 0 to 100} of the segment at `offset` seconds.
    void acquireRealTimeTransformProgressWithSessionId(const std::string& sessionId, int64_t offset,
                                                       TripleResponseBlock responseBlock);

    // --- Local thumbnails (media/ZMFunctionToolsThumbnails.cpp) -----------------------------
    // Pictures larger than this are shrunk until their JPEG fits.
    static constexpr int64_t kThumbnailPictureLimit = 102'400;
    // Largest side of a video frame.
    static constexpr int kThumbnailFrameSide = 400;
    // Image data for a local file: a frame of a video, the artwork of a music file, a picture
    // within kThumbnailPictureLimit, or the icon of the file's kind; kept in the small-image
    // cache (0600) and served from there afterwards. None for a folder or a missing file.
    // Synchronous and safe from several threads; at most three are made at once.
    std::optional<std::vector<uint8_t>> acquireLocalFileThumbImgWithPath(const std::string& path,
                                                                         bool needAccessFile);
    // The same made on the background pool; `completion` gets the data (nullptr for none) on the
    // main thread.
    using ThumbnailCompletion = std::function<void(std::shared_ptr<const std::vector<uint8_t>>)>;
    void acquireLocalFileThumbImgInBackground(const std::string& path, bool needAccessFile,
                                              ThumbnailCompletion completion);
    // Tests see each thumbnail being made, while it holds its place (nullptr: none).
    static void setThumbnailMakingHookForTesting(std::function<void(const std::string&)> hook);

    // --- Feedback with zipped logs (transfers/ZMFunctionToolsFeedback.cpp) -------------------
    // Largest media file a feedback may carry, and largest log archive sent with one.
    static constexpr int64_t kMaxFeedbackMediaBytes = 31'457'279;
    static constexpr int64_t kMaxFeedbackLogArchiveBytes = 256LL * 1024 * 1024;
    // The older form, from the desktop page.
    void sendFeedbackWithContact(const std::string& contact, const std::string& description,
                                 bool sendLog, TripleResponseBlock responseBlock);
    // The newer form: from the desktop page (mainAppSendOsLog false) and the feedback page
    // (true). `type` is a text holding an integer.
    void userSendFeedbackWithContact(const std::string& contact, const std::string& description,
                                     bool sendLog, const std::string& type, bool mainAppSendOsLog,
                                     TripleResponseBlock responseBlock);
    void userEnterFeedbackPageWithResponseBlock(TripleResponseBlock responseBlock);
    void userExistFeedbackPageWithResponseBlock(TripleResponseBlock responseBlock);
    // The user picks one picture or video; it uploads in the background under a task key.
    void userUploadFeedbackMediaWithResponseBlock(TripleResponseBlock responseBlock);
    // Progress of one upload (a key) or of all (an empty key).
    void userUploadFeedbackMediaProgressWithTaskKey(const std::string& taskKey,
                                                    TripleResponseBlock responseBlock);
    void userCancelFeedbackMediaWithTaskKey(const std::string& taskKey,
                                            TripleResponseBlock responseBlock);
    // Removes each path that exists; failures are ignored.
    static void removeItemAtPaths(const std::vector<std::string>& paths);
    // The media table ({"<task key>": {"taskStatus", "progress", ...}}), or null when the feedback
    // page is not entered. Main thread.
    json feedbackUploadImgsDic() const;

    // --- Wallpaper, container-log export, application update
    //     (transfers/ZMFunctionToolsDownloads.cpp) ---------------------------------------------
    static constexpr int64_t kMaxWallpaperBytes = 8'388'607;
    // Free space kept beside an application image.
    static constexpr uint64_t kUpdateSpareBytes = 209'715'200;
    static constexpr const char* kDefaultAppImageName = "OrvalleCloud.dmg";
    void uploadDeskBackgroudImageFromComputerWithResponseBlock(TripleResponseBlock responseBlock);
    // Streams a container's log into a folder the user picks. Completes once the request
    // started; how it ends goes to the transfer log (the file is there whole, or not at all).
    void exportDockerContainerLogWithContainerId(const std::string& containerId,
                                                 TripleResponseBlock responseBlock);
    // The user's Downloads folder.
    static std::string systemDownloadPath();
    // Downloads an application image (https only) into the Downloads folder.
    void downloadNewAppWithDownloadUrl(const std::string& url,
                                       const std::optional<std::string>& fileName,
                                       uint64_t fileSize, TripleResponseBlock responseBlock);
    // (0, {"status", "totalSize", "receiveSize", "errMsg"}, "") of the latest image download.
    void downloadNewAppProgressWithResponseBlock(TripleResponseBlock responseBlock);
    // Hands the finished image to the desktop's default handler (never runs it), tears the
    // transfer module down and ends the process one second after success.
    void openNewAppWithResponseBlock(TripleResponseBlock responseBlock);
    void realDownloadFileWithDesPath(const std::string& desPath, const std::string& requestUrl,
                                     const std::string& containerId,
                                     TripleResponseBlock responseBlock);
    void realDownloadNewAppWithDesPath(const std::string& desPath, const std::string& requestUrl,
                                       const std::string& fileName, uint64_t fileSize,
                                       TripleResponseBlock responseBlock);
    // A snapshot of the streamed-download table (task id as text → entry, without handles).
    json downloadTaskInfo() const;
    // Tests: the opener of the downloaded image (true when opened) and the free space of a
    // folder (nullptr restores each); the process end is process_end's.
    static void setAppImageOpenerForTesting(std::function<bool(const std::string& uri)> opener);
    static void setDownloadsFreeSpaceForTesting(
        std::function<std::optional<uint64_t>(const std::string& folder)> source);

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
    // The process-wide music engine: none until the first music open stores the one it made;
    // never cleared afterwards. Main thread.
    const std::shared_ptr<BRAudioEngine>& vlcAudioPlayer() const { return vlcAudioPlayer_; }
    void setVlcAudioPlayer(std::shared_ptr<BRAudioEngine> player) {
        vlcAudioPlayer_ = std::move(player);
    }
    // The last file drop onto a page: {"code": 0, "data": [paths]} or {"code", "message"}.
    std::optional<json> dragResourceInfo() const;
    void setDragResourceInfo(const std::optional<json>& info);
    // The last drop's result, cleared in the same step: each drop is taken once.
    std::optional<json> takeDragResourceInfo();

  private:
    std::shared_ptr<BRPlayerApplicationTask> appTask_;
    std::shared_mutex safeStorageQueue_;
    std::map<std::string, int64_t> fileAccessFlagsDic_;
    std::counting_semaphore<> thumbImgSemaphore_{3};
    std::atomic<int32_t> volumeValue_{30};
    std::shared_ptr<BRAudioEngine> vlcAudioPlayer_;

    mutable std::mutex mutex_;
    json spaceListArray_ = json::array();
    std::optional<std::string> currentWebShowPath_;
    std::optional<json> dragResourceInfo_;
    // Delayed calls and completions that reach back to this instance check it first.
    Liveness liveness_;

    // Feedback media and streamed downloads; made on first use. Declared last so that it goes
    // first: its download session stops before the rest of this object does.
    ZMTransfersState& transfersState() const;
    void startFeedbackMediaUpload(const std::string& path, std::vector<uint8_t> bytes,
                                  TripleResponseBlock responseBlock);
    mutable std::once_flag transfersStateOnce_;
    mutable std::shared_ptr<ZMTransfersState> transfersState_;
};
