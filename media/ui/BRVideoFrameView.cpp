/*
 * Carries decoded frames from the engine's threads to the screen through the single slot pending_,
 * guarded by mutex_. presentFrame fills the slot and sends a redraw request to the main thread;
 * snapshot_vfunc empties it through takeNewestFrame, then paints current_ as a texture or, under
 * the cairo renderer, as a surface. Everything behind the slot (current_, texture_, surface_,
 * retiring_) has no lock and must be touched on the main thread only. The counters and the largest
 * size are atomics, so they can be read without the mutex.
 */
#include "media/ui/BRVideoFrameView.h"

#include "platform/Dispatch.h"

#include <cairomm/context.h>
#include <gdk/gdk.h>
#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <giomm/listmodel.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cstring>

BRVideoFrameView& BRVideoFrameView::shared() {
    static BRVideoFrameView* view = [] {
        auto* made = new BRVideoFrameView();
        // Kept for the life of the process; it moves from window to window.
        g_object_ref_sink(made->gobj());
        return made;
    }();
    return *view;
}

BRVideoFrameView::BRVideoFrameView() : Glib::ObjectBase("BRVideoFrameView") {
    add_css_class("video-frame-view");
    set_hexpand(true);
    set_vexpand(true);
    set_can_target(false);
    updateLargestSize();
}

// Hops still queued hold only a weak reference to this flag and do nothing once it is false or
// gone.
BRVideoFrameView::~BRVideoFrameView() {
    *alive_ = false;
}

void BRVideoFrameView::updateLargestSize() {
    // The largest picture any screen can show: decoding larger is work nobody sees.
    int width = 0, height = 0;
    if (auto display = Gdk::Display::get_default()) {
        auto monitors = display->get_monitors();
        for (guint i = 0; monitors && i < monitors->get_n_items(); ++i) {
            // The list model hands out a new reference, which the unref at the end of the loop
            // gives back.
            auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors->gobj(), i));
            if (!monitor) continue;
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            // Geometry is in application pixels, so 1920x1080 at scale 2 counts as 3840x2160.
            // Width and height grow separately: screens of 2560x1080 and 1920x1200 give 2560x1200.
            width = std::max(width, geometry.width * scale);
            height = std::max(height, geometry.height * scale);
            g_object_unref(monitor);
        }
    }
    largestWidth_ = width;
    largestHeight_ = height;
}

std::pair<int, int> BRVideoFrameView::largestFrameSize() const {
    return {largestWidth_.load(), largestHeight_.load()};
}

void BRVideoFrameView::presentFrame(std::shared_ptr<const BRVideoFrame> frame) {
    received_.fetch_add(1);
    // Declared before the lock so that it is destroyed after it: the last reference to a frame may
    // run its release code, which must not happen while mutex_ is held.
    std::shared_ptr<const BRVideoFrame> replaced;
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_) dropped_.fetch_add(1);
    // The replaced frame goes once the lock is released (its buffer returns to the engine).
    replaced = std::exchange(pending_, std::move(frame));
    // One waiting hop is enough for any number of frames, since the drawing takes whatever is
    // newest by then. Three frames before a drawing mean one hop and two drops.
    if (drawQueued_) return;
    drawQueued_ = true;
    // The frame is taken when the widget draws next, in step with the display's frame clock.
    std::weak_ptr<bool> alive = alive_;
    dispatch::main([this, alive] {
        auto live = alive.lock();
        if (!live || !*live) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Cleared before queue_draw, so a frame that arrives from here on queues a hop of its
            // own and cannot be left waiting without a redraw.
            drawQueued_ = false;
        }
        queue_draw();
    });
}

namespace {

void releaseFrame(gpointer data) {
    delete static_cast<std::shared_ptr<const BRVideoFrame>*>(data);
}

const cairo_user_data_key_t kFrameKey{};

}  // namespace

void BRVideoFrameView::takeNewestFrame() {
    std::shared_ptr<const BRVideoFrame> frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame = std::move(pending_);
        pending_.reset();
    }
    // With nothing new, or a frame without pixels or size, the picture on screen stays and is
    // drawn again.
    if (!frame || !frame->pixels || frame->width <= 0 || frame->height <= 0) return;
    // Both wrappers belong to the old frame. They are built only when empty, so they must go
    // before current_ changes or the old picture would be drawn again.
    texture_.reset();
    retireSurface();
    current_ = std::move(frame);
    shown_.fetch_add(1);
}

GdkTexture* BRVideoFrameView::currentTexture() {
    // Built once per frame and reused by later redraws of it; the returned pointer is borrowed
    // from texture_.
    if (!texture_ && current_) {
        // The texture borrows the frame's memory; the frame lives as long as the texture does.
        auto* keep = new std::shared_ptr<const BRVideoFrame>(current_);
        GBytes* bytes = g_bytes_new_with_free_func(
            current_->pixels,
            static_cast<gsize>(current_->pitch) * static_cast<gsize>(current_->height),
            releaseFrame, keep);
        GdkTexture* texture = gdk_memory_texture_new(current_->width, current_->height,
                                                     GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes,
                                                     static_cast<gsize>(current_->pitch));
        // The texture holds its own reference to the bytes, so releaseFrame runs when the texture
        // lets go of them.
        g_bytes_unref(bytes);
        texture_ = Glib::wrap(texture, false);
    }
    return texture_ ? texture_->gobj() : nullptr;
}

