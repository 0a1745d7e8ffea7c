// Owning holders for GLib and GObject handles: each releases its handle on destruction.
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <memory>
#include <string>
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
using GMainLoopRef = std::unique_ptr<GMainLoop, GRelease<g_main_loop_unref>>;
using GHashTableRef = std::unique_ptr<GHashTable, GRelease<g_hash_table_destroy>>;
// A list whose elements belong to someone else: only its links are freed.
using GSListRef = std::unique_ptr<GSList, GRelease<g_slist_free>>;
using GDateTimeRef = std::unique_ptr<GDateTime, GRelease<g_date_time_unref>>;

inline void freeUriList(GSList* uris) {
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}
// A list of GUri references of our own (soup_server_get_uris): the URIs go with the links.
using GUriListRef = std::unique_ptr<GSList, GRelease<freeUriList>>;
// The same holder under the name the server code uses.
using GErrorRef = GErrorPtr;

// A string GLib handed over ("transfer full"), freed with g_free.
using GCharPtr = std::unique_ptr<gchar, GRelease<g_free>>;

// Takes over such a string and gives its text ("" for none): path = takeChars(g_file_get_path(f)).
inline std::string takeChars(gchar* owned) {
    GCharPtr held(owned);
    return held ? std::string(held.get()) : std::string();
}

// A GVariant of our own. Make it with adoptVariant or retainVariant, never from the bare pointer,
// so that a floating variant (fresh from g_variant_new) is sunk rather than freed under its user.
using GVariantRef = std::unique_ptr<GVariant, GRelease<g_variant_unref>>;

// Takes over a variant the caller owns: a full reference (a D-Bus reply) is kept as it is, a
// floating one becomes a full reference.
inline GVariantRef adoptVariant(GVariant* variant) {
    return GVariantRef(variant ? g_variant_take_ref(variant) : nullptr);
}

// Adds a reference of our own to a variant we were lent (a floating one is claimed instead).
inline GVariantRef retainVariant(GVariant* variant) {
    return GVariantRef(variant ? g_variant_ref_sink(variant) : nullptr);
}

// A source attached to a context, such as a timer from ContextThread::later. Dropping the holder
// (or reset) destroys the source, so its callback never runs afterwards; detach() gives up the
// holder's reference and lets the source run to its end on its own. Destroying is safe from any
// thread.
class GSourceRef {
  public:
    GSourceRef() = default;
    GSourceRef(std::nullptr_t) {}
    // Takes over a reference the caller owns (g_timeout_source_new and friends).
    explicit GSourceRef(GSource* source) : source_(source) {}
    ~GSourceRef() { reset(); }
    GSourceRef(GSourceRef&& other) noexcept : source_(other.release()) {}
    GSourceRef& operator=(GSourceRef&& other) noexcept {
        reset(other.release());
        return *this;
    }
    GSourceRef& operator=(std::nullptr_t) {
        reset();
        return *this;
    }
    GSourceRef(const GSourceRef&) = delete;
    GSourceRef& operator=(const GSourceRef&) = delete;

    GSource* get() const { return source_; }
    explicit operator bool() const { return source_ != nullptr; }

    // Destroys the source held (if any) and holds `source` instead.
    void reset(GSource* source = nullptr) {
        GSource* old = std::exchange(source_, source);
        if (!old || old == source) return;
        g_source_destroy(old);
        g_source_unref(old);
    }
    // Drops the holder's reference and leaves the source attached: its callback still runs.
    void detach() {
        if (GSource* old = std::exchange(source_, nullptr)) g_source_unref(old);
    }
    // Hands the reference, source still attached, to a caller that keeps raw sources.
    [[nodiscard]] GSource* release() { return std::exchange(source_, nullptr); }
    // The same for a holder about to go, so `GSource* raw = thread.later(...)` takes it over.
    operator GSource*() && { return release(); }

  private:
    GSource* source_ = nullptr;
};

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
