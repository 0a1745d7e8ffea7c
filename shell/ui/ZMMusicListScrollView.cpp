/*
 * Lays two custom bars over a scrolled window. The bars and the window share the window's
 * adjustments, so moving either one moves the other without further code here. The constructor
 * fills both bar slots through place(), which later replacements also go through.
 */
#include "shell/ui/ZMMusicListScrollView.h"

ZMMusicListScrollView::ZMMusicListScrollView() {
    add_css_class("music-list-scroll-view");
    // The toolkit's bars are replaced: it scrolls, ours show where.
    scrolled_.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::EXTERNAL);
    scrolled_.set_overlay_scrolling(false);
    scrolled_.set_hexpand(true);
    scrolled_.set_vexpand(true);
    set_child(scrolled_);
    setVerticalScroller(Gtk::make_managed<ZMMusicListScroller>(Gtk::Orientation::VERTICAL));
    setHorizontalScroller(Gtk::make_managed<ZMMusicListScroller>(Gtk::Orientation::HORIZONTAL));
}

void ZMMusicListScrollView::setDocumentView(Gtk::Widget& content) {
    scrolled_.set_child(content);
}

// The scroller must not be null. The old bar leaves the overlay before the new one takes its slot,
// and the new one inherits the current autohide setting.
void ZMMusicListScrollView::place(ZMMusicListScroller* scroller, bool vertical) {
    ZMMusicListScroller*& slot = vertical ? vertical_ : horizontal_;
    if (slot) remove_overlay(*slot);
    slot = scroller;
    scroller->set_halign(vertical ? Gtk::Align::END : Gtk::Align::FILL);
    scroller->set_valign(vertical ? Gtk::Align::FILL : Gtk::Align::END);
    scroller->setAdjustment(vertical ? scrolled_.get_vadjustment() : scrolled_.get_hadjustment());
    scroller->setAutohides(autohides_);
    add_overlay(*scroller);
}

void ZMMusicListScrollView::setVerticalScroller(ZMMusicListScroller* scroller) {
    place(scroller, true);
}

void ZMMusicListScrollView::setHorizontalScroller(ZMMusicListScroller* scroller) {
    place(scroller, false);
}

void ZMMusicListScrollView::setAutohidesScrollers(bool autohides) {
    autohides_ = autohides;
    // Both pointers are set from the constructor on, so they need no check.
    vertical_->setAutohides(autohides);
    horizontal_->setAutohides(autohides);
}
