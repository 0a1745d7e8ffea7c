// What the thumbnails read from media files with libavformat/libavcodec/libswscale: one video
// frame, and the artwork bytes a music file carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

class BRMediaDecoder {
  public:
    using Bytes = std::vector<uint8_t>;

    // The frame at a third of the video's duration, turned as the video says it is shown, drawn
    // to fit within maxSide × maxSide (keeping its proportions). nullptr when there is no video
    // stream, no decoder or no frame. The caller owns the reference (adoptRef it).
    static GdkPixbuf* frameAtThirdOfDuration(const std::string& path, int maxSide);

    // The bytes of the last picture attached to the file, exactly as stored; none without one.
    static std::optional<Bytes> attachedArtwork(const std::string& path);
};
