// Owning holder for a GObject reference: unrefs on destruction.
#pragma once

#include <glib-object.h>

#include <memory>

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

// Owning holders for the other GLib handles the program keeps: an error, a source (destroyed,
// so its callback never runs again, then unreferenced), a byte buffer.
struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GSourceDestroy {
    void operator()(GSource* source) const {
        if (!source) return;
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
