// File viewing: where the items a page opens go (see FileViewingPlan), and carrying that out on
// the main thread. Every call completes exactly once.
#include "media/BRPlayerWindowFactory.h"
#include "media/CrossAssistTool.h"
#include "media/FileViewingPlan.h"
#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/JsonFields.h"
#include "platform/SharedSlot.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResponseInfo.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <glib.h>
#include <sys/stat.h>

namespace {

using json = ZMFunctionTools::json;
using Completion = ZMFunctionTools::ViewingCompletion;

// The function-local static is created on first use, and shared(), setShared() and
// showPlayerWindow all work on this one slot.
SharedSlot<BRPlayerWindowFactory>& factorySlot() {
    static SharedSlot<BRPlayerWindowFactory> slot;
    return slot;
}

// True for a folder as well as a file, since only the success of stat counts. stat follows links,
// so a link whose target is gone counts as missing. planFileViewing receives this function as its
// test for what lies on this computer.
bool existsLocally(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Wraps a completion so that it runs at most once and tolerates being empty.
Completion once(Completion completion) {
    // The returned function may be copied into several callbacks. All copies share this one
    // pending completion, so a call through one of them disarms the rest.
    auto pending = std::make_shared<Completion>(std::move(completion));
    return [pending](int64_t code, const std::string& message) {
        // Moved out and cleared before it runs, so a call made from inside the completion finds
        // nothing left to run. The clearing is explicit because a moved-from std::function has no
        // guaranteed state. No lock guards this, so copies must not be called from two threads at
        // once.
        Completion run = std::move(*pending);
        *pending = nullptr;
        if (run) run(code, message);
    };
}

// Closes the other kind's window, then gives the open window of this kind the list or makes and
// registers one, and brings it to the front.
void showPlayerWindow(ShellServices::PlayerWindowKind kind, const std::vector<BRFileModel>& list,
                      int64_t index, const Completion& complete) {
    using Kind = ShellServices::PlayerWindowKind;
    auto shell = ZMFunctionTools::shellServices();
    auto factory = factorySlot().get();
    // A window needs both the shell, which remembers it, and the factory, which builds it. Lacking
    // either gives the same answer as a file type that cannot be shown.
    if (!shell || !factory)
        return complete(result_code::kNotReviewable, localized("file_type_not_support_review"));
    const Kind other = kind == Kind::Movie ? Kind::Music : Kind::Movie;
    if (auto window = shell->playerWindow(other)) {
        factory->closeWindow(window);
        // Closing may already have changed what the shell has registered, so the entry is cleared
        // only while it still holds the window just closed.
        if (shell->playerWindow(other) == window) shell->setPlayerWindow(other, nullptr);
    }
    auto window = shell->playerWindow(kind);
    const bool movie = kind == Kind::Movie;
    // An open window of this kind takes the new list and index and stays registered. Only a newly
    // made one has to be given to the shell, so that the next call finds it instead of making a
    // second.
    if (window) {
        movie ? factory->playMovies(window, list, index) : factory->playMusics(window, list, index);
    } else {
        window =
            movie ? factory->makeMovieWindow(list, index) : factory->makeMusicWindow(list, index);
        shell->setPlayerWindow(kind, window);
    }
    factory->presentWindow(window);
    complete(result_code::kSuccess, "");
}

}  // namespace

// The caller gets shared ownership, so a factory in use stays alive even if setShared replaces it
// meanwhile.
std::shared_ptr<BRPlayerWindowFactory> BRPlayerWindowFactory::shared() {
    return factorySlot().get();
}

// Replaces the factory for later calls. With a null one, showPlayerWindow opens nothing and
// answers kNotReviewable.
void BRPlayerWindowFactory::setShared(std::shared_ptr<BRPlayerWindowFactory> factory) {
    factorySlot().set(std::move(factory));
}

void ZMFunctionTools::browseFileWithFilePaths(const json& filePaths, bool isAlbumFiles,
                                              bool isMovieWallFiles,
                                              const std::string& localMovieAppPath,
                                              ViewingCompletion comlateB) {
    Completion done = once(std::move(comlateB));
    // This refusal completes at once on the caller's thread; everything after it runs in the block
    // sent to the main thread.
    if (!filePaths.is_array() || filePaths.empty()) {
        return done(result_code::kNothingSelected, localized("file_selected_cannot_empty"));
    }
    dispatch::main([this, filePaths, isAlbumFiles, isMovieWallFiles, localMovieAppPath, done] {
        using file_viewing::Route;
        // Held by shared_ptr because the address callbacks below run after this block has returned
        // and still need the plan.
        auto plan = std::make_shared<file_viewing::Plan>(file_viewing::planFileViewing(
            filePaths, isAlbumFiles, isMovieWallFiles, existsLocally));
        switch (plan->route) {
            case Route::EmptyList:
                return done(result_code::kNothingSelected, localized("file_selected_cannot_empty"));
            case Route::Unsupported:
                return done(result_code::kNotReviewable, localized("file_type_not_support_review"));
            case Route::Photo:
                // Photos on the device first need download addresses, and the called method then
                // shows them and completes. Local photos go straight to the browser.
                if (!plan->photoIsLocal) {
                    return _acquireBrowserImageFileHttpPathWithParms(plan->photoDevicePaths,
                                                                     plan->photoItems, done);
                }
                if (auto shell = shellServices())
                    shell->showPhotoBrowserWithFileList(plan->photoItems);
                return done(result_code::kSuccess, "");
            case Route::Document: {
                ZMFileInfo file = plan->document;
                // Three cases, in this order: an original path that exists here is opened as a
                // file URI; with no original path, file.path is used as the address; any other
                // original path is taken as one on the device, which is asked for an address.
                if (!file.original_path.empty() && existsLocally(file.original_path)) {
                    std::string fileUrl =
                        takeChars(g_filename_to_uri(file.original_path.c_str(), nullptr, nullptr));
                    return browerDocumentFile(file, fileUrl, false, done);
                }
                if (file.original_path.empty())
                    return browerDocumentFile(file, file.path, false, done);
                return acquireFileHttpPathsWithOriginPaths(
                    json::array({file.original_path}), -1, file.isDeviceSecretFile,
                    [this, file, done](const json& answer) mutable {
                        // One path was asked for, so the first value of the answer is the one
                        // wanted. Emptiness is tested before begin() is read.
                        if (!answer.is_object() || answer.empty() || !answer.begin()->is_string()) {
                            // No address for the document: say so instead of staying silent.
                            return done(result_code::kCacheFailed, localized("file_cache_failed"));
                        }
                        // The address replaces the path because browerDocumentFile names its cache
                        // file by the MD5 of file.path.
                        file.path = answer.begin()->get<std::string>();
                        browerDocumentFile(file, file.path, false, done);
                    });
            }
            // Only these two routes leave the switch; they share the list building and address
            // lookup below.
            case Route::Music:
            case Route::Video:
                break;
        }

        const bool video = plan->route == Route::Video;
        // Shows the list, or launches the chosen player application with it.
        auto finish = [this, plan, video, localMovieAppPath, done](const json& addresses) {
            // The addresses are an empty object when no lookup was needed. A chosen player
            // application matters for video only; music always goes to the built-in window.
            file_viewing::MediaList list = file_viewing::mediaListFromPlan(*plan, addresses);
            if (!video) return browerMusicFiles(list.models, list.index, done);
            if (localMovieAppPath.empty()) return browerMovieFiles(list.models, list.index, done);
            // A refused or failed launch ends in kPlayerOpenFailed and does not fall back to the
            // built-in window.
            if (browserMovieFilesUseLocalApp(
                    localMovieAppPath, file_viewing::playerApplicationArguments(*plan, list))) {
                return done(result_code::kSuccess, "");
            }
            done(result_code::kPlayerOpenFailed, localized("exe_player_open_failed"));
        };
        // Done before the addresses are requested, so the video window does not stay open while
        // the device answers.
        if (auto shell = shellServices(); shell && !video) {
            // Opening music closes the video window.
            if (auto movie = shell->playerWindow(ShellServices::PlayerWindowKind::Movie)) {
                if (auto factory = BRPlayerWindowFactory::shared()) factory->closeWindow(movie);
            }
        }
        if (!plan->hasDevicePaths || plan->devicePathsAreLocal) return finish(json::object());
        const std::vector<std::string> paths = [&] {
            std::vector<std::string> list;
            for (const auto& entry : plan->entries) {
                // Entries without a device path are left out, so the request can be shorter than
                // the plan: three entries, one of them without a path, send two.
                if (!entry.devicePath.empty()) list.push_back(entry.devicePath);
            }
            return list;
        }();
        acquireFileHttpPathsWithOriginPaths(
            json(paths), video ? 5 : 3, plan->secretFile,
            [video, finish, done](const json& addresses) {
                // Only video stops here. Music goes on to finish even when the answer is empty.
                if (video && (!addresses.is_object() || addresses.empty())) {
                    // The device gave no address: an error the page shows, not a black window.
                    return done(result_code::kCacheFailed, localized("file_cache_failed"));
                }
                finish(addresses);
            });
    });
}

// Works in two requests: the first finds the address and port, the second trades the device paths
// for download addresses. The items are then completed from that reply and shown.
void ZMFunctionTools::_acquireBrowserImageFileHttpPathWithParms(
    const std::vector<std::string>& paths, const json& items, ViewingCompletion comlateB) {
    Completion done = once(std::move(comlateB));
    // photoItemsFromPathMap takes a whole plan, so one is rebuilt here with just the photo fields
    // filled. The callbacks hold copies, because the references passed in may be gone when they
    // run.
    file_viewing::Plan plan;
    plan.route = file_viewing::Route::Photo;
    plan.photoDevicePaths = paths;
    plan.photoItems = items;
    accessIpAndPortFromPort("80", [plan, done](int64_t code, const json& address,
                                               const std::string& message) {
        if (code != result_code::kSuccess) {
            ZMSDKTools::writeHttpResponseToDownloadDir(message);
            return done(code, message);
        }
        // Used for the request and again in the reply, where photoItemsFromPathMap needs it beside
        // the path map.
        const std::string base = "http://" + json_fields::textOr(address, "ip") + ":" +
                                 json_fields::textOr(address, "port");
        ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
        // There may be no connected device; the request then carries an empty device id.
        auto device = manager.currentConnectDevice();
        std::string url = ZMHttpURL::withAccessTokenAndDeviceId(
            base + "/gateway/api/v1/file/downloadUrls", manager.accessToken(),
            device ? device->device_id : std::string());
        json body = {{"paths", json(plan.photoDevicePaths)},
                     {"kid", manager.deviceToken()},
                     {"ssig", ZMHttpURL::filePathSsig()}};
        ZMHttpRequest::requestURL(
            url, 0, body, {}, std::nullopt, std::nullopt,
            [plan, base, done](const ZMResponseInfo& reply) {
                if (reply.responseCode != result_code::kSuccess) {
                    ZMSDKTools::writeHttpResponseToDownloadDir(reply.responseFullMsg.value_or(""));
                    // The program's own text for the code comes first, then the message in the
                    // reply, then an empty string.
                    auto text = errMsgFromMyRequestErrorCode(reply.responseCode);
                    return done(reply.responseCode,
                                text ? *text : reply.responseMessage.value_or(""));
                }
                // Stays an empty object when the reply has no usable map, so photoItemsFromPathMap
                // still gets an object and the browser is still shown.
                json pathMap = json::object();
                if (const json* data = reply.jsonData(); data && data->is_object()) {
                    auto it = data->find("pathMap");
                    if (it != data->end() && it->is_object()) pathMap = *it;
                }
                json list = file_viewing::photoItemsFromPathMap(plan, pathMap, base);
                if (auto shell = shellServices()) shell->showPhotoBrowserWithFileList(list);
                done(result_code::kSuccess, "");
            });
    });
}

void ZMFunctionTools::browerMovieFiles(const std::vector<BRFileModel>& movies, int64_t index,
                                       ViewingCompletion done) {
    // May wrap a completion that is already wrapped, which is harmless: each layer lets a single
    // call through.
    Completion complete = once(std::move(done));
    dispatch::main([movies, index, complete] {
        showPlayerWindow(ShellServices::PlayerWindowKind::Movie, movies, index, complete);
    });
}

// Unlike browerMovieFiles, this does not switch to the main thread. It handles windows directly,
// so it has to be called there.
void ZMFunctionTools::browerMusicFiles(const std::vector<BRFileModel>& musics, int64_t index,
                                       ViewingCompletion done) {
    showPlayerWindow(ShellServices::PlayerWindowKind::Music, musics, index, once(std::move(done)));
}
