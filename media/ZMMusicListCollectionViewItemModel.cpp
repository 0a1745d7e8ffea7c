/*
 * Turns a bound track into the look of one playlist row and finds its thumbnail. setFileInfo()
 * sets the text and marks but leaves the thumbnail alone, so startDownloadFileThumbImg() has to
 * follow it to show the new track's picture. That method looks in the cache first, then has a
 * local picture made or a device picture downloaded. Late results pass through a liveness guard,
 * for a row that is gone, and a comparison with fileInfo_, for a row bound to another track.
 */
#include "media/ZMMusicListCollectionViewItemModel.h"

#include "platform/AtomicFile.h"
#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMImage.h"
#include "services/ZMSDKTools.h"
#include "services/ZMWebImageDownloader.h"

#include <sys/stat.h>

// Stands for one download in tokenArray_. It is created before the operation exists, so that the
// completion handler can capture it and later find its own entry.
struct ZMMusicListCollectionViewItemModel::Token {
    std::shared_ptr<ZMWebImageDownloader::Operation> operation;
};

namespace {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives nullptr for a file that cannot be read within the limit of 8 * 1024 * 1024 = 8388608 bytes
// and also for an empty one, so callers need a single test for "no usable picture".
std::shared_ptr<const std::vector<uint8_t>> readCached(const std::string& path) {
    auto data = atomic_file::readBounded(
        path, ZMMusicListCollectionViewItemModel::kMaxCachedThumbnailBytes);
    if (!data || data->empty()) return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(std::move(*data));
}

}  // namespace

ZMMusicListCollectionViewItemModel::ZMMusicListCollectionViewItemModel() = default;

ZMMusicListCollectionViewItemModel::~ZMMusicListCollectionViewItemModel() {
    cancelDownloads();
}

bool ZMMusicListCollectionViewItemModel::isStream(const std::string& path) {
    return ZMFunctionTools::isStream(path);
}

std::string ZMMusicListCollectionViewItemModel::cacheFilePath(const BRFileModel& track) {
    // A device track is keyed by its path on the device, not by its stream address, and gets a
    // ".jpg" ending; a local track is keyed by its file path and gets no ending.
    if (isStream(track.path)) {
        return ZMSDKTools::smallImageCacheFolderPath() + "/" +
               ZMSDKTools::md5ForString(track.diskPath) + ".jpg";
    }
    // The very file the local thumbnail maker writes.
    return ZMSDKTools::smallImageCacheFolderPath() + "/" + ZMSDKTools::md5ForString(track.path);
}

void ZMMusicListCollectionViewItemModel::setFileInfo(BRMusicItem item) {
    fileInfo_ = std::move(item);
    // With no track both flags are false, which gives the start image, no playing mark, an inset
    // of 8 and an empty name.
    const bool playing = fileInfo_ && fileInfo_->isPlaying;
    const bool selected = fileInfo_ && fileInfo_->isSelected;
    controlImage_ = playing ? "music_list_stop" : "music_list_start";
    playingMarkVisible_ = selected;
    nameInset_ = selected ? 24 : 8;
    nameHighlighted_ = selected;
    nameText_ = fileInfo_ ? fileInfo_->name : std::string();
    notify();
}

void ZMMusicListCollectionViewItemModel::pointerEntered() {
    controlBtnVisible_ = true;
    notify();
}

void ZMMusicListCollectionViewItemModel::pointerLeft() {
    controlBtnVisible_ = false;
    notify();
}

void ZMMusicListCollectionViewItemModel::showThumbnail(std::shared_ptr<const Bytes> data,
                                                       bool clipped) {
    thumbnail_ = std::move(data);
    // Without data the clipped flag stays false, whatever the caller asked for.
    thumbnailClipped_ = thumbnail_ && clipped;
    notify();
}

void ZMMusicListCollectionViewItemModel::cancelDownloads() {
    for (const auto& token : tokenArray_) {
        if (token->operation) token->operation->cancel();
    }
    tokenArray_.clear();
}

void ZMMusicListCollectionViewItemModel::startDownloadFileThumbImg() {
    const BRMusicItem track = fileInfo_;
    if (!track) return showThumbnail(nullptr, false);
    // The track is captured by value and compared with the one bound when the result arrives.
    // Comparing the items rather than the row matters because a row object is reused for other
    // tracks.
    auto stillShown = [this, track] { return fileInfo_ == track; };

    if (!isStream(track->path)) {
        const std::string cache = cacheFilePath(*track);
        if (auto cached = readCached(cache)) return showThumbnail(std::move(cached), true);
        // The earlier track's picture is cleared before the slow work starts, so it does not stand
        // beside the new name meanwhile.
        showThumbnail(nullptr, false);
        ZMFunctionTools::shareFunctionTools().acquireLocalFileThumbImgInBackground(
            track->path, true,
            liveness_.guard([this, stillShown](std::shared_ptr<const Bytes> data) {
                if (data && stillShown()) showThumbnail(std::move(data), true);
            }));
        return;
    }

    // A reused row lets go of the downloads it started for its earlier track.
    cancelDownloads();
    if (track->diskPath.empty()) return showThumbnail(nullptr, false);
    const std::string cache = cacheFilePath(*track);
    if (fileExists(cache)) {
        // The guarded callback is made here and only handed through the background thread. The
        // file is read there, while the row itself is touched after dispatch::main() has brought
        // the result back.
        auto done = liveness_.guard([this, stillShown](std::shared_ptr<const Bytes> data) {
            if (data && stillShown()) showThumbnail(std::move(data), true);
        });
        dispatch::background([cache, done]() mutable {
            auto data = readCached(cache);
            dispatch::main([done, data]() mutable { done(std::move(data)); });
        });
        return;
    }
    showThumbnail(nullptr, false);
    auto token = std::make_shared<Token>();
    auto completed =
        liveness_.guard([this, stillShown, token, cache](const ZMWebImageDownloader::Bytes& data,
                                                         const std::string& error, bool) {
            // The entry leaves the list before the result is judged, so failed downloads and those
            // for a track no longer shown stop counting in runningDownloads() too.
            std::erase(tokenArray_, token);
            if (!error.empty() || data.empty() || !stillShown()) return;
            auto shown = std::make_shared<const Bytes>(data);
            showThumbnail(shown, true);
            // The picture is already on screen, so a failed write costs only the cache entry. The
            // task holds the shared bytes and the path but not the row, and can therefore finish
            // after the row is gone.
            dispatch::background([cache, shown] {
                // Only a picture goes into the cache (not an error page that came with status 200).
                if (!ZMImage::imageWithData(*shown)) return;
                if (!atomic_file::write(cache, std::string(shown->begin(), shown->end()), 0600)) {
                    ZMSDKTools::consoleLog("thumbnail cache write failed: " + cache);
                }
            });
        });
    token->operation = ZMWebImageDownloader::webImageDownloader()->downloadImageWithURL(
        track->thumbImgPath, std::move(completed));
    if (token->operation) tokenArray_.push_back(token);
}
