/*
 * Turns encoded picture bytes into shared GdkPixbufs, scales them, and writes them back as JPEG,
 * if need be shrunk towards a byte limit. The loading calls that take bytes or a path meet in
 * decoded(), where a signal handler settles the size before any pixels are allocated. On the way
 * out, drawnInSize() and jpegRepresentation() are the building blocks of the size estimate and the
 * shrinking loop. Copies of an image share one pixbuf, and the methods here draw into new pixbufs
 * instead of changing it. Failures come back as an empty optional.
 */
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
#include <cstring>

namespace {

using Bytes = ZMImage::Bytes;

// Takes over the caller's reference; all copies of the returned pointer share that one, and it is
// dropped with the last copy.
std::shared_ptr<GdkPixbuf> share(GdkPixbuf* owned) {
    if (!owned) return nullptr;
    return std::shared_ptr<GdkPixbuf>(owned, GObjectUnref());
}

// What a caller asks of the decoded size: `scale` (at most 1) of each side, and whether a size the
// decoder reaches by itself, at least that large, will do instead.
struct WantedSize {
    float scale = 1.0f;
    bool decoderStep = false;
    int scaledWidth = 0;  // set while decoding: the sides `scale` gives, cut to whole pixels
    int scaledHeight = 0;
};

bool isJpeg(GdkPixbufLoader* loader) {
    // The loader has no format until it has recognised the data, hence the null check. The format
    // name is a fresh string that has to be freed, which GCharPtr does.
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    GCharPtr name(format ? gdk_pixbuf_format_get_name(format) : nullptr);
    return name && std::strcmp(name.get(), "jpeg") == 0;
}

// Before the decoder allocates the pixels: scale them as the caller asks (if it does) and keep
// them within kMaxPixels.
void limitDecodedSize(GdkPixbufLoader* loader, int width, int height, gpointer wanted) {
    // A null `wanted` means full size, so the handler then applies just the pixel cap at the end.
    if (wanted && width > 0 && height > 0) {
        auto* size = static_cast<WantedSize*>(wanted);
        const float factor = std::min(1.0f, size->scale);
        // Cutting to whole pixels can give 0, as 3 * 0.25 does, so each side is kept at 1 or more.
        int w = std::max(1, static_cast<int>(static_cast<float>(width) * factor));
        int h = std::max(1, static_cast<int>(static_cast<float>(height) * factor));
        size->scaledWidth = w;
        size->scaledHeight = h;
        if (size->decoderStep && isJpeg(loader)) {
            // The JPEG decoder shrinks by 1/2, 1/4 or 1/8 as it decodes (sides rounded up);
            // asking for exactly such a size leaves the loader no scaling pass of its own.
            int stepW = width, stepH = height;
            // Tries the smallest size first. For 4000x3000 at scale 0.375 the wanted size is
            // 1500x1125: 1/8 (500x375) and 1/4 (1000x750) fall short, 1/2 (2000x1500) will do. If
            // even 1/2 is too small, as at scale 0.75, the full size stays.
            for (int denominator = 8; denominator >= 2; denominator /= 2) {
                const int dw = (width + denominator - 1) / denominator;
                const int dh = (height + denominator - 1) / denominator;
                if (dw >= w && dh >= h) {
                    stepW = dw;
                    stepH = dh;
                    break;
                }
            }
            w = stepW;
            h = stepH;
        }
        // The cap below must judge the size already chosen, not the original one; if it applies,
        // its own set_size call replaces this one.
        width = w;
        height = h;
        gdk_pixbuf_loader_set_size(loader, width, height);
    }
    // Multiplied as doubles because the product can exceed an int: 50000 * 50000 is 2.5 billion.
    double pixels = static_cast<double>(width) * static_cast<double>(height);
    if (width <= 0 || height <= 0 || pixels <= static_cast<double>(ZMImage::kMaxPixels)) return;
    // The root spreads the cut over both sides: four times the allowed pixels gives a scale of 0.5
    // for each, which keeps the proportions.
    double scale = std::sqrt(static_cast<double>(ZMImage::kMaxPixels) / pixels);
    int w = std::max(1, static_cast<int>(width * scale));
    int h = std::max(1, static_cast<int>(height * scale));
    gdk_pixbuf_loader_set_size(loader, w, h);
}

std::optional<ZMImage> decoded(const Bytes& data, WantedSize* wanted) {
    if (data.empty() || static_cast<int64_t>(data.size()) > ZMImage::kMaxFileBytes) {
        return std::nullopt;
    }
    auto loader = adoptRef(gdk_pixbuf_loader_new());
    // Connected before the first write, since the signal fires while the bytes are being fed in.
    // `wanted` lives in the caller and is used until the loader is closed.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(limitDecodedSize), wanted);
    bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), nullptr);
    // Closing ends the decoding and can report data that broke off early, so a good write alone is
    // not enough.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    // The orientation call below returns a reference of its own, and imageWithPixbuf() takes
    // another, so the picture outlives the loader.
    if (!pixbuf) return std::nullopt;
    // Camera pictures carry their orientation separately from the pixels.
    return ZMImage::imageWithPixbuf(adoptRef(gdk_pixbuf_apply_embedded_orientation(pixbuf)).get());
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
    WantedSize wanted{scale, false};
    // A scale of 1 or more passes null, so a picture is never enlarged, though kMaxPixels still
    // applies.
    return decoded(data, scale < 1.0f ? &wanted : nullptr);
}

