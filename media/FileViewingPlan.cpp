/*
 * Turns a page's list into a plan in two stages. planFileViewing picks the route and collects the
 * items, asking about the disk just through the function it is given. Paths that live on a device
 * stay unresolved in the plan; once the addresses are known, mediaListFromPlan fills them in for
 * music and video, and photoItemsFromPathMap does so for pictures. playerApplicationArguments then
 * needs both the plan and the finished media list.
 */
#include "media/FileViewingPlan.h"

#include "media/CrossAssistTool.h"
#include "platform/JsonFields.h"

#include <map>

namespace file_viewing {

namespace {

std::string textOf(const json& item, const char* key) {
    return item.is_object() ? json_fields::textOr(item, key) : std::string();
}

// A flag may come as a boolean or as a number, where non-zero counts as true. Text does not count:
// "1" and "true" both give false.
bool isTrue(const json& item, const char* key) {
    if (!item.is_object()) return false;
    auto it = item.find(key);
    if (it == item.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return json_fields::integerValue(*it) != 0;
    return false;
}

uint64_t sizeOf(const json& item) {
    if (!item.is_object()) return 0;
    auto it = item.find("file_size");
    if (it == item.end()) return 0;
    // Unsigned numbers are taken directly, so a size beyond the signed 64-bit range is kept; a
    // negative one ends as 0 below.
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    int64_t value = json_fields::integerValue(*it);
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

uint64_t kindOf(const std::string& nameOrPath) {
    ZMFileInfo probe;
    return probe.acquireFileTypeWithName(nameOrPath);
}

// Keeps the page's other fields and overwrites these four. The name of a device picture comes from
// `disk`, because `path` then holds an address, which may even be empty.
json photoItem(const json& item, bool local, const std::string& path, const std::string& disk) {
    json copy = item.is_object() ? item : json::object();
    copy["path"] = path;
    copy["is_local_file"] = local;
    copy["disk_path"] = disk;
    copy["name"] = CrossAssistTool::lastPathComponent(local ? path : disk);
    return copy;
}

}  // namespace

bool isAddress(const std::string& text) {
    return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
}

ZMFileInfo fileInfoFromItem(const json& item) {
    ZMFileInfo info;
    std::string path = textOf(item, "path");
    if (isAddress(path)) {
        info.path = path;
        info.original_path = textOf(item, "origin_path");
        info.name = textOf(item, "name");
        if (info.name.empty()) info.name = CrossAssistTool::lastPathComponent(info.original_path);
    } else {
        info.original_path = path;
        info.name = CrossAssistTool::lastPathComponent(path);
    }
    info.isDeviceSecretFile = isTrue(item, "is_encrypt_file");
    info.size = sizeOf(item);
    // The type follows from the name, so the name must be settled first. For an address item the
    // address itself plays no part in it.
    info.fileType = info.acquireFileTypeWithName(info.name);
    return info;
}

size_t selectedItemIndex(const json& list) {
    size_t selected = 0;
    if (!list.is_array()) return 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (isTrue(list[i], "is_click")) selected = i;
    }
    return selected;
}

Plan planFileViewing(const json& list, bool isAlbumFiles, bool isMovieWallFiles,
                     const ExistsFn& existsLocally) {
    Plan plan;
    if (!list.is_array() || list.empty()) return plan;

    const std::string firstPath = textOf(list[0], "path");
    // The album flag forces the photo route and wins when both flags are set; the movie wall flag
    // merely switches off the test of the first item.
    if (isAlbumFiles || (!isMovieWallFiles && kindOf(firstPath) == ZMFileInfo::Picture)) {
        plan.route = Route::Photo;
        // The first picture speaks for the whole list, so the disk is asked once at most.
        plan.photoIsLocal = !firstPath.empty() && existsLocally(firstPath);
        for (const json& item : list) {
            if (plan.photoIsLocal) {
                plan.photoItems.push_back(photoItem(item, true, textOf(item, "path"), ""));
                continue;
            }
            // Items without a text path are dropped here, which keeps photoDevicePaths and
            // photoItems the same length and in the same order. The local branch above keeps such
            // items and leaves photoDevicePaths empty.
            if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) continue;
            plan.photoDevicePaths.push_back(item["path"].get<std::string>());
            plan.photoItems.push_back(item);
        }
        return plan;
    }

