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

#include <algorithm>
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

// sqrt(limit / length) in single precision: the side of a picture whose encoding of `length`
// bytes is to come down to the limit.
float rootOfLimitOver(size_t length) {
    return std::sqrt(static_cast<float>(ZMFunctionTools::kThumbnailPictureLimit) /
                     static_cast<float>(std::max<size_t>(length, 1)));
}

// The size a shrunk picture is aimed at: a little below the limit, since the length is foretold
// from a sample, and one more encoding costs more than a picture a few pixels smaller. A photo's
// JPEG length falls more slowly than its area when it is made smaller (the detail left is
// denser), about as the area to this power.
constexpr double kAimBelowLimit = 0.97;
constexpr double kLengthPerArea = 0.92;
// A first encoding below this share of the limit is drawn again, larger, once: a picture of fine
// noise loses length faster than its area as shrinking smooths it.
constexpr double kWellBelowLimit = 0.85;

// The picture drawn with the given area (in its proportions); itself when that is no smaller.
std::optional<ZMImage> drawnWithArea(const ZMImage& image, double area) {
    const double factor = std::sqrt(area / (static_cast<double>(image.width()) * image.height()));
    if (factor >= 1.0) return image;
    return image.drawnInSize(static_cast<int>(image.width() * factor),
                             static_cast<int>(image.height() * factor));
}

// Picture data over the limit, shrunk until its JPEG is within it, in one decoding: at the size
// the JPEG decoder reaches by itself that is no smaller than sqrt(limit / length) of each side.
// The length of its encoding at the highest quality is estimated from a sample of its rows, and
// it is drawn at the size whose encoding that estimate puts just within the limit (never larger
// than sqrt(limit / length) of the picture), and once more when that came out well below. While
// an encoding is still over, the picture is redrawn at sqrt(limit / length) of its last size; the
// shrinking stops when a round leaves the length unchanged. None when the data cannot be decoded.
std::optional<Bytes> shrunkPicture(const Bytes& original) {
    const double limit = static_cast<double>(ZMFunctionTools::kThumbnailPictureLimit);
    int64_t firstArea = 0;
    const auto decoded =
        ZMImage::imageWithDataAtLeast(original, rootOfLimitOver(original.size()), &firstArea);
    if (!decoded) return std::nullopt;
    const auto estimate = decoded->estimatedJpegLength(100);
    if (!estimate) return std::nullopt;
    const double decodedArea = static_cast<double>(decoded->width()) * decoded->height();
    const double largest = std::min(decodedArea, static_cast<double>(firstArea));
    double area = largest;
    if (*estimate > limit) {
        area = std::min(
            area, decodedArea * std::pow(limit * kAimBelowLimit / *estimate, 1.0 / kLengthPerArea));
    }
    auto image = drawnWithArea(*decoded, area);
    auto current = jpegOf(image);
    if (current && current->size() < kWellBelowLimit * limit && area < largest) {
        // How the length followed the area from the decoded picture to this one foretells the
        // area that comes to the aim.
        const double power = std::log(static_cast<double>(current->size()) / *estimate) /
                             std::log(area / decodedArea);
        if (power > 0) {
            const double larger = std::min(
                largest, area * std::pow(limit * kAimBelowLimit / current->size(), 1.0 / power));
            auto redrawn = drawnWithArea(*decoded, larger);
            auto encoded = jpegOf(redrawn);
            if (encoded && encoded->size() <= limit) {
                image = std::move(redrawn);
                current = std::move(encoded);
            }
        }
    }
    size_t previous = original.size();
    while (current && static_cast<double>(current->size()) > limit && current->size() != previous) {
        previous = current->size();
        const float again = rootOfLimitOver(current->size());
        image = image->drawnInSize(static_cast<int>(image->width() * again),
                                   static_cast<int>(image->height() * again));
        current = jpegOf(image);
    }
    return current;
}

std::optional<Bytes> pictureThumbnail(const std::string& path) {
    auto bytes = atomic_file::readBounded(path, ZMImage::kMaxFileBytes);
    if (!bytes) return std::nullopt;
    if (static_cast<int64_t>(bytes->size()) > ZMFunctionTools::kThumbnailPictureLimit) {
        return shrunkPicture(*bytes);
    }
    auto encoded = jpegOf(ZMImage::imageWithData(*bytes));
    return encoded ? encoded : bytes;
}

std::optional<Bytes> kindIcon(const std::string& iconName) {
    auto image =
        ZMImage::imageWithContentsOfFile(resources::pathFor("icons/" + iconName + "_big.png"));
    if (!image) return std::nullopt;
    return jpegOf(image);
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
    // An empty file is what a system crash can leave of a cache write: made again.
    if (auto cached = atomic_file::readBounded(cacheFile, ZMImage::kMaxFileBytes);
        cached && !cached->empty()) {
        return cached;
    }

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
        // A cache that cannot be written, or that a system crash empties, only costs a new
        // thumbnail next time: it is replaced whole, but not synced to the disk.
        (void)atomic_file::writeUnsynced(cacheFile, std::string(result->begin(), result->end()),
                                         0600);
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
