#include "transfers/ui/ZMAcceptDragView.h"

#include "services/ZMFunctionTools.h"
#include "transfers/ui/DroppedFileList.h"

#include <gdk/gdk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace {

// The hover outline, drawn over what the view holds.
void addHoverStyle(const Glib::RefPtr<Gdk::Display>& display) {
    static bool added = false;
    if (added || !display) return;
    added = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        ".orvalle-drop-target.drop-hover { outline: 3px solid rgba(53, 132, 228, 0.9); "
        "outline-offset: -3px; }");
    Gtk::StyleContext::add_provider_for_display(display, css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

ZMAcceptDragView::ZMAcceptDragView() {
    add_css_class("orvalle-drop-target");
    addHoverStyle(get_display());
    dropTarget_ = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
    // Before the widgets inside: the first drop target that answers a drag takes it.
    dropTarget_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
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
            return performDragOperation(DroppedFileList::pathsOfFileList(value));
        },
        false);
    add_controller(dropTarget_);
}

ZMAcceptDragView::~ZMAcceptDragView() {
    // A view that went with its window let go of its controllers then.
    GtkWidget* self = GTK_WIDGET(gobj());
    GtkEventController* target = GTK_EVENT_CONTROLLER(dropTarget_->gobj());
    if (self && gtk_event_controller_get_widget(target) == self) {
        gtk_widget_remove_controller(self, target);
    }
}

bool ZMAcceptDragView::performDragOperation(const std::vector<std::string>& paths) {
    return ZMFunctionTools::shareFunctionTools().acceptDroppedPaths(paths);
}
