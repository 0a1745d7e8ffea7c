/*
 * Turns the value a GTK drop delivers into plain local paths, checking its type before unboxing
 * it.
 */
#include "transfers/ui/DroppedFileList.h"

#include "platform/GObjectRef.h"

#include <gdk/gdk.h>

namespace DroppedFileList {

std::vector<std::string> pathsOfFileList(const Glib::ValueBase& value) {
    std::vector<std::string> paths;
    if (!G_VALUE_HOLDS(value.gobj(), GDK_TYPE_FILE_LIST)) return paths;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value.gobj()));
    if (!list) return paths;
    // The list nodes returned here are the caller's to free, while the files in them still belong
    // to the file list.
    GSListRef files(gdk_file_list_get_files(list));
    for (GSList* item = files.get(); item; item = item->next) {
        if (GCharPtr path{g_file_get_path(G_FILE(item->data))}) paths.emplace_back(path.get());
    }
    return paths;
}

}  // namespace DroppedFileList
