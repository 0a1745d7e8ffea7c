// A decoded picture for the services: read from a file or from bytes, measured, redrawn at another
// size and encoded as JPEG. Immutable; copies share the pixels.
//
// Reading is bounded: a file larger than kMaxFileBytes is refused before it is read, and a
// picture whose pixels would exceed kMaxPixels is decoded at the largest size within that bound
// (keeping its proportions), so a small file cannot expand into an enormous bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

class ZMImage {
  public:
    using Bytes = std::vector<uint8_t>;

    static constexpr int64_t kMaxFileBytes = 64LL * 1024 * 1024;
    static constexpr int64_t kMaxPixels = 25'000'000;

    // None when the file is missing, too large, or not a picture the decoders can read.
    static std::optional<ZMImage> imageWithContentsOfFile(const std::string& path);
    // None when the bytes are too many or not a picture.
    static std::optional<ZMImage> imageWithData(const Bytes& data);
    // Decoded straight at `scale` (at most 1) of each side, cut to whole pixels, so a decoder
    // that can (JPEG) skips the detail the smaller picture would drop.
    static std::optional<ZMImage> imageWithData(const Bytes& data, float scale);
    // Decoded at no less than `scale` (at most 1) of each side, at the smallest size the decoder
    // reaches without a scaling pass of its own (a JPEG decoder's 1/2, 1/4 or 1/8, sides rounded
    // up); other pictures at `scale` of each side as above. `scaledArea`, when given, gets the
    // area `scale` of each side (cut to whole pixels) would have.
    static std::optional<ZMImage> imageWithDataAtLeast(const Bytes& data, float scale,
                                                       int64_t* scaledArea = nullptr);
    // Takes a reference of its own to `pixbuf`; none for nullptr.
    static std::optional<ZMImage> imageWithPixbuf(GdkPixbuf* pixbuf);

    int width() const;
    int height() const;
    // Bytes of the uncompressed bitmap, 8 bits per sample: width × height × samples per pixel.
    int64_t bitmapLength() const;
    // The picture drawn over an opaque white canvas of the given size (at least 1 × 1), scaled
    // to fill it; none when the pixels cannot be allocated.
    std::optional<ZMImage> drawnInSize(int width, int height) const;
    // The JPEG encoding at `quality` (0 to 100); none when the encoder fails.
    std::optional<Bytes> jpegRepresentation(int quality = 100) const;

    // About the length of jpegRepresentation(quality), from a quarter of the picture: every fourth
    // band of 16 rows (the encoder's block rows), encoded together, counted for the whole height.
    // None when encoding fails.
    std::optional<int64_t> estimatedJpegLength(int quality = 100) const;

    // JPEG data of at most `limit` bytes: while the data is larger, the picture is redrawn at
    // sqrt(limit / length) of its size (starting from the uncompressed bitmap's length) and
    // encoded at the highest quality. A picture within the limit is encoded at its own size. The
    // shrinking also ends when a pass leaves the length unchanged. None when encoding fails.
    std::optional<Bytes> jpegRepresentationShrunkToLimit(int64_t limit) const;

    // The pixels; valid while this image lives.
    GdkPixbuf* pixbuf() const { return pixbuf_.get(); }

  private:
    explicit ZMImage(std::shared_ptr<GdkPixbuf> pixbuf) : pixbuf_(std::move(pixbuf)) {}

    std::shared_ptr<GdkPixbuf> pixbuf_;
};
