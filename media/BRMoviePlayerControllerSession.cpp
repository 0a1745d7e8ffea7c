// The video player's transcoding session: the start with its fallback to the direct address,
// the heartbeat every 4 s, the progress toasts every 1.5 s, the stop before anything else plays,
// and the resolution offer behind the control bar's resolution button.
#include "media/BRMoviePlayerController.h"
#include "media/BRPlayRecordStore.h"
#include "platform/LogMasking.h"
#include "services/ZMFunctionTools.h"

#include <glib.h>

#include <algorithm>

namespace {

ZMFunctionTools& tools() {
    return ZMFunctionTools::shareFunctionTools();
}

// The play record of an item: (recordTime in ms, recordPosition), zeros without one.
std::pair<int64_t, double> recordOf(const BRFileModel& item) {
    auto record = BRPlayRecordStore::sharePlayRecordHandle().acquirePlayRecordInfoWithFilePath(
        BRPlayRecordStore::savePathFromFileModel(item));
    if (!record) return {0, 0.0};
    const auto& time = (*record)["recordTime"];
    const auto& position = (*record)["recordPosition"];
    return {time.is_number() ? time.get<int64_t>() : 0,
            position.is_number() ? static_cast<double>(position.get<float>()) : 0.0};
}

}  // namespace

std::optional<std::vector<int64_t>> BRMoviePlayerController::resolutionListFromSupports(
    const json& data) {
    if (!data.is_object()) return std::nullopt;
    std::vector<int64_t> list;
    auto supports = data.find("supports");
    if (supports != data.end() && supports->is_array()) {
        for (const json& entry : *supports) {
            if (!entry.is_object()) continue;
            auto profile = entry.find("profile");
            if (profile == entry.end() || !profile->is_number_integer()) continue;
            const int64_t type = profile->get<int64_t>();
            list.push_back(type == 0 ? 1 : type);
        }
    }
    if (std::find(list.begin(), list.end(), 0) == list.end()) list.push_back(0);
    return list;
}

// ---------------------------------------------------------------------------------------------
// Start

void BRMoviePlayerController::startTranscodingSession(BRFileModel& item) {
    showLoadingViewWithProgress("");
    const uint64_t generation = playGeneration_;
    const std::string diskPath = item.diskPath;
    tools().startRealTimeTransformWithFilePath(
        diskPath, static_cast<uint64_t>(item.resolutionType), 0, kSegmentSeconds,
        [this, token = liveness_.token(), generation](int64_t code, const json& data,
                                                      const std::string&) {
            const std::string sessionId =
                data.is_object() && data.contains("sessionid") && data["sessionid"].is_string()
                    ? data["sessionid"].get<std::string>()
                    : std::string();
            // The window closed, or another play() took over while the device started this
            // session: nobody will play it or keep it alive, so it ends at once.
            if (token.expired() || closed_ || generation != playGeneration_) {
                if (code == 0 && !sessionId.empty()) {
                    tools().stopRealTimeTransformWithSessionId(sessionId, nullptr);
                }
                return;
            }
            BRFileModel* current = currentItem();
            if (!current) return;
            if (code != 0 || sessionId.empty()) {
                // The item plays directly from its device address.
                current->resolutionType = 0;
                current->resolutionArray.reset();
                views_.updateResolutionWithTitle(current->resolutionTypeString());
                const double position = recordOf(*current).second;
                showBottomToastViewWithType(
                    BRMoviePlayerViews::kPlainToast,
                    text(code == ZMFunctionTools::kTranscoderBusyCode ? "bitrate_trans_busy"
                                                                      : "bitrate_trans_error"),
                    true);
                openPlayer(current->path, 0, position);
                return;
            }
            tsSessionId_ = sessionId;
            const std::string playlist =
                ZMFunctionTools::acquireFileM3u8FilePathWithSessionId(sessionId);
            // The address carries the device token: the debug log gets it masked.
            g_log("Orvalle", G_LOG_LEVEL_DEBUG, "m3u8 playlist: %s",
                  log_masking::maskSecrets(playlist).c_str());
            startHeart();
            const auto [recordTime, position] = recordOf(*current);
            openPlayer(playlist, 0, position);
            queryRealTimeTransformProgressWithVideoOffset(recordTime / 1000, 1);
        });
}

// ---------------------------------------------------------------------------------------------
// Heartbeat and stop

void BRMoviePlayerController::stopHeardBeatWithComplate(TripleBlock done) {
    heartbeat_.cancel();
    if (tsSessionId_.empty()) {
        if (done) done(0, json(), "");
        return;
    }
    // Cleared before the request goes out: a heartbeat or progress query due meanwhile finds no
    // session.
    const std::string sessionId = std::move(tsSessionId_);
    tsSessionId_.clear();
    tools().stopRealTimeTransformWithSessionId(
        sessionId,
        [done = std::move(done)](int64_t code, const json& data, const std::string& message) {
            if (done) done(code, data, message);
        });
}

