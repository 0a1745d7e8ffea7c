#include "transfers/ui/ZMAcceptDragView.h"

#include "services/ZMFunctionTools.h"
#include "web_desktop/ui/ZMWebView.h"

#include <gdk/gdk.h>

ZMAcceptDragView::ZMAcceptDragView() {
    dropTarget_ = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
    dropTarget_->signal_enter().connect(
        [this](double, double) {
            // A copy when the drag carries file names, nothing otherwise.
            GdkDrop* drop = gtk_drop_target_get_current_drop(dropTarget_->gobj());
            const bool files = drop && gdk_content_formats_contain_gtype(gdk_drop_get_formats(drop),
                                                                         GDK_TYPE_FILE_LIST);
            if (files) add_css_class("drop-hover");
            return files ? Gdk::DragAction::COPY : Gdk::DragAction{};
        },
        false);
    dropTarget_->signal_leave().connect([this] { remove_css_class("drop-hover"); });
    dropTarget_->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double) {
            remove_css_class("drop-hover");
            return performDragOperation(ZMWebView::pathsOfFileList(value));
        },
        false);
    add_controller(dropTarget_);
}

ZMAcceptDragView::~ZMAcceptDragView() {
    remove_controller(dropTarget_);
}

bool ZMAcceptDragView::performDragOperation(const std::vector<std::string>& paths) {
    return ZMFunctionTools::shareFunctionTools().acceptDroppedPaths(paths);
}
