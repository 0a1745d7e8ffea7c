/*
 * Generates the demo tree from code alone: gdk-pixbuf encodes the pictures, writeClip the video,
 * and the sound and the PDF are built byte by byte in strings before writeText stores them.
 * populate() makes the folders first, since the writers create none, and then hands each writer a
 * path picked by its index in files(). That list and the indexes in populate() therefore have to
 * change together. The writers keep no state between calls and report failure only through their
 * return value.
 */
#include "sim/SimDemoFiles.h"

#include "sim/SimFileService.h"
#include "sim/SimMediaClip.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The size is passed explicitly because the WAVE data contains zero bytes, at which a plain C
// string would end.
bool writeText(const std::string& path, const std::string& text) {
    return g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                               nullptr) != FALSE;
}

// The clamp comes before the cast because converting a double outside 0..255 to a byte is
// undefined. The fraction is cut off, so 200.9 becomes 200.
uint8_t clampByte(double value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

// One pixel of a picture: a sky that brightens towards the horizon, a sun, and hills or waves
// below (the scene picks the colours).
void scenePixel(int scene, double x, double y, double aspect, uint8_t* rgb) {
    // The colours repeat every three scenes: scene 3, used for the song's cover, takes those of
    // scene 0 but has its own horizon and sun position. A negative scene would index outside the
    // tables.
    static const double kSky[3][3] = {{70, 120, 200}, {240, 140, 90}, {40, 60, 110}};
    static const double kGround[3][3] = {{40, 130, 70}, {30, 90, 150}, {110, 110, 120}};
    const double* sky = kSky[scene % 3];
    const double* ground = kGround[scene % 3];
    // The horizon stays between 0.57 and 0.67 of the height, so the division by it below never
    // meets zero.
    const double horizon = 0.62 + 0.05 * std::sin(x * kPi * (2 + scene));
    double r, g, b;
    if (y < horizon) {
        // t goes from 0 at the top to almost 1 at the horizon, where red and green have moved 60%
        // of the way to white and blue 40%. Red in scene 0 climbs from 70 to about 181.
        const double t = y / horizon;
        r = sky[0] + (255 - sky[0]) * t * 0.6;
        g = sky[1] + (255 - sky[1]) * t * 0.6;
        b = sky[2] + (255 - sky[2]) * t * 0.4;
        // Multiplying by the aspect measures both distances in picture heights, which keeps the
        // sun round. Its radius is 0.1: at 800 by 533, scene 0 has it centred near (200, 160),
        // about 53 pixels in radius.
        const double dx = (x - (0.25 + 0.2 * scene)) * aspect, dy = y - 0.3;
        if (dx * dx + dy * dy < 0.01) r = 255, g = 230, b = 120;
    } else {
        // The shade swings between 0.5 and 1, so the ground colours are only ever darkened.
        const double shade = 0.75 + 0.25 * std::sin((x * 18 + y * 40) + scene);
        r = ground[0] * shade;
        g = ground[1] * shade;
        b = ground[2] * shade;
    }
    rgb[0] = clampByte(r);
    rgb[1] = clampByte(g);
    rgb[2] = clampByte(b);
}

// Writes the lowest byte first whatever the byte order of the host, as WAVE fields need. The rate
// 22050 is 0x5622 and comes out as 22 56; bits above the requested bytes are dropped.
void appendLittleEndian(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Escapes a text for a PDF string literal.
std::string pdfString(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Brackets delimit a PDF string and the backslash escapes, so "a(b" becomes "a\(b". Other
        // bytes pass unchanged.
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

// The file name picks the format: a lower-case ".png" ending gives PNG, any other name JPEG.
bool SimDemoFiles::writePicture(const std::string& path, int width, int height, int scene) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf) return false;
    uint8_t* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded at the end, so each is found by the stride and not by width * 3.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            scenePixel(scene, static_cast<double>(x) / width, static_cast<double>(y) / height,
                       static_cast<double>(width) / height, pixels + y * stride + x * 3);
        }
    }
    const bool png = g_str_has_suffix(path.c_str(), ".png");
    const gboolean saved =
        png ? gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)
            : gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", "85", nullptr);
    g_object_unref(pixbuf);
    return saved != FALSE;
}

