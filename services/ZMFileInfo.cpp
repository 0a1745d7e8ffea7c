/*
 * Classifies a file purely by the text after its last dot, without touching the disk. The lookup
 * cuts the name down to a lower-case extension, then walks a fixed series of extension lists; the
 * row that matches supplies both the returned type code and the icon name left in the object.
 */
#include "services/ZMFileInfo.h"

#include "services/ZMSDKTools.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lowerExtension(const std::string& nameOrPath) {
    std::string lower(nameOrPath);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (lower.size() > 1 && lower.back() == '/') lower.pop_back();
    // Only the last path component counts, so a dot in a folder name is ignored: "/a.b/Clip.MP4/"
    // gives "mp4", "/a.b/clip" gives "".
    size_t slash = lower.rfind('/');
    std::string last = slash == std::string::npos ? lower : lower.substr(slash + 1);
    size_t dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

bool contains(const std::vector<std::string>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

uint64_t ZMFileInfo::acquireFileTypeWithName(const std::string& nameOrPath) {
    struct Row {
        const std::vector<std::string>& list;
        uint64_t type;
        const char* icon;
    };
    const Row rows[] = {
        {ZMSDKTools::picExtensions(), Picture, "file_image"},
        {ZMSDKTools::musicExtensions(), Music, "file_music"},
        {ZMSDKTools::movieExtensions(), Movie, "file_movie"},
        {ZMSDKTools::documentExtensions(), Document, "file_txt"},
        {ZMSDKTools::compressExtensions(), Archive, "file_archive"},
    };
    std::string ext = lowerExtension(nameOrPath);
    // Row order matters: an extension found in two lists takes the earlier row's type.
    for (const auto& row : rows) {
        if (!ext.empty() && contains(row.list, ext)) {
            defaultCoverImgName = row.icon;
            return row.type;
        }
    }
    defaultCoverImgName = "file_unknown";
    return Other;
}
