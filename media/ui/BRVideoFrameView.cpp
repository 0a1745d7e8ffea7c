#include "media/ui/BRVideoFrameView.h"

#include "platform/Dispatch.h"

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

BRVideoFrameView::~BRVideoFrameView() {
    *alive_ = false;
}

void BRVideoFrameView::updateLargestSize() {
    // The largest picture any screen can show: decoding larger is work nobody sees.
    int width = 0, height = 0;
    if (auto display = Gdk::Display::get_default()) {
        auto monitors = display->get_monitors();
        for (guint i = 0; monitors && i < monitors->get_n_items(); ++i) {
            auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors->gobj(), i));
            if (!monitor) continue;
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            const int scale = gdk_monitor_get_scale_factor(monitor);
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
    std::shared_ptr<const BRVideoFrame> replaced;
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_) dropped_.fetch_add(1);
    // The replaced frame goes once the lock is released (its buffer returns to the engine).
    replaced = std::exchange(pending_, std::move(frame));
    if (drawQueued_) return;
    drawQueued_ = true;
    // The frame is taken when the widget draws next, in step with the display's frame clock.
    std::weak_ptr<bool> alive = alive_;
    dispatch::main([this, alive] {
        auto live = alive.lock();
        if (!live || !*live) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            drawQueued_ = false;
        }
        queue_draw();
    });
}

namespace {

void releaseFrame(gpointer data) {
    delete static_cast<std::shared_ptr<const BRVideoFrame>*>(data);
}

}  // namespace

void BRVideoFrameView::takeNewestFrame() {
    std::shared_ptr<const BRVideoFrame> frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame = std::move(pending_);
        pending_.reset();
    }
    if (!frame || !frame->pixels || frame->width <= 0 || frame->height <= 0) return;
    // The texture borrows the frame's memory; the frame lives as long as the texture does.
    auto* keep = new std::shared_ptr<const BRVideoFrame>(frame);
    GBytes* bytes = g_bytes_new_with_free_func(
        frame->pixels, static_cast<gsize>(frame->pitch) * static_cast<gsize>(frame->height),
        releaseFrame, keep);
    GdkTexture* texture =
        gdk_memory_texture_new(frame->width, frame->height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED,
                               bytes, static_cast<gsize>(frame->pitch));
    g_bytes_unref(bytes);
    texture_ = Glib::wrap(texture, false);
    current_ = std::move(frame);
    shown_.fetch_add(1);
}

void BRVideoFrameView::clear() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.reset();
    }
    texture_.reset();
    current_.reset();
    queue_draw();
}

int BRVideoFrameView::textureWidth() const {
    return texture_ ? texture_->get_width() : 0;
}

std::optional<uint32_t> BRVideoFrameView::pixelAt(int x, int y) const {
    if (!current_ || x < 0 || y < 0 || x >= current_->width || y >= current_->height) {
        return std::nullopt;
    }
    uint32_t value = 0;
    std::memcpy(&value, current_->pixels + static_cast<size_t>(y) * current_->pitch + x * 4, 4);
    return value;
}

void BRVideoFrameView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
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
    takeNewestFrame();
    if (!texture_ || !current_ || width <= 0 || height <= 0) return;
    // Fitted, keeping the shape the picture is meant to have.
    const double aspect = current_->displayAspect > 0
                              ? current_->displayAspect
                              : static_cast<double>(current_->width) / current_->height;
    double w = width, h = width / aspect;
    if (h > height) {
        h = height;
        w = height * aspect;
    }
    graphene_rect_t where = GRAPHENE_RECT_INIT(static_cast<float>((width - w) / 2),
                                               static_cast<float>((height - h) / 2),
                                               static_cast<float>(w), static_cast<float>(h));
    gtk_snapshot_append_texture(s, texture_->gobj(), &where);
}
