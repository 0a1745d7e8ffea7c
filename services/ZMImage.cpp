#include "services/ZMImage.h"

#include "platform/AtomicFile.h"
#include "platform/GObjectRef.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

using Bytes = ZMImage::Bytes;

std::shared_ptr<GdkPixbuf> share(GdkPixbuf* owned) {
    if (!owned) return nullptr;
    return std::shared_ptr<GdkPixbuf>(owned, GObjectUnref());
}

// Before the decoder allocates the pixels: scale them by the float the caller points at (if any)
// and keep them within kMaxPixels.
void limitDecodedSize(GdkPixbufLoader* loader, int width, int height, gpointer wanted) {
    if (wanted && width > 0 && height > 0) {
        const float factor = std::min(1.0f, *static_cast<const float*>(wanted));
        width = std::max(1, static_cast<int>(static_cast<float>(width) * factor));
        height = std::max(1, static_cast<int>(static_cast<float>(height) * factor));
        gdk_pixbuf_loader_set_size(loader, width, height);
    }
    double pixels = static_cast<double>(width) * static_cast<double>(height);
    if (width <= 0 || height <= 0 || pixels <= static_cast<double>(ZMImage::kMaxPixels)) return;
    double scale = std::sqrt(static_cast<double>(ZMImage::kMaxPixels) / pixels);
    int w = std::max(1, static_cast<int>(width * scale));
    int h = std::max(1, static_cast<int>(height * scale));
    gdk_pixbuf_loader_set_size(loader, w, h);
}

}  // namespace

std::optional<ZMImage> ZMImage::imageWithContentsOfFile(const std::string& path) {
    auto data = atomic_file::readBounded(path, kMaxFileBytes);
    if (!data) return std::nullopt;
    return imageWithData(*data);
}

std::optional<ZMImage> ZMImage::imageWithData(const Bytes& data) {
    return imageWithData(data, 1.0f);
}

std::optional<ZMImage> ZMImage::imageWithData(const Bytes& data, float scale) {
    if (data.empty() || static_cast<int64_t>(data.size()) > kMaxFileBytes) return std::nullopt;
    auto loader = adoptRef(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(limitDecodedSize),
                     scale < 1.0f ? &scale : nullptr);
    bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return std::nullopt;
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!decoded) return std::nullopt;
    // Camera pictures carry their orientation separately from the pixels.
    return imageWithPixbuf(adoptRef(gdk_pixbuf_apply_embedded_orientation(decoded)).get());
}

std::optional<ZMImage> ZMImage::imageWithPixbuf(GdkPixbuf* pixbuf) {
    if (!pixbuf) return std::nullopt;
    return ZMImage(share(static_cast<GdkPixbuf*>(g_object_ref(pixbuf))));
}

int ZMImage::width() const {
    return gdk_pixbuf_get_width(pixbuf_.get());
}

int ZMImage::height() const {
    return gdk_pixbuf_get_height(pixbuf_.get());
}

int64_t ZMImage::bitmapLength() const {
    return static_cast<int64_t>(width()) * height() * gdk_pixbuf_get_n_channels(pixbuf_.get());
}

std::optional<ZMImage> ZMImage::drawnInSize(int newWidth, int newHeight) const {
    newWidth = std::max(1, newWidth);
    newHeight = std::max(1, newHeight);
    GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, newWidth, newHeight);
    if (!canvas) return std::nullopt;
    auto result = share(canvas);
    gdk_pixbuf_fill(canvas, 0xFFFFFFFFu);
    // Source over the canvas, full opacity, the whole picture onto the whole canvas.
    gdk_pixbuf_composite(pixbuf_.get(), canvas, 0, 0, newWidth, newHeight, 0.0, 0.0,
                         static_cast<double>(newWidth) / width(),
                         static_cast<double>(newHeight) / height(), GDK_INTERP_BILINEAR, 255);
    return ZMImage(std::move(result));
}

std::optional<Bytes> ZMImage::jpegRepresentation(int quality) const {
    // The JPEG encoder takes no alpha: flatten over white first.
    std::optional<ZMImage> opaque;
    const ZMImage* source = this;
    if (gdk_pixbuf_get_has_alpha(pixbuf_.get())) {
        opaque = drawnInSize(width(), height());
        if (!opaque) return std::nullopt;
        source = &*opaque;
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GErrorOut error;
    std::string qualityText = std::to_string(std::clamp(quality, 0, 100));
    bool saved = gdk_pixbuf_save_to_buffer(source->pixbuf(), &buffer, &size, "jpeg", error.out(),
                                           "quality", qualityText.c_str(), nullptr);
    GCharPtr held(buffer);
    if (!saved || !held) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(held.get());
    return Bytes(bytes, bytes + size);
}

std::optional<Bytes> ZMImage::jpegRepresentationShrunkToLimit(int64_t limit) const {
    ZMImage current = *this;
    std::optional<Bytes> data;
    int64_t length = bitmapLength();
    int64_t previous = 0;
    while (true) {
        if (length > limit && length != previous) {
            previous = length;
            // The factor is worked out in double precision and then taken to single precision,
            // as is its root.
            float quotient =
                static_cast<float>(static_cast<double>(limit) / static_cast<double>(length));
            float factor = std::sqrt(quotient);
            auto smaller = current.drawnInSize(static_cast<int>(current.width() * factor),
                                               static_cast<int>(current.height() * factor));
            if (!smaller) return std::nullopt;
            current = *smaller;
            data = current.jpegRepresentation(100);
            if (!data) return std::nullopt;
            length = static_cast<int64_t>(data->size());
            continue;
        }
        if (!data) {
            // Small enough as it is: encode it at its own size, and shrink after all when even
            // that is over the limit.
            data = current.jpegRepresentation(100);
            if (!data) return std::nullopt;
            length = static_cast<int64_t>(data->size());
            if (length > limit && length != previous) continue;
        }
        return data;
    }
}
