#include "transfers/ui/DroppedFileList.h"

#include <gdk/gdk.h>

namespace DroppedFileList {

std::vector<std::string> pathsOfFileList(const Glib::ValueBase& value) {
    std::vector<std::string> paths;
    if (!G_VALUE_HOLDS(value.gobj(), GDK_TYPE_FILE_LIST)) return paths;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value.gobj()));
    if (!list) return paths;
    GSList* files = gdk_file_list_get_files(list);
    for (GSList* item = files; item; item = item->next) {
        if (char* path = g_file_get_path(G_FILE(item->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_slist_free(files);
    return paths;
}

}  // namespace DroppedFileList
