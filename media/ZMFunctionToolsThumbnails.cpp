// Local thumbnails: made once per path (at most three at a time) and kept in the small-image
// cache.
#include "media/BRMediaDecoder.h"
#include "media/CrossAssistTool.h"
#include "platform/AtomicFile.h"
#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/Resources.h"
#include "services/ZMFileInfo.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMImage.h"
#include "services/ZMSDKTools.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cmath>
#include <mutex>

namespace {

using Bytes = std::vector<uint8_t>;

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& makingHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::optional<Bytes> jpegOf(const std::optional<ZMImage>& image) {
    if (!image) return std::nullopt;
    return image->jpegRepresentation(100);
}

std::optional<Bytes> videoFrame(const std::string& path) {
    GObjectRef<GdkPixbuf> frame = adoptRef(
        BRMediaDecoder::frameAtThirdOfDuration(path, ZMFunctionTools::kThumbnailFrameSide));
    if (!frame) return std::nullopt;
    return jpegOf(ZMImage::imageWithPixbuf(frame.get()));
}

// Shrinks picture data until its JPEG is within the limit; stops when a round leaves the length
// unchanged. None when a round cannot decode its data.
std::optional<Bytes> shrunkPicture(Bytes current) {
    const int64_t limit = ZMFunctionTools::kThumbnailPictureLimit;
    std::optional<size_t> previous;
    while (!previous || current.size() != *previous) {
        float factor = std::sqrt(static_cast<float>(limit) / static_cast<float>(current.size()));
        // Decoded at the new size at once: the same whole pixels as drawing the full picture
        // smaller, without decoding detail that would be dropped.
        auto image = ZMImage::imageWithData(current, factor);
        if (!image) return std::nullopt;
        auto next = jpegOf(image->drawnInSize(image->width(), image->height()));
        if (!next) return std::nullopt;
        previous = current.size();
        current = std::move(*next);
        if (static_cast<int64_t>(current.size()) <= limit) break;
    }
    return current;
}

std::optional<Bytes> pictureThumbnail(const std::string& path) {
    auto bytes = atomic_file::readBounded(path, ZMImage::kMaxFileBytes);
    if (!bytes) return std::nullopt;
    if (static_cast<int64_t>(bytes->size()) > ZMFunctionTools::kThumbnailPictureLimit) {
        return shrunkPicture(std::move(*bytes));
    }
    auto encoded = jpegOf(ZMImage::imageWithData(*bytes));
    return encoded ? encoded : bytes;
}

std::optional<Bytes> kindIcon(const std::string& iconName) {
    auto image =
        ZMImage::imageWithContentsOfFile(resources::pathFor("icons/" + iconName + "_big.png"));
    if (!image) return std::nullopt;
    return jpegOf(image->drawnInSize(image->width(), image->height()));
}

}  // namespace

void ZMFunctionTools::setThumbnailMakingHookForTesting(
    std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    makingHook() = std::move(hook);
}

std::optional<std::vector<uint8_t>> ZMFunctionTools::acquireLocalFileThumbImgWithPath(
    const std::string& path, bool needAccessFile) {
    const std::string cacheFile =
        ZMSDKTools::smallImageCacheFolderPath() + "/" + ZMSDKTools::md5ForString(path);
    if (auto cached = atomic_file::readBounded(cacheFile, ZMImage::kMaxFileBytes)) return cached;

    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;

    thumbImg_semaphore().acquire();
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = makingHook();
    }
    if (hook) hook(path);

    ZMFileInfo probe;
    const uint64_t kind = probe.acquireFileTypeWithName(CrossAssistTool::lastPathComponent(path));
    const std::string ext = CrossAssistTool::lowerPathExtension(path);
    const bool framed =
        kind == ZMFileInfo::Movie && (ext == "mov" || ext == "mp4" || ext == "m4v" || ext == "mpv");
    const bool readsFile = framed || kind == ZMFileInfo::Music || kind == ZMFileInfo::Picture;

    std::optional<Bytes> result;
    if (readsFile && needAccessFile) accessFileWithFilePaths({path}, false);
    if (framed) {
        result = videoFrame(path);
    } else if (kind == ZMFileInfo::Music) {
        result = BRMediaDecoder::attachedArtwork(path);
    } else if (kind == ZMFileInfo::Picture) {
        result = pictureThumbnail(path);
    }
    if (readsFile && needAccessFile) stopFileAccessWithFilePaths({path}, false);
    if (!result) result = kindIcon(probe.defaultCoverImgName);

    thumbImg_semaphore().release();
    if (result) {
        // A cache that cannot be written only costs a new thumbnail next time.
        (void)atomic_file::write(cacheFile, std::string(result->begin(), result->end()), 0600);
    }
    return result;
}

void ZMFunctionTools::acquireLocalFileThumbImgInBackground(const std::string& path,
                                                           bool needAccessFile,
                                                           ThumbnailCompletion completion) {
    dispatch::background([this, path, needAccessFile, completion = std::move(completion)] {
        auto made = acquireLocalFileThumbImgWithPath(path, needAccessFile);
        std::shared_ptr<const Bytes> data;
        if (made && !made->empty()) data = std::make_shared<const Bytes>(std::move(*made));
        dispatch::main([completion, data] {
            if (completion) completion(data);
        });
    });
}