std::optional<ZMImage> ZMImage::imageWithDataAtLeast(const Bytes& data, float scale,
                                                     int64_t* scaledArea) {
    WantedSize wanted{scale, true};
    auto image = decoded(data, scale < 1.0f ? &wanted : nullptr);
    // Reports the area the scale asked for, not the one decoded: in the 4000x3000 example 1500 *
    // 1125 = 1687500, although the decoder step gives 2000x1500. It is left untouched on failure.
    // A quarter turn by the orientation swaps the sides but keeps the area.
    if (scaledArea && image) {
        *scaledArea = scale < 1.0f ? static_cast<int64_t>(wanted.scaledWidth) * wanted.scaledHeight
                                   : static_cast<int64_t>(image->width()) * image->height();
    }
    return image;
}

std::optional<ZMImage> ZMImage::imageWithPixbuf(GdkPixbuf* pixbuf) {
    if (!pixbuf) return std::nullopt;
    // Adds a reference and leaves the caller's alone. The pixels are shared, not copied, so later
    // writes to that pixbuf would show in this image.
    return ZMImage(share(static_cast<GdkPixbuf*>(g_object_ref(pixbuf))));
}

int ZMImage::width() const {
    return gdk_pixbuf_get_width(pixbuf_.get());
}

int ZMImage::height() const {
    return gdk_pixbuf_get_height(pixbuf_.get());
}

int64_t ZMImage::bitmapLength() const {
    // Pixel bytes without row padding; widening the first factor keeps the whole product in 64
    // bits. 4000x3000 with three channels gives 36000000.
    return static_cast<int64_t>(width()) * height() * gdk_pixbuf_get_n_channels(pixbuf_.get());
}

std::optional<ZMImage> ZMImage::drawnInSize(int newWidth, int newHeight) const {
    // Callers may pass 0 after rounding down, and a pixbuf needs sides of at least 1.
    newWidth = std::max(1, newWidth);
    newHeight = std::max(1, newHeight);
    GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, newWidth, newHeight);
    if (!canvas) return std::nullopt;
    auto result = share(canvas);
    // Each side has its own factor, so the picture is stretched to fit; keeping the proportions is
    // up to the caller.
    const double scaleX = static_cast<double>(newWidth) / width();
    const double scaleY = static_cast<double>(newHeight) / height();
    if (!gdk_pixbuf_get_has_alpha(pixbuf_.get())) {
        // Nothing of the canvas shows through an opaque picture.
        gdk_pixbuf_scale(pixbuf_.get(), canvas, 0, 0, newWidth, newHeight, 0.0, 0.0, scaleX, scaleY,
                         GDK_INTERP_BILINEAR);
        return ZMImage(std::move(result));
    }
    // A new pixbuf's memory is not cleared, so without this fill the transparent parts would blend
    // with leftover bytes.
    gdk_pixbuf_fill(canvas, 0xFFFFFFFFu);
    // Source over the canvas, full opacity, the whole picture onto the whole canvas.
    gdk_pixbuf_composite(pixbuf_.get(), canvas, 0, 0, newWidth, newHeight, 0.0, 0.0, scaleX, scaleY,
                         GDK_INTERP_BILINEAR, 255);
    return ZMImage(std::move(result));
}

