/*
 * Shows a list of pictures as rows below a stage that holds the chosen one. showList filters the
 * entries into list_, rebuilds the rows in the same order and chooses the first; a click on a row
 * leads to choose as well, which updates title, picture and icon together. Row index and list_
 * index must stay equal, because a click is translated by position alone. The choosing_ flag
 * separates selections made by code from those made by the user.
 */
#include "web_desktop/ui/OVPhotoListView.h"

#include "services/JsonFields.h"
#include "services/ZMFunctionTools.h"

#include <glib.h>

namespace {

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Accepts a boolean or a number: true and 1 count as local, while 0, null, text such as "1" and a
// missing field do not. The type is tested before get, which would throw on a mismatch.
bool isLocal(const nlohmann::ordered_json& entry) {
    auto it = entry.find("is_local_file");
    return it != entry.end() &&
           ((it->is_boolean() && it->get<bool>()) || (it->is_number() && it->get<double>() != 0.0));
}

// Falls back to the last part of disk_path when name is empty: in "/a/b/cat.png" the last slash is
// at 4, so the text from 5 on, "cat.png", is used. A path without a slash is used whole.
std::string nameOf(const nlohmann::ordered_json& entry) {
    std::string name = json_fields::textOr(entry, "name");
    if (!name.empty()) return name;
    const std::string path = json_fields::textOr(entry, "disk_path");
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OVPhotoListView::OVPhotoListView() : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
    add_css_class("photo-list-view");
    stage_.set_margin(24);
    stage_.set_vexpand(true);
    icon_.set_from_icon_name("image-x-generic-symbolic");
    icon_.set_pixel_size(96);
    icon_.add_css_class("dim-label");
    icon_.set_vexpand(true);
    stage_.append(icon_);
    // Lets a picture larger than the stage scale down instead of forcing the window to its full
    // size.
    picture_.set_can_shrink(true);
    picture_.set_keep_aspect_ratio(true);
    picture_.set_vexpand(true);
    picture_.set_visible(false);
    stage_.append(picture_);
    title_.add_css_class("title-2");
    title_.set_wrap(true);
    title_.set_justify(Gtk::Justification::CENTER);
    title_.set_max_width_chars(48);
    stage_.append(title_);
    detail_.add_css_class("dim-label");
    stage_.append(detail_);
    append(stage_);

    rows_.add_css_class("boxed-list");
    rows_.set_selection_mode(Gtk::SelectionMode::SINGLE);
    rows_.set_margin_start(18);
    rows_.set_margin_end(18);
    rows_.set_margin_bottom(18);
    rows_.set_valign(Gtk::Align::START);
    rows_.signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
        // The row is null when the selection is cleared, for example while showList removes the
        // rows.
        if (row && !choosing_) choose(static_cast<size_t>(row->get_index()));
    });
    scroller_.set_child(rows_);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // With natural height passed on, a short list takes just the height it needs; above 260 pixels
    // it scrolls.
    scroller_.set_max_content_height(260);
    scroller_.set_propagate_natural_height(true);
    append(scroller_);
}

void OVPhotoListView::showList(const json& list) {
    list_ = json::array();
    if (list.is_array()) {
        for (const json& entry : list) {
            // Other values are left out here, not when rows are made, so positions keep matching:
            // an object, a 5 and an object become entries 0 and 1, with rows 0 and 1.
            if (entry.is_object()) list_.push_back(entry);
        }
    }
    while (auto* row = rows_.get_row_at_index(0)) rows_.remove(*row);
    for (const json& entry : list_) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        line->set_margin(10);
        line->set_margin_start(12);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(isLocal(entry) ? "computer-symbolic" : "network-server-symbolic");
        icon->add_css_class("dim-label");
        line->append(*icon);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        texts->set_hexpand(true);
        auto* name = Gtk::make_managed<Gtk::Label>(nameOf(entry));
        name->set_xalign(0);
        // Cutting in the middle keeps both the start of the name and its extension readable.
        name->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        texts->append(*name);
        auto* where = Gtk::make_managed<Gtk::Label>(json_fields::textOr(entry, "disk_path"));
        where->set_xalign(0);
        where->set_ellipsize(Pango::EllipsizeMode::START);
        where->add_css_class("dim-label");
        where->add_css_class("caption");
        texts->append(*where);
        line->append(*texts);
        // The list box wraps the line in a row of its own, and that row is what the removal loop
        // above takes out.
        rows_.append(*line);
    }
    const std::string count = std::to_string(list_.size());
    detail_.set_text(
        ZMFunctionTools::formatWithObjects(localized("total_picture_number"), {count}));
    scroller_.set_visible(!list_.empty());
    // Called for an empty list too, where it replaces the previous picture and title with the
    // notice.
    choose(0);
}

void OVPhotoListView::choose(size_t index) {
    // Has to come before the clamp below: with no entries, size() - 1 would wrap round to a huge
    // index.
    if (list_.empty()) {
        chosen_ = 0;
        title_.set_text(localized("file_selected_cannot_empty"));
        picture_.set_visible(false);
        icon_.set_visible(true);
        return;
    }
    // An index past the end chooses the last picture: 7 in a list of 3 becomes 2.
    chosen_ = index < list_.size() ? index : list_.size() - 1;
    const json& entry = list_[chosen_];
    title_.set_text(nameOf(entry));
    const std::string path = json_fields::textOr(entry, "path");
    // The local flag is not enough: the path must also name an existing regular file, or the icon
    // is shown in place of the picture.
    const bool local =
        isLocal(entry) && !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
    if (local) {
        picture_.set_filename(path);
    } else {
        picture_.set_filename("");
    }
    picture_.set_visible(local);
    icon_.set_visible(!local);
    // select_row emits the row-selected signal before it returns; without the flag the handler
    // would call choose a second time.
    choosing_ = true;
    if (auto* row = rows_.get_row_at_index(static_cast<int>(chosen_))) rows_.select_row(*row);
    choosing_ = false;
}

std::string OVPhotoListView::chosenName() const {
    // Reads the label, so for an empty list this is the notice text, not a picture's name.
    return title_.get_text();
}

bool OVPhotoListView::showsPicture() const {
    // This is the widget's own flag, so the answer does not depend on whether the window is on
    // screen.
    return picture_.get_visible();
}