const Cairo::RefPtr<Cairo::ImageSurface>& BRVideoFrameView::currentSurface() {
    if (!surface_ && current_) {
        // The fourth byte of the engine's pixels is padding: the surface has no alpha.
        auto surface = Cairo::ImageSurface::create(const_cast<uint8_t*>(current_->pixels),
                                                   Cairo::Surface::Format::RGB24, current_->width,
                                                   current_->height, current_->pitch);
        // On failure surface_ stays empty, the caller paints nothing over the black, and the next
        // drawing tries again.
        if (surface->get_status() == CAIRO_STATUS_SUCCESS) {
            // Like the texture, the surface keeps the frame's memory alive.
            cairo_surface_set_user_data(surface->cobj(), &kFrameKey,
                                        new std::shared_ptr<const BRVideoFrame>(current_),
                                        releaseFrame);
            surface_ = std::move(surface);
        }
    }
    return surface_;
}

void BRVideoFrameView::retireSurface() {
    if (!surface_) return;
    retiring_.push_back(std::move(surface_));
    surface_.reset();
    // An idle already queued clears the whole list, so surfaces retired meanwhile go with it.
    if (retireQueued_) return;
    retireQueued_ = true;
    // An idle of default priority runs after the frame clock's paint of this frame.
    struct Hop {
        BRVideoFrameView* view;
        std::weak_ptr<bool> alive;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) {
            auto* hop = static_cast<Hop*>(data);
            auto live = hop->alive.lock();
            if (live && *live) {
                hop->view->retireQueued_ = false;
                hop->view->retiring_.clear();
            }
            return G_SOURCE_REMOVE;
        },
        new Hop{this, alive_}, [](gpointer data) { delete static_cast<Hop*>(data); });
}

bool BRVideoFrameView::drawsWithCairo() const {
    // Without a native window or a renderer yet, the answer is false and the texture path is used.
    GtkNative* native = gtk_widget_get_native(const_cast<GtkWidget*>(gobj()));
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    return renderer && GSK_IS_CAIRO_RENDERER(renderer);
}

// Drops the waiting frame as well as the shown one, without counting it as dropped. A redraw hop
// already queued stays valid and just finds an empty slot.
void BRVideoFrameView::clear() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.reset();
    }
    texture_.reset();
    retireSurface();
    current_.reset();
    queue_draw();
}

int BRVideoFrameView::textureWidth() const {
    return current_ ? current_->width : 0;
}

std::optional<uint32_t> BRVideoFrameView::pixelAt(int x, int y) const {
    if (!current_ || x < 0 || y < 0 || x >= current_->width || y >= current_->height) {
        return std::nullopt;
    }
    uint32_t value = 0;
    // Rows are pitch bytes apart, which may exceed width * 4. With a pitch of 7680, pixel (2, 1)
    // starts at byte 7688. memcpy avoids an unaligned read.
    std::memcpy(&value, current_->pixels + static_cast<size_t>(y) * current_->pitch + x * 4, 4);
    return value;
}

void BRVideoFrameView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
    // Asks for no space, so the picture's size never pushes on the window's; the expand flags set
    // in the constructor make it fill what there is.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void BRVideoFrameView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const double width = get_width(), height = get_height();
    GtkSnapshot* s = snapshot->gobj();
    const GdkRGBA black = {0, 0, 0, 1};
    graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    gtk_snapshot_append_color(s, &black, &bounds);
    // Taken before the size check below, so the slot is emptied even when there is no area to
    // paint.
    takeNewestFrame();
    if (!current_ || width <= 0 || height <= 0) return;
    // Fitted, keeping the shape the picture is meant to have.
    const double aspect = current_->displayAspect > 0
                              ? current_->displayAspect
                              : static_cast<double>(current_->width) / current_->height;
    // Full width first, then full height if that is too tall. For aspect 2 in 1000x400, the height
    // would be 500, so it becomes 800x400 with bars of 100 at each side.
    double w = width, h = width / aspect;
    if (h > height) {
        h = height;
        w = height * aspect;
    }
    graphene_rect_t where = GRAPHENE_RECT_INIT(static_cast<float>((width - w) / 2),
                                               static_cast<float>((height - h) / 2),
                                               static_cast<float>(w), static_cast<float>(h));
    if (!drawsWithCairo()) {
        if (GdkTexture* texture = currentTexture()) gtk_snapshot_append_texture(s, texture, &where);
        return;
    }
    const auto& surface = currentSurface();
    if (!surface) return;
    auto cr = snapshot->append_cairo(&where);
    cr->translate(where.origin.x, where.origin.y);
    // The two factors differ when displayAspect is not the pixel ratio: 1440x1080 shown at
    // 1920x1080 scales by 1.33 across and 1 down.
    cr->scale(w / current_->width, h / current_->height);
    cr->set_source(surface, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr->cobj());
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    // The edges keep their own colour rather than fading into the black around them.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cr->paint();
}
