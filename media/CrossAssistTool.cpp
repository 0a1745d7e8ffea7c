/*
 * Judges a file by the text of its name alone: the path is cut to its last component, the
 * extension is taken from that and lower-cased, and the result is looked up in a fixed list for
 * music or for movies.
 */
#include "media/CrossAssistTool.h"

#include "platform/PathComponent.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace {

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& ext) {
    // An array sized larger than its words would end in empty views; the empty check keeps a name
    // without an extension from matching those.
    return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

std::string CrossAssistTool::lastPathComponent(const std::string& path) {
    return path_component::last(path, path_component::Root::Nothing);
}

std::string CrossAssistTool::lowerPathExtension(const std::string& nameOrPath) {
    std::string last = lastPathComponent(nameOrPath);
    size_t dot = last.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".mp3" gives "", as does "song.", while
    // "a.tar.GZ" gives "gz".
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string ext = last.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool CrossAssistTool::isSupportMusicType(const std::string& nameOrPath) {
    static constexpr std::array<std::string_view, 15> kMusic = {"aac", "m4a", "ac3", "ape", "flac",
                                                                "m4r", "mp3", "ogg", "wav", "wma",
                                                                "dts", "ra",  "mid", "m3u", "ram"};
    return listed(kMusic, lowerPathExtension(nameOrPath));
}

bool CrossAssistTool::isSupportMovieType(const std::string& nameOrPath) {
    static constexpr std::array<std::string_view, 16> kMovie = {
        "3gp",  "avi", "flv",  "mkv", "mov", "mp4", "mpg", "rm",
        "rmvb", "wmv", "m2ts", "ts",  "tp",  "swf", "asf", "vob"};
    return listed(kMovie, lowerPathExtension(nameOrPath));
}
