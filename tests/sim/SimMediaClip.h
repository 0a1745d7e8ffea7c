// Video clips made on the spot with libavformat and libavcodec, for the tests, the simulated
// device (its files and its transcoder's HLS streams) and the benchmarks: a moving bar over a
// gradient by default, or frames painted by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace sim {

// The planes of one YUV 4:2:0 frame.
struct ClipPlanes {
    uint8_t* data[3];
    int linesize[3];
    int width;
    int height;
};

struct ClipSpec {
    int width = 160;
    int height = 90;
    int fps = 25;
    int frames = 25;
    // "mpeg4" (always there), "mpeg2video" or "libx264" when the library has it.
    std::string codec = "mpeg4";
    // The muxer ("mp4", "mpegts", "hls"...); empty: chosen by the file name's extension.
    std::string format;
    // Frames between key frames (1: every frame is one, so any seek lands exactly).
    int gopSize = 25;
    int64_t bitRate = 400'000;
    // Options of the muxer (such as "hls_time" for "hls").
    std::map<std::string, std::string> muxerOptions;
    // Paints frame `index`; none: a bar moving across a gradient.
    std::function<void(int index, const ClipPlanes& planes)> paint;
};

// Writes the clip to `path`. False on any failure.
bool writeClip(const std::string& path, const ClipSpec& spec);

// An HLS stream of one-second MPEG-TS segments: "<folder>/index.m3u8" and "<folder>/segN.ts".
// The playlist names its segments by their file names.
bool writeHlsStream(const std::string& folder, int seconds, int width = 160, int height = 90,
                    int fps = 25);

}  // namespace sim
