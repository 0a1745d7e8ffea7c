/*
 * Asks the user for one item through the shell's open panel and sorts the answer into a refusal or
 * a path. chooseOne sets up the panel and returns; its callback later runs either `refused`, by
 * way of refuse, or `chosen`. lowerExtension stands apart and works on the path text alone,
 * without touching the disk.
 */
#include "transfers/PickerSheet.h"

#include "platform/Folders.h"
#include "services/ZMResultCodes.h"

#include <glib.h>

namespace picker_sheet {

namespace {

// An empty block is allowed, and the refusal is then dropped silently; `chosen` has no such check
// and must be callable.
void refuse(const ZMFunctionTools::TripleResponseBlock& block, int64_t code, const char* key) {
    if (block) {
        block(code, nlohmann::ordered_json::object(),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key));
    }
}

}  // namespace

void chooseOne(Parent parent, ShellServices::OpenPanelOptions options,
               ZMFunctionTools::TripleResponseBlock refused,
               std::function<void(const std::string& path)> chosen) {
    auto shell = ZMFunctionTools::shellServices();
    if (!shell) {
        refuse(refused, result_code::kCancelled, "file_operate_cancel");
        return;
    }
    // From here the caller's directory, selection flags and prompt are overwritten; its other
    // options reach the panel as given.
    options.directory = folders::home();
    options.allowsMultipleSelection = false;
    // One item is chosen here: the menu keeps its default items.
    options.offersSelectAll = false;
    options.prompt =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("upload_select_all");
    ShellServices::WindowHandle window =
        parent == Parent::FeedbackWindowWhenOpen && shell->feedbackWindowHasOpen()
            ? shell->feedbackWindow()
            : shell->mainWindow();
    shell->runOpenPanel(
        window, options, [refused, chosen](const std::optional<std::vector<std::string>>& paths) {
            // No list at all means cancelled, while a list that is empty, or whose single path is
            // empty, counts as nothing selected.
            if (!paths) {
                refuse(refused, result_code::kCancelled, "file_operate_cancel");
                return;
            }
            if (paths->size() != 1 || paths->front().empty()) {
                refuse(refused, result_code::kNothingSelected, "file_selected_cannot_empty");
                return;
            }
            chosen(paths->front());
        });
}

std::string lowerExtension(const std::string& path) {
    // The folder part is cut off first, so the dot in "/a.b/file" is not taken for an extension.
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // A leading dot marks a hidden name: ".profile" gives "", "x.tar.GZ" gives "gz", and "name."
    // gives "" as well.
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(g_ascii_tolower(c));
    return extension;
}

}  // namespace picker_sheet
