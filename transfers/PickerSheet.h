// The one-item choosers of feedback, wallpaper and container-log export: an open panel over a
// window of the shell, starting in the home folder, confirmed by the "upload_select_all" text.
// Cancelling completes with (-20003, {}, "file_operate_cancel"), a choice of anything but exactly
// one item with (-20006, {}, "file_selected_cannot_empty"); a single chosen path goes on.
#pragma once

#include "services/ShellServices.h"
#include "services/ZMFunctionTools.h"

#include <functional>
#include <string>

namespace picker_sheet {

enum class Parent { MainWindow, FeedbackWindowWhenOpen };

// Runs on the main thread; `chosen` runs there too. Without a shell it counts as cancelled.
void chooseOne(Parent parent, ShellServices::OpenPanelOptions options,
               ZMFunctionTools::TripleResponseBlock refused,
               std::function<void(const std::string& path)> chosen);

// The lower-case extension of a path's last component ("" when it has none).
std::string lowerExtension(const std::string& path);

}  // namespace picker_sheet
