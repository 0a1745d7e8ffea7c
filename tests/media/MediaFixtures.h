// Media made on the spot for tests: a short MPEG-4 video whose thirds have different colours,
// and an MP3 file carrying a picture in its ID3 tag.
#pragma once

#include "sim/SimMediaClip.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace media_fixture {

// The colour of the frames in each third of the test video (Y, Cb, Cr): blue, green, red.
struct Yuv {
    uint8_t y, u, v;
};
inline constexpr Yuv kThirds[3] = {{41, 240, 110}, {145, 54, 34}, {81, 90, 240}};

// Writes `frames` frames at `fps` of width × height into an MP4 file, each third in its colour.
// False on any failure.
inline bool writeTestVideo(const std::string& path, int width, int height, int frames, int fps) {
    sim::ClipSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = frames;
    spec.fps = fps;
    spec.format = "mp4";
    spec.gopSize = 1;  // every frame a key frame, so any seek lands exactly
    spec.paint = [frames](int index, const sim::ClipPlanes& p) {
        const Yuv& colour = kThirds[std::min(2, index * 3 / frames)];
        for (int y = 0; y < p.height; ++y)
            std::fill_n(p.data[0] + y * p.linesize[0], p.width, colour.y);
        for (int y = 0; y < p.height / 2; ++y) {
            std::fill_n(p.data[1] + y * p.linesize[1], p.width / 2, colour.u);
            std::fill_n(p.data[2] + y * p.linesize[2], p.width / 2, colour.v);
        }
    };
    return sim::writeClip(path, spec);
}

// Writes an MP3 file: an ID3v2.3 tag whose picture frame holds `picture` (as `mime`), then a few
// silent MPEG-1 Layer III frames.
inline bool writeMp3WithArtwork(const std::string& path, const std::vector<uint8_t>& picture,
                                const std::string& mime) {
    std::vector<uint8_t> frame = {0};  // text encoding
    for (char c : mime) frame.push_back(static_cast<uint8_t>(c));
    frame.push_back(0);
    frame.push_back(3);  // front cover
    frame.push_back(0);  // empty description
    frame.insert(frame.end(), picture.begin(), picture.end());

    std::vector<uint8_t> tag = {'A', 'P', 'I', 'C'};
    uint32_t size = static_cast<uint32_t>(frame.size());
    for (int shift : {24, 16, 8, 0}) tag.push_back(static_cast<uint8_t>(size >> shift));
    tag.push_back(0);
    tag.push_back(0);
    tag.insert(tag.end(), frame.begin(), frame.end());

    std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0};
    uint32_t tagSize = static_cast<uint32_t>(tag.size());
    for (int shift : {21, 14, 7, 0})
        file.push_back(static_cast<uint8_t>((tagSize >> shift) & 0x7f));
    file.insert(file.end(), tag.begin(), tag.end());
    for (int i = 0; i < 20; ++i) {
        // 128 kbit/s, 44.1 kHz, no padding: 417 bytes, all-zero side information is silence.
        const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x44};
        file.insert(file.end(), header, header + 4);
        file.insert(file.end(), 413, 0);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

}  // namespace media_fixture
