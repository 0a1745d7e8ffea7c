// Owning holders for GLib handles: a GObject reference, GBytes, GSource and GError, each released
// on destruction.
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

struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using GBytesRef = std::unique_ptr<GBytes, GBytesUnref>;

// A source we hold: destroyed (detached from its context) and unreferenced on release.
struct GSourceDestroy {
    void operator()(GSource* source) const {
        if (!source) return;
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using GSourceRef = std::unique_ptr<GSource, GSourceDestroy>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorRef = std::unique_ptr<GError, GErrorFree>;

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
