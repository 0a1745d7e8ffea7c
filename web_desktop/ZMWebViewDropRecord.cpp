/*
 * Turns a finished file drop into one JSON record in the shared service object. The two-argument
 * overload supplies a writer for the per-user bookmark store and hands over to the three-argument
 * one, which filters the paths and writes the record. Past the refusal check the answer is true
 * even when no item was kept: the error reaches the page through the record's code, not through
 * the return value.
 */
#include "web_desktop/ZMWebViewDropRecord.h"

#include "services/ZMFunctionTools.h"

#include <filesystem>

bool ZMWebViewDropRecord::performDragOperation(const std::vector<std::string>& paths,
                                               bool ownResult) {
    return performDragOperation(paths, ownResult, [](const std::string& path) {
        // The per-user store.
        return ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(path, false);
    });
}

bool ZMWebViewDropRecord::performDragOperation(const std::vector<std::string>& paths,
                                               bool ownResult,
                                               const BookmarkWriter& writeBookmark) {
    if (!ownResult) return false;
    using json = ZMFunctionTools::json;
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    if (paths.size() > kMaxDroppedItems) {
        tools.setDragResourceInfo(json{
            {"code", -20001},
            {"message", tools.localizedStringFromKeyString("file_upload_oversteps_max_value")}});
        return true;
    }
    json kept = json::array();
    for (const auto& path : paths) {
        std::error_code ec;
        // The error_code form reports a failed lookup, such as an unreadable folder, without
        // throwing, so that path is skipped and the loop goes on.
        if (!std::filesystem::exists(path, ec)) continue;
        if (!writeBookmark(path)) continue;
        kept.push_back(path);
    }
    if (kept.empty()) {
        tools.setDragResourceInfo(
            json{{"code", -20006},
                 {"message", tools.localizedStringFromKeyString("file_selected_cannot_empty")}});
    } else {
        tools.setDragResourceInfo(json{{"code", 0}, {"data", std::move(kept)}});
    }
    return true;
}
