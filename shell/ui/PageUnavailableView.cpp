/*
 * Stacks an icon, a title and a detail text and fills them once, while constructing; nothing here
 * sets the texts again later. The default constructor delegates with the offline icon and its two
 * keys.
 */
#include "shell/ui/PageUnavailableView.h"

#include "services/ZMFunctionTools.h"

#include <gtkmm/image.h>

PageUnavailableView::PageUnavailableView()
    : PageUnavailableView("network-offline-symbolic", "page_unavailable_title",
                          "page_unavailable_detail") {}

PageUnavailableView::PageUnavailableView(const std::string& iconName, const std::string& titleKey,
                                         const std::string& detailKey)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12) {
    const ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    add_css_class("orvalle-status");
    // Expanding claims the parent's spare space, and the centre alignments then hold the box at
    // its natural size in the middle of it.
    set_expand(true);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);

    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(iconName);
    icon->set_pixel_size(64);
    icon->add_css_class("orvalle-status-icon");
    append(*icon);

    title_.set_text(tools.localizedStringFromKeyString(titleKey));
    title_.add_css_class("orvalle-status-title");
    title_.set_wrap(true);
    title_.set_justify(Gtk::Justification::CENTER);
    append(title_);

    detail_.set_text(tools.localizedStringFromKeyString(detailKey));
    detail_.add_css_class("orvalle-status-detail");
    detail_.set_wrap(true);
    // Caps the natural width at about 48 characters, so a longer text wraps instead of widening
    // the view.
    detail_.set_max_width_chars(48);
    detail_.set_justify(Gtk::Justification::CENTER);
    append(detail_);
}