bool SimDemoFiles::writeVideo(const std::string& path, int width, int height, int frames) {
    ClipSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = frames;
    spec.fps = 25;
    spec.gopSize = 12;
    spec.bitRate = 600'000;
    spec.format = "mp4";
    // Waves rolling under a sky: brightness in the luma plane, blue and green in chroma.
    spec.paint = [fps = spec.fps](int index, const ClipPlanes& p) {
        // Motion follows the time in seconds, not the frame number, so the waves keep their speed
        // if the frame rate changes. The 75 frames populate() asks for last three seconds.
        const double t = static_cast<double>(index) / fps;
        for (int y = 0; y < p.height; ++y) {
            uint8_t* row = p.data[0] + y * p.linesize[0];
            const double v = static_cast<double>(y) / p.height;
            for (int x = 0; x < p.width; ++x) {
                const double u = static_cast<double>(x) / p.width;
                // The lower half gets strong waves (40) and the sky a faint ripple (8). Water
                // brightness thus runs from 50 to 130, while the sky's base falls from 200 to 170.
                const double wave = std::sin(u * 14 + t * 5 + v * 20) * (v > 0.5 ? 40 : 8);
                row[x] = clampByte((v > 0.5 ? 90 : 200 - 60 * v) + wave);
            }
        }
        // The chroma planes have half the width and height, so row y stands for picture row 2y. In
        // a picture 180 high, the water's colour starts after chroma row 45, matching the luma's
        // split.
        for (int y = 0; y < p.height / 2; ++y) {
            uint8_t* cb = p.data[1] + y * p.linesize[1];
            uint8_t* cr = p.data[2] + y * p.linesize[2];
            const double v = 2.0 * y / p.height;
            for (int x = 0; x < p.width / 2; ++x) {
                cb[x] = clampByte(v > 0.5 ? 165 : 150);
                cr[x] = clampByte(v > 0.5 ? 105 + 10 * std::sin(t * 3 + x * 0.1) : 118);
            }
        }
    };
    return writeClip(path, spec);
}

bool SimDemoFiles::writeMusic(const std::string& path) {
    // A short chime (C, E, G, C an octave up, each ringing out), 16-bit mono PCM in a WAVE file.
    constexpr uint32_t kRate = 22050;
    constexpr double kNotes[] = {523.25, 659.25, 783.99, 1046.50};
    constexpr double kNoteSeconds = 0.6;
    std::string samples;
    for (double frequency : kNotes) {
        // 22050 * 0.6 gives 13230 samples a note, so the four notes fill 105840 bytes.
        const auto count = static_cast<uint32_t>(kRate * kNoteSeconds);
        for (uint32_t n = 0; n < count; ++n) {
            const double t = static_cast<double>(n) / kRate;
            // The second factor raises the volume from zero over the first 5 ms, which avoids a
            // click at each note's start. The decay leaves about 9% at the note's end.
            const double envelope = std::exp(-4.0 * t) * std::min(1.0, t * 200);
            const double value = envelope * (0.7 * std::sin(2 * kPi * frequency * t) +
                                             0.3 * std::sin(4 * kPi * frequency * t));
            // The weights 0.7 and 0.3 add up to 1, so a sample stays within 20000 either way and
            // fits 16 bits. Going through int16_t first keeps the sign bits of negative samples.
            appendLittleEndian(samples, static_cast<uint16_t>(static_cast<int16_t>(value * 20000)),
                               2);
        }
    }
    std::string wave = "RIFF";
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of
    // data header, then the samples, here 105876 in all.
    appendLittleEndian(wave, static_cast<uint32_t>(36 + samples.size()), 4);
    wave += "WAVEfmt ";
    appendLittleEndian(wave, 16, 4);         // format chunk size
    appendLittleEndian(wave, 1, 2);          // PCM
    appendLittleEndian(wave, 1, 2);          // one channel
    appendLittleEndian(wave, kRate, 4);      // samples per second
    appendLittleEndian(wave, kRate * 2, 4);  // bytes per second
    appendLittleEndian(wave, 2, 2);          // bytes per frame
    appendLittleEndian(wave, 16, 2);         // bits per sample
    wave += "data";
    appendLittleEndian(wave, static_cast<uint32_t>(samples.size()), 4);
    wave += samples;
    return writeText(path, wave);
}