std::optional<Bytes> ZMImage::jpegRepresentation(int quality) const {
    // The JPEG encoder takes no alpha: flatten over white first.
    std::optional<ZMImage> opaque;
    // Points at this image or at the flattened copy, which is declared outside the block so that
    // it lives until the encoding is done.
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
    // Takes hold of the buffer before the result is checked, so every way out frees it.
    GCharPtr held(buffer);
    if (!saved || !held) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(held.get());
    return Bytes(bytes, bytes + size);
}

// Encodes one band of 16 rows in every four and scales the result up to the full height. Pictures
// under 128 rows are encoded whole, which makes their figure exact.
std::optional<int64_t> ZMImage::estimatedJpegLength(int quality) const {
    constexpr int kBand = 16;
    constexpr int kEvery = 4;
    const int rows = height();
    if (rows < kBand * kEvery * 2) {
        auto whole = jpegRepresentation(quality);
        if (!whole) return std::nullopt;
        return static_cast<int64_t>(whole->size());
    }
    GdkPixbuf* source = pixbuf_.get();
    const int bands = rows / kBand;
    // Rounded up, so the first band of a last, incomplete group counts too. With 1000 rows there
    // are 62 bands and 16 samples; the last sample is band 60, rows 960 to 975, still inside the
    // picture.
    const int sampled = (bands + kEvery - 1) / kEvery;
    // The same alpha setting as the source gives the same bytes per pixel, which the plain row
    // copy below relies on.
    GdkPixbuf* sample = gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(source), 8,
                                       width(), sampled * kBand);
    if (!sample) return std::nullopt;
    ZMImage bandsOnly(share(sample));
    const int fromStride = gdk_pixbuf_get_rowstride(source);
    const int toStride = gdk_pixbuf_get_rowstride(sample);
    const size_t rowBytes =
        static_cast<size_t>(width()) * static_cast<size_t>(gdk_pixbuf_get_n_channels(source));
    const guchar* from = gdk_pixbuf_read_pixels(source);
    guchar* to = gdk_pixbuf_get_pixels(sample);
    for (int band = 0; band < sampled; ++band) {
        for (int row = 0; row < kBand; ++row) {
            // Rows are copied one at a time because the two strides may differ, and without
            // padding, which the last row of a pixbuf may lack.
            std::memcpy(to + static_cast<ptrdiff_t>(band * kBand + row) * toStride,
                        from + static_cast<ptrdiff_t>(band * kEvery * kBand + row) * fromStride,
                        rowBytes);
        }
    }
    auto encoded = bandsOnly.jpegRepresentation(quality);
    // The headers and tables are written once, whatever the height.
    auto headers =
        ZMImage(share(gdk_pixbuf_new_subpixbuf(sample, 0, 0, 1, 1))).jpegRepresentation(quality);
    if (!encoded || !headers) return std::nullopt;
    const double fixed = static_cast<double>(headers->size());
    // With 600 fixed bytes and 26200 for 256 sampled rows, each row costs 100 bytes, so 1000 rows
    // are put at 100600.
    const double perRow =
        (static_cast<double>(encoded->size()) - fixed) / static_cast<double>(sampled * kBand);
    return static_cast<int64_t>(fixed + perRow * rows);
}

std::optional<Bytes> ZMImage::jpegRepresentationShrunkToLimit(int64_t limit) const {
    ZMImage current = *this;
    std::optional<Bytes> data;
    // The first length is that of the raw pixels; after each encoding it is the JPEG's. A picture
    // whose pixels exceed the limit is therefore shrunk before it is first encoded.
    int64_t length = bitmapLength();
    int64_t previous = 0;
    while (true) {
        // Stops as well when a round leaves the length unchanged, as at 1x1, where shrinking has
        // no more effect. The result can then still be over the limit, so the caller has to check
        // its size.
        if (length > limit && length != previous) {
            previous = length;
            // The factor is worked out in double precision and then taken to single precision,
            // as is its root.
            float quotient =
                static_cast<float>(static_cast<double>(limit) / static_cast<double>(length));
            // Length goes roughly with area, so each side takes the root: 3600000 bytes against a
            // limit of 900000 gives 0.25, hence half of each side.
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
            // `data` is set from here on, so the next round either shrinks by the JPEG's length or
            // returns.
            if (length > limit && length != previous) continue;
        }
        return data;
    }
}
