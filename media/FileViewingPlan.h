// Where the items a page opens go, decided from the page's list alone: pictures to the photo
// page, music and videos to the players (or a chosen player application), documents to their
// default application. Pure functions over the list, so every rule can be read and tested as a
// table; ZMFunctionTools' file viewing carries the plan out.
#pragma once

#include "media/BRFileModel.h"
#include "services/ZMFileInfo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace file_viewing {

using json = nlohmann::ordered_json;
// Whether a file (or folder) exists at a local path.
using ExistsFn = std::function<bool(const std::string& path)>;

enum class Route { EmptyList, Photo, Music, Video, Document, Unsupported };

// One item of a music or video list, in the page's order: either ready to play (an address the
// page gave) or waiting for its device path to become a local path or a device address.
struct MediaEntry {
    BRFileModel model;       // fileType, name and fileSize always; path for ready items
    std::string devicePath;  // non-empty: still to be resolved
};

struct Plan {
    Route route = Route::EmptyList;

    // Photo: the items as the photo page reads them (local), or the items waiting for their
    // addresses (device), with the device paths in list order.
    bool photoIsLocal = false;
    json photoItems = json::array();
    std::vector<std::string> photoDevicePaths;

    // Music and video: only the items of the opened kind, in page order, and the one to start.
    std::vector<MediaEntry> entries;
    size_t selectedEntry = 0;
    // True when the first device path names a local file: then every device path is local.
    bool devicePathsAreLocal = false;
    bool hasDevicePaths = false;
    bool secretFile = false;

    // Document: the selected item.
    ZMFileInfo document;
};

// The page item as a file record: an address item keeps its address in `path` and its device
// path in `original_path`; any other item has its path in `original_path`.
ZMFileInfo fileInfoFromItem(const json& item);
// The index of the last item whose "is_click" is true, else 0.
size_t selectedItemIndex(const json& list);
bool isAddress(const std::string& text);

Plan planFileViewing(const json& list, bool isAlbumFiles, bool isMovieWallFiles,
                     const ExistsFn& existsLocally);

// Music and video lists once their device paths are resolved: `addresses` maps device path to
// address (ignored when the plan's device paths are local). A device path the answer lacks
// plays as "".
struct MediaList {
    std::vector<BRFileModel> models;
    int64_t index = 0;
};
MediaList mediaListFromPlan(const Plan& plan, const json& addresses);

// What a player application is given: the local paths for a local list, else every address.
std::vector<std::string> playerApplicationArguments(const Plan& plan, const MediaList& list);

// The photo page's items for device pictures once the device answered with `pathMap`; a
// relative address gets `base` ("http://ip:port") in front, a missing one becomes "".
json photoItemsFromPathMap(const Plan& plan, const json& pathMap, const std::string& base);

}  // namespace file_viewing
