// Owning holders for GLib and GObject handles: each releases its handle on destruction.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference that the caller already owns (a "transfer full" result).
template <typename T>
GObjectRef<T> adoptRef(T* object) {
    return GObjectRef<T>(object);
}

// Adds a reference of our own to an object we were only lent.
template <typename T>
GObjectRef<T> retainRef(T* object) {
    return GObjectRef<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Holder of a GLib handle that `Release` gives back (g_error_free, g_bytes_unref...).
template <auto Release>
struct GRelease {
    template <typename T>
    void operator()(T* handle) const {
        if (handle) Release(handle);
    }
};

// Adopt the error a call filled in: GErrorPtr owned(error);
using GErrorPtr = std::unique_ptr<GError, GRelease<g_error_free>>;
using GBytesRef = std::unique_ptr<GBytes, GRelease<g_bytes_unref>>;
using GUriRef = std::unique_ptr<GUri, GRelease<g_uri_unref>>;
using GMainContextRef = std::unique_ptr<GMainContext, GRelease<g_main_context_unref>>;
// The same holder under the name the server code uses.
using GErrorRef = GErrorPtr;

// A source attached to a context: releasing it also detaches it, so its callback never runs
// afterwards.
struct GSourceDestroy {
    void operator()(GSource* source) const {
        if (!source) return;
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using GSourceRef = std::unique_ptr<GSource, GSourceDestroy>;

// Fills a GErrorRef through a GError** out-parameter:
//   GErrorOut error; call(..., error.out()); if (error) ...
class GErrorOut {
  public:
    GError** out() { return &raw_; }
    GError* get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    GErrorRef take() { return GErrorRef(std::exchange(raw_, nullptr)); }
    GErrorOut() = default;
    ~GErrorOut() {
        if (raw_) g_error_free(raw_);
    }
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;

  private:
    GError* raw_ = nullptr;
};