bool SimDemoFiles::writePdf(const std::string& path, const std::vector<std::string>& lines) {
    // One A4 page of Helvetica text.
    std::string content = "BT /F1 22 Tf 72 760 Td 28 TL";
    // The ' operator moves down by the leading before it shows the text, so the title lands at 760
    // - 28 = 732 and the next line at 714. The smaller font is set once, at the second line; long
    // lines are not wrapped.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 1) content += " /F1 12 Tf 18 TL";
        content += " (" + pdfString(lines[i]) + ") '";
    }
    content += " ET";
    // An object's number is its place here plus one, and references such as "4 0 R" rely on that,
    // so reordering means renumbering them. Length covers the content alone, without the line
    // break before endstream.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The cross-reference table needs each object's byte offset from the start of the file, so
        // it is noted before the object is appended.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count is one higher than the objects because entry 0 heads the list of free objects.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        // Each entry must be exactly 20 bytes, which is why a space stands before the line break.
        // The first object follows the 9-byte header, giving "0000000009 00000 n ".
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return writeText(path, pdf);
}

std::vector<std::string> SimDemoFiles::files() {
    const std::string home = kUserSpace;
    return {home + "/Pictures/Lake at dawn.jpg",
            home + "/Pictures/Sunset.jpg",
            home + "/Pictures/Holiday 2025/Harbour.png",
            home + "/Videos/Waves.mp4",
            home + "/Music/Chime.wav",
            home + "/Documents/Welcome.pdf",
            home + "/Documents/Notes.md",
            std::string(kPublicSpace) + "/Shared/House rules.txt"};
}

// A folder that cannot be made ends the work at once; a file that fails does not stop the later
// ones, but the result is still false.
bool SimDemoFiles::populate(const std::string& root) {
    const std::string home = root + kUserSpace;
    const std::string shared = root + kPublicSpace;
    for (const std::string& folder : {home + "/Pictures/Holiday 2025", home + "/Videos",
                                      home + "/Music", home + "/Documents", shared + "/Shared"}) {
        // Folders that already exist count as success, so populating the same root again works.
        if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return false;
    }
    const std::vector<std::string> paths = files();
    bool ok = writePicture(root + paths[0], 800, 533, 0);
    // The writer stands before "&& ok" so that it runs even after an earlier failure; swapped, the
    // short circuit would skip it.
    ok = writePicture(root + paths[1], 800, 533, 1) && ok;
    ok = writePicture(root + paths[2], 480, 320, 2) && ok;
    ok = writeVideo(root + paths[3], 320, 180, 75) && ok;
    ok = writeMusic(root + paths[4]) && ok;
    // The song's cover, which the device gives as its thumbnail.
    const std::string cover = root + SimFileService::kThumbnails + paths[4] + ".jpg";
    // The cover's path is the song's full device path below the thumbnail root, with ".jpg" added
    // after ".wav". Its folder is not among those made above, so it is made here.
    ok = g_mkdir_with_parents(cover.substr(0, cover.rfind('/')).c_str(), 0755) == 0 &&
         writePicture(cover, 300, 300, 3) && ok;
    ok = writePdf(root + paths[5], {"Welcome to the demo device",
                                    "This document lives in your own space on the device.",
                                    "Open it, download it, or drop your own files next to it."}) &&
         ok;
    ok = writeText(root + paths[6],
                   "# Notes\n\n- Pictures, a video and music are in the folders beside this one.\n"
                   "- Files dropped on the window's title band arrive in this space.\n") &&
         ok;
    ok = writeText(root + paths[7], "Shared with everyone who uses this device.\n") && ok;
    return ok;
}

}  // namespace sim
