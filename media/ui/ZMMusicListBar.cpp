/*
 * Builds the playlist panel and keeps it in step with its model. The constructor makes the header,
 * the reused rows and the empty tip, then puts four callbacks into the model. From then on the
 * buttons and rows call the model, and the model calls back to refresh the labels, bind the rows
 * again, scroll or slide. A slide moves no widget here: it records an offset and tells the owner,
 * who places the panel. The callbacks capture this widget, so detach() has to run while the model
 * is still alive.
 */
#include "media/ui/ZMMusicListBar.h"

#include "media/ui/PlayerAccessibility.h"
#include "media/ui/PlayerImages.h"
#include "media/ui/ZMMusicListCollectionViewItem.h"
#include "services/ZMFunctionTools.h"
#include "shell/ZMControlLook.h"

#include <gtkmm/listitem.h>
#include <gtkmm/noselection.h>
#include <gtkmm/overlay.h>
#include <gtkmm/signallistitemfactory.h>

#include <algorithm>
#include <cmath>

namespace {

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

}  // namespace

ZMMusicListBar::ZMMusicListBar(ZMMusicListBarModel& model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), model_(model), slide_(*this) {
    add_css_class("music-list-bar");
    set_size_request(kWidth, kHeight);
    set_overflow(Gtk::Overflow::HIDDEN);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    header->add_css_class("music-list-header");
    header->set_size_request(-1, 52);
    header->set_margin_start(16);
    header->set_margin_end(10);
    totalMusicCountLab_ = Gtk::make_managed<Gtk::Label>();
    totalMusicCountLab_->add_css_class("music-list-count");
    totalMusicCountLab_->set_xalign(0);
    totalMusicCountLab_->set_hexpand(true);
    header->append(*totalMusicCountLab_);
    cleanBtn_ = Gtk::make_managed<ZMHoverImgBtn>();
    cleanBtn_->setHoverShowBackDesk(true);
    cleanBtn_->setImages(player_images::named("music_list_clean"));
    cleanBtn_->set_size_request(30, 30);
    cleanBtn_->set_valign(Gtk::Align::CENTER);
    cleanBtn_->set_focusable(true);
    player_accessibility::setToolTip(*cleanBtn_, localized("music_list_clean"));
    cleanBtn_->setTarget(liveness_.token());
    cleanBtn_->setAction([this](ZMHoverImgBtn&) { model_.cleanListAction(); });
    header->append(*cleanBtn_);
    hideBtn_ = Gtk::make_managed<ZMHoverTitleBtn>();
    hideBtn_->model().setCornerRadius(6);
    hideBtn_->model().setNormalBackColor(ZMColor::white(0));
    hideBtn_->model().setHoverBackColor(ZMColor::white(0.1));
    hideBtn_->model().setTitleColor(ZMPlayerPalette::kLightText);
    hideBtn_->model().setTitleSize(12);
    hideBtn_->model().setTextAlignment(ZMHoverTitleBtnModel::TextAlignment::Center);
    hideBtn_->setTitle(localized("collapse"));
    hideBtn_->set_size_request(64, 28);
    hideBtn_->set_valign(Gtk::Align::CENTER);
    hideBtn_->set_focusable(true);
    hideBtn_->setTarget(liveness_.token());
    hideBtn_->setAction([this](ZMHoverTitleBtn&) { model_.hideListBarAction(); });
    header->append(*hideBtn_);
    append(*header);

    auto* body = Gtk::make_managed<Gtk::Overlay>();
    body->set_vexpand(true);
    // The list holds one empty string per track and nobody reads the strings: a row takes its
    // position and asks the model for the track.
    rows_ = Gtk::StringList::create({});
    auto factory = Gtk::SignalListItemFactory::create();
    // Setup makes a row widget that is later bound to one track after another, so nothing that
    // belongs to a track is set here.
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<ZMMusicListCollectionViewItem>();
        item->set_child(*row);
        item->set_activatable(false);
        item->set_selectable(false);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<ZMMusicListCollectionViewItem*>(item->get_child());
        if (!row) return;
        const guint position = item->get_position();
        // Recorded at each bind for rowAt(); a widget that is bound again simply overwrites its
        // old position.
        bound_[row] = position;
        BRMusicItem track = model_.itemAt(position);
        row->model().setFileInfo(track);
        // The row asks for its index when pressed: rows move as the list changes.
        row->model().deleteMusicBlock =
            liveness_.guard([this, item = item.get()](ZMMusicListCollectionViewItemModel& r) {
                // The item is captured as a plain pointer: it owns the row as its child, so a
                // counted reference held by the row's own callback would form a cycle and keep
                // both alive.
                model_.rowDeletePressed(r.fileInfo(), item->get_position());
            });
        row->model().controlMusicBlock =
            liveness_.guard([this](ZMMusicListCollectionViewItemModel& r) {
                model_.rowControlPressed(r.fileInfo());
            });
        if (track) row->model().startDownloadFileThumbImg();
    });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* row = dynamic_cast<ZMMusicListCollectionViewItem*>(item->get_child())) {
            // Without this, rowAt() could return a row that no longer shows the position, or a
            // pointer to a widget already destroyed.
            bound_.erase(row);
        }
    });
    collectionView_ = Gtk::make_managed<Gtk::ListView>(Gtk::NoSelection::create(rows_), factory);
    collectionView_->add_css_class("music-list-rows");
    scrollView_ = Gtk::make_managed<ZMMusicListScrollView>();
    scrollView_->setDocumentView(*collectionView_);
    scrollView_->setAutohidesScrollers(true);
    body->set_child(*scrollView_);
    emptyTipLab_ = Gtk::make_managed<Gtk::Label>(localized("music_list_empty"));
    emptyTipLab_->add_css_class("music-list-empty");
    emptyTipLab_->set_halign(Gtk::Align::CENTER);
    emptyTipLab_->set_valign(Gtk::Align::CENTER);
    emptyTipLab_->set_wrap(true);
    emptyTipLab_->set_justify(Gtk::Justification::CENTER);
    // The tip lies over the scroll view, so it lets pointer events pass to what is below.
    emptyTipLab_->set_can_target(false);
    body->add_overlay(*emptyTipLab_);
    append(*body);

    model_.changed = [this] { refresh(); };
    model_.reloadRows = [this] { reloadData(); };
    model_.scrollToTop = [this](size_t index) { scrollToTop(index); };
    model_.slide = [this](bool in) {
        // Runs for each step of a slide. The offset is stored before the owner is told, because
        // the owner reads it back through slideOffset().
        auto moved = [this](double offset) {
            slideOffset_ = offset;
            if (slideMoved) slideMoved();
        };
        // An offset of 300 puts the panel one full width right of its frame, and 0 puts it in
        // place, so showing runs from 300 to 0 and hiding from 0 to 300.
        if (in) {
            slide_.start(kWidth, 0, ZMMusicListBarModel::kSlideSeconds,
                         BRPlayerAnimation::Curve::EaseIn, moved, nullptr);
        } else {
            slide_.start(0, kWidth, ZMMusicListBarModel::kSlideSeconds,
                         BRPlayerAnimation::Curve::EaseInOut, moved, nullptr);
        }
    };
    // Takes over the model's present state. slideMoved is still empty at this point, so the owner
    // has to read slideOffset() itself for the first placement.
    refresh();
}