void BRMoviePlayerController::startHeart() {
    if (tsSessionId_.empty()) return;
    tools().realTimeTransformHeartBeatWithSessionId(
        tsSessionId_, liveness_.guard([this](int64_t, const json&, const std::string&) {
            // Whatever the answer, the next beat comes 4 s later (it finds no session once the
            // session was stopped).
            heartbeat_.schedule(kHeartbeatInterval, liveness_.guard([this] { startHeart(); }));
        }));
}

// ---------------------------------------------------------------------------------------------
// Progress

void BRMoviePlayerController::queryRealTimeTransformProgressWithVideoOffset(
    int64_t offset, int64_t needShowTransformSuccess) {
    offsetTime_ = offset;
    needShowTransformSuccess_ = needShowTransformSuccess;
    realQueryRealTimeTransformProgress();
}

void BRMoviePlayerController::realQueryRealTimeTransformProgress() {
    if (tsSessionId_.empty()) {
        hideBottomToastView();
        return;
    }
    progressQuery_.cancel();
    const std::string sessionId = tsSessionId_;
    tools().acquireRealTimeTransformProgressWithSessionId(
        sessionId, offsetTime_,
        liveness_.guard([this, sessionId](int64_t code, const json& data, const std::string&) {
            // An answer about a session that has ended since says nothing about this one.
            if (sessionId != tsSessionId_) return;
            handleProgressReply(code, data);
        }));
}

void BRMoviePlayerController::handleProgressReply(int64_t code, const json& data) {
    const bool afterStart = needShowTransformSuccess_ == 1;
    if (code != 0) {
        if (afterStart) {
            showBottomToastViewWithType(BRMoviePlayerViews::kPlainToast,
                                        text("bitrate_trans_error"), true);
        } else {
            hideBottomToastView();
        }
        return;
    }
    int64_t percent = 0;
    if (data.is_object()) {
        auto progress = data.find("progress");
        if (progress != data.end() && progress->is_number_integer())
            percent = progress->get<int64_t>();
    }
    if (percent >= 100) {
        if (afterStart) {
            const BRFileModel* item = currentItem();
            showBottomToastViewWithType(
                BRMoviePlayerViews::kPlainToast,
                textWith("changed_to_someone", item ? item->resolutionTypeString() : ""), true);
        } else {
            showBottomToastViewWithType(BRMoviePlayerViews::kPlainToast, text("checkout_90"),
                                        false);
            // Not cancelled by a later toast: it hides whatever toast shows then.
            dispatch::after(kCatchUpToastDelay, liveness_.guard([this] { hideBottomToastView(); }));
        }
        return;
    }
    // The device's own number, as it sent it.
    showBottomToastViewWithType(
        BRMoviePlayerViews::kPlainToast,
        textWith(afterStart ? "checkouting_progress" : "transforming_progress",
                 std::to_string(std::max<int64_t>(0, percent))),
        false);
    progressQuery_.schedule(kProgressInterval,
                            liveness_.guard([this] { realQueryRealTimeTransformProgress(); }));
}

// ---------------------------------------------------------------------------------------------
// Resolution offer

void BRMoviePlayerController::showResolutionOffer() {
    BRFileModel* item = currentItem();
    if (!item) return;
    auto toggle = [this] {
        if (views_.isPopupShown(BRMoviePlayerViews::Popup::Resolution)) {
            views_.hidePopup(BRMoviePlayerViews::Popup::Resolution);
        } else {
            views_.showPopup(BRMoviePlayerViews::Popup::Resolution);
        }
    };
    if (item->resolutionArray) {
        // Rebuilt for this item: the popup may still hold the rows of the item before.
        views_.resetSubViewWithSupportResolution(*item->resolutionArray, item->resolutionType);
        toggle();
        return;
    }
    if (!ZMFunctionTools::isStream(item->path) || item->diskPath.empty()) {
        item->resolutionArray = std::vector<int64_t>{0};
        views_.resetSubViewWithSupportResolution(*item->resolutionArray, item->resolutionType);
        toggle();
        return;
    }
    showLoadingViewWithProgress("");
    const int64_t index = movieIndex_;
    const std::string diskPath = item->diskPath;
    tools().acquireMovieSupportResolutionWithDiskFilePath(
        diskPath, liveness_.guard([this, index, diskPath, toggle](int64_t code, const json& data,
                                                                  const std::string&) {
            hiddenLoadingView();
            BRFileModel* current = currentItem();
            // The list moved on meanwhile: this answer is about another item.
            if (!current || movieIndex_ != index || current->diskPath != diskPath) return;
            auto list = code == 0 ? resolutionListFromSupports(data) : std::nullopt;
            if (list) {
                current->resolutionArray = *list;
                views_.resetSubViewWithSupportResolution(*list, current->resolutionType);
            } else {
                // Asked again at the next press.
                views_.resetSubViewWithSupportResolution({0}, 0);
            }
            toggle();
        }));
}
