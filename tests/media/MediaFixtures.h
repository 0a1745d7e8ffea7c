// Media made on the spot for tests: a short MPEG-4 video whose thirds have different colours,
// an MP3 file carrying a picture in its ID3 tag, and a WAV tone that may carry one too.
#pragma once

#include "sim/SimMediaClip.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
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

// A PNG picture of side × side pixels in one colour (0xRRGGBBAA).
inline std::vector<uint8_t> pngPicture(int side, uint32_t rgba) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
    gdk_pixbuf_fill(picture, rgba);
    gchar* buffer = nullptr;
    gsize length = 0;
    const bool saved =
        gdk_pixbuf_save_to_buffer(picture, &buffer, &length, "png", nullptr, nullptr);
    g_object_unref(picture);
    std::vector<uint8_t> png;
    if (saved)
        png.assign(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + length);
    g_free(buffer);
    return png;
}

// An ID3v2.3 tag whose picture frame holds `picture` (as `mime`).
inline std::vector<uint8_t> id3TagWithPicture(const std::vector<uint8_t>& picture,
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
    return file;
}

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Writes an MP3 file: an ID3v2.3 tag whose picture frame holds `picture` (as `mime`), then a few
// silent MPEG-1 Layer III frames.
inline bool writeMp3WithArtwork(const std::string& path, const std::vector<uint8_t>& picture,
                                const std::string& mime) {
    std::vector<uint8_t> file = id3TagWithPicture(picture, mime);
    for (int i = 0; i < 20; ++i) {
        // 128 kbit/s, 44.1 kHz, no padding: 417 bytes, all-zero side information is silence.
        const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x44};
        file.insert(file.end(), header, header + 4);
        file.insert(file.end(), 413, 0);
    }
    return writeBytes(path, file);
}

// Writes a WAV file of a sine tone (16-bit mono PCM at 16 kHz) lasting `seconds`, with an "id3 "
// chunk whose picture frame holds `picture` (none when empty).
inline bool writeToneWav(const std::string& path, double seconds, double frequency,
                         const std::vector<uint8_t>& picture = {},
                         const std::string& mime = "image/png") {
    constexpr uint32_t kRate = 16000;
    const uint32_t samples = static_cast<uint32_t>(seconds * kRate);
    auto put32 = [](std::vector<uint8_t>& out, uint32_t value) {
        for (int shift : {0, 8, 16, 24}) out.push_back(static_cast<uint8_t>(value >> shift));
    };
    auto put16 = [](std::vector<uint8_t>& out, uint16_t value) {
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    };
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put32(body, 16);
    put16(body, 1);  // PCM
    put16(body, 1);  // mono
    put32(body, kRate);
    put32(body, kRate * 2);
    put16(body, 2);
    put16(body, 16);
    if (!picture.empty()) {
        std::vector<uint8_t> tag = id3TagWithPicture(picture, mime);
        if (tag.size() % 2) tag.push_back(0);
        body.insert(body.end(), {'i', 'd', '3', ' '});
        put32(body, static_cast<uint32_t>(tag.size()));
        body.insert(body.end(), tag.begin(), tag.end());
    }
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    put32(body, samples * 2);
    for (uint32_t i = 0; i < samples; ++i) {
        const double value = 0.3 * std::sin(2.0 * M_PI * frequency * i / kRate);
        put16(body, static_cast<uint16_t>(static_cast<int16_t>(value * 32767)));
    }
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return writeBytes(path, file);
}

}  // namespace media_fixture