ZMMusicListBar::~ZMMusicListBar() {
    detach();
}

void ZMMusicListBar::detach() {
    // The destructor calls this again, possibly after the model is gone, so a second call must
    // return before it touches model_.
    if (detached_) return;
    detached_ = true;
    if (scrollTick_ != 0) {
        // The tick callback captures this and would otherwise run on the next frame.
        collectionView_->remove_tick_callback(scrollTick_);
        scrollTick_ = 0;
    }
    slide_.cancel();
    model_.changed = nullptr;
    model_.reloadRows = nullptr;
    model_.scrollToTop = nullptr;
    model_.slide = nullptr;
}

ZMMusicListCollectionViewItem* ZMMusicListBar::rowAt(size_t index) const {
    // Only bound rows are in the map, so a track scrolled far out of view gives null even though
    // the list has it.
    for (const auto& [row, position] : bound_) {
        if (position == index) return row;
    }
    return nullptr;
}

void ZMMusicListBar::refresh() {
    totalMusicCountLab_->set_text(model_.countText());
    emptyTipLab_->set_visible(model_.emptyTipVisible());
    set_visible(model_.viewVisible());
    if (!model_.isAnimation()) {
        // At rest the panel stands where its state says, also when the slide drawn on screen
        // has not quite finished (or was going the other way: a show asked during a hide).
        const double rest = model_.isHidden() ? kWidth : 0;
        // Cancelled before the offset is set, so no later step of the slide can overwrite the
        // resting place. If a hide has reached 180 when the model comes to rest hidden, the offset
        // jumps to 300 and the owner is told once; if it is 300 already, no layout is asked for.
        slide_.cancel();
        if (slideOffset_ != rest) {
            slideOffset_ = rest;
            if (slideMoved) slideMoved();
        }
    }
}

