/*
 * Shows a list of files with the current one named above it. play() is where data comes in: it
 * stores the list, brings the index into range, and rebuilds the heading and the rows from
 * scratch. The heading is filled through currentName(), which reads list_ and index_, so both have
 * to be set first.
 */
#include "media/ui/BRPlayerListView.h"

#include "media/CrossAssistTool.h"
#include "platform/GObjectRef.h"

#include <gtkmm/image.h>

namespace {

// Without a name, uses the last part of the disk path, or of path when there is no disk path; if
// that part is empty, the whole path is shown.
std::string displayName(const BRFileModel& model) {
    if (!model.name.empty()) return model.name;
    std::string last =
        CrossAssistTool::lastPathComponent(model.diskPath.empty() ? model.path : model.diskPath);
    return last.empty() ? model.path : last;
}

std::string sizeText(uint64_t bytes) {
    // A size of 0 gives an empty text, so a row shows nothing in place of a zero size.
    if (bytes == 0) return std::string();
    return takeChars(g_format_size(bytes));
}

}  // namespace

BRPlayerListView::BRPlayerListView(bool music)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), music_(music) {
    add_css_class("player-list-view");
    stage_.add_css_class("player-stage");
    stage_.set_margin(24);
    stage_.set_valign(Gtk::Align::CENTER);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(music ? "audio-x-generic-symbolic" : "video-x-generic-symbolic");
    icon->set_pixel_size(music ? 96 : 64);
    icon->add_css_class("dim-label");
    stage_.append(*icon);
    title_.add_css_class("title-2");
    title_.set_wrap(true);
    title_.set_justify(Gtk::Justification::CENTER);
    title_.set_max_width_chars(40);
    stage_.append(title_);
    detail_.add_css_class("dim-label");
    stage_.append(detail_);
    // For music the stage shares the spare height with the list; for video the list gets all of
    // it.
    stage_.set_vexpand(music);
    append(stage_);

    rows_.add_css_class("boxed-list");
    rows_.set_selection_mode(Gtk::SelectionMode::SINGLE);
    rows_.set_margin_start(18);
    rows_.set_margin_end(18);
    rows_.set_margin_bottom(18);
    rows_.set_valign(Gtk::Align::START);
    scroller_.set_child(rows_);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_vexpand(true);
    // Lets the scroller ask for the height of its rows, so a short list is not squeezed into a
    // minimal area.
    scroller_.set_propagate_natural_height(true);
    append(scroller_);
}

std::string BRPlayerListView::currentName() const {
    // An empty list leaves index_ at 0, so it is the size check that catches it.
    if (index_ < 0 || static_cast<size_t>(index_) >= list_.size()) return std::string();
    return displayName(list_[static_cast<size_t>(index_)]);
}

void BRPlayerListView::play(const std::vector<BRFileModel>& list, int64_t index) {
    list_ = list;
    // An index outside the list goes to the nearest end: with 3 items, 7 becomes 2 and -1 becomes
    // 0. An empty list is handled apart, because the upper bound would be -1, below the lower one,
    // which clamp does not allow.
    index_ =
        list.empty() ? 0 : std::clamp<int64_t>(index, 0, static_cast<int64_t>(list.size()) - 1);
    while (auto* row = rows_.get_row_at_index(0)) rows_.remove(*row);

    title_.set_text(currentName());
    const BRFileModel* current = list_.empty() ? nullptr : &list_[static_cast<size_t>(index_)];
    detail_.set_text(current ? sizeText(current->fileSize) : std::string());
    detail_.set_visible(current && current->fileSize > 0);
    scroller_.set_visible(!list_.empty());

    for (size_t i = 0; i < list_.size(); ++i) {
        const bool isCurrent = static_cast<int64_t>(i) == index_;
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        line->set_margin(10);
        line->set_margin_start(12);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(
            isCurrent ? "media-playback-start-symbolic"
                      : (music_ ? "audio-x-generic-symbolic" : "video-x-generic-symbolic"));
        if (!isCurrent) icon->add_css_class("dim-label");
        line->append(*icon);
        auto* name = Gtk::make_managed<Gtk::Label>(displayName(list_[i]));
        name->set_hexpand(true);
        name->set_xalign(0);
        name->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        if (isCurrent) name->add_css_class("heading");
        line->append(*name);
        auto* size = Gtk::make_managed<Gtk::Label>(sizeText(list_[i].fileSize));
        size->add_css_class("dim-label");
        size->add_css_class("numeric");
        line->append(*size);
        rows_.append(*line);
        // The list box wraps each line in a row of its own, so the row is fetched by index. That
        // index equals i because the old rows were removed first.
        if (isCurrent) rows_.select_row(*rows_.get_row_at_index(static_cast<int>(i)));
    }
}