    std::vector<ZMFileInfo> infos;
    for (const json& item : list) infos.push_back(fileInfoFromItem(item));
    const size_t selected = selectedItemIndex(list);
    // The index is in range because the list is not empty, and the reference stays valid because
    // `infos` no longer grows.
    const ZMFileInfo& chosen = infos[selected];
    switch (chosen.fileType) {
        case ZMFileInfo::Music:
            plan.route = Route::Music;
            break;
        case ZMFileInfo::Movie:
            plan.route = Route::Video;
            break;
        case ZMFileInfo::Document:
            plan.route = Route::Document;
            plan.document = chosen;
            return plan;
        default:
            plan.route = Route::Unsupported;
            return plan;
    }

    // Only items of the opened kind reach the player; the start follows the selected item.
    const int64_t modelType = plan.route == Route::Music ? BRFileModel::Music : BRFileModel::Video;
    plan.secretFile = infos[0].isDeviceSecretFile;
    for (size_t i = 0; i < infos.size(); ++i) {
        const ZMFileInfo& info = infos[i];
        if (info.fileType != chosen.fileType) continue;
        // Taken before the push, so it counts the entries kept ahead of the selected one. For
        // music, document, music with the third item selected, one entry is in the list by now and
        // selectedEntry becomes 1, not 2.
        if (i == selected) plan.selectedEntry = plan.entries.size();
        MediaEntry entry;
        entry.model.fileType = modelType;
        entry.model.fileSize = info.size;
        // A device path takes precedence: an address item that also names its origin is resolved
        // anew, and the address the page gave is not carried into the entry.
        if (!info.original_path.empty()) {
            entry.devicePath = info.original_path;
            entry.model.name = CrossAssistTool::lastPathComponent(info.original_path);
            // Must run before hasDevicePaths is set, since that flag is what limits the check to
            // the first device path.
            if (!plan.hasDevicePaths) plan.devicePathsAreLocal = existsLocally(info.original_path);
            plan.hasDevicePaths = true;
        } else {
            entry.model.name = info.name;
            entry.model.path = info.path;
        }
        plan.entries.push_back(std::move(entry));
    }
    return plan;
}

// Gives one model for each entry, even when its address is missing, so that selectedEntry still
// points at the right one. diskPath is filled in just for files that are played from a device
// address.
MediaList mediaListFromPlan(const Plan& plan, const json& addresses) {
    MediaList list;
    list.index = static_cast<int64_t>(plan.selectedEntry);
    for (const MediaEntry& entry : plan.entries) {
        BRFileModel model = entry.model;
        if (!entry.devicePath.empty()) {
            if (plan.devicePathsAreLocal) {
                model.path = entry.devicePath;
            } else {
                model.path = addresses.is_object() ? textOf(addresses, entry.devicePath.c_str())
                                                   : std::string();
                model.diskPath = entry.devicePath;
            }
        }
        list.models.push_back(std::move(model));
    }
    return list;
}

std::vector<std::string> playerApplicationArguments(const Plan& plan, const MediaList& list) {
    std::vector<std::string> arguments;
    // A local list is read from the plan's entries, so ready addresses mixed into it are left out.
    // Otherwise models with an empty path are skipped, and the arguments may be fewer than the
    // models.
    if (plan.hasDevicePaths && plan.devicePathsAreLocal) {
        for (const MediaEntry& entry : plan.entries) {
            if (!entry.devicePath.empty()) arguments.push_back(entry.devicePath);
        }
        return arguments;
    }
    for (const BRFileModel& model : list.models) {
        if (!model.path.empty()) arguments.push_back(model.path);
    }
    return arguments;
}

json photoItemsFromPathMap(const Plan& plan, const json& pathMap, const std::string& base) {
    // A device path named twice shows the later item both times.
    std::map<std::string, json> byPath;
    for (const json& item : plan.photoItems) byPath[textOf(item, "path")] = item;
    json items = json::array();
    for (const std::string& devicePath : plan.photoDevicePaths) {
        std::string address = pathMap.is_object() ? textOf(pathMap, devicePath.c_str()) : "";
        if (!address.empty() && address.rfind("http", 0) != 0) address = base + address;
        items.push_back(photoItem(byPath[devicePath], false, address, devicePath));
    }
    return items;
}

}  // namespace file_viewing