void ZMMusicListBar::reloadData() {
    // Every row is bound again, so each shows its track's state now.
    const guint count = static_cast<guint>(model_.numberOfItems());
    std::vector<Glib::ustring> items(count, "");
    // One splice removes all the old entries and adds the new ones, so rows are bound again even
    // when the count is unchanged.
    rows_->splice(0, rows_->get_n_items(), items);
}

void ZMMusicListBar::scrollToTop(size_t index) {
    // The rows were just rebuilt: the list knows its length only once they are laid out, so the
    // scroll waits for the frames that lay them out.
    pendingScroll_ = index;
    scrollFrames_ = 0;
    settledFrames_ = 0;
    // A request made while another is pending only replaces the target and restarts the counters;
    // the callback already running picks them up, so there is never more than one.
    if (scrollTick_ == 0) {
        scrollTick_ = collectionView_->add_tick_callback(
            [this](const Glib::RefPtr<Gdk::FrameClock>&) { return scrollStep(); });
    }
}

bool ZMMusicListBar::scrollStep() {
    auto adjustment = scrollView_->scrolledWindow().get_vadjustment();
    const double length =
        static_cast<double>(model_.numberOfItems()) * ZMMusicListCollectionViewItem::kHeight;
    const double page = adjustment->get_page_size();
    const double upper = adjustment->get_upper();
    // The page size is 0 until the view has a size. With 20 tracks of 56 the upper bound must
    // reach 1120, less half a pixel for rounding; with 3 tracks (168) in a page of 476 it must
    // reach the page instead.
    const bool laidOut = page > 0 && upper + 0.5 >= std::max(length, page);
    if (laidOut) {
        const double top =
            static_cast<double>(pendingScroll_) * ZMMusicListCollectionViewItem::kHeight;
        // The last rows cannot come to the top: with 20 tracks and a page of 476, index 18 asks
        // for 1008 but gets 1120 - 476 = 644.
        const double wanted = std::max(0.0, std::min(top, upper - page));
        if (std::abs(adjustment->get_value() - wanted) < 0.5) {
            ++settledFrames_;
        } else {
            // The value was moved by the layout or not yet set, so the count of quiet frames
            // starts over.
            settledFrames_ = 0;
            adjustment->set_value(wanted);
        }
    }
    // Done once the place held over a laid-out frame (or, at worst, after a second of frames).
    if (settledFrames_ >= 2 || ++scrollFrames_ > kScrollFrames) {
        // Returning false removes the callback, so its id is cleared first: scrollToTop() adds a
        // new callback only when the id is 0, and detach() would otherwise remove one that no
        // longer exists.
        scrollTick_ = 0;
        return false;
    }
    return true;
}
