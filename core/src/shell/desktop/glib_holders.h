#pragma once
// Owning holders for what GLib, GTK and WebKit hand over: each holds one
// reference (or the allocation) and gives it back once, on every path out.
// `Owned<T, release>` takes the release function of T; the names below are
// the ones the desktop program uses.

#include <glib-object.h>

#include <memory>

namespace desktop {

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* held) const {
        Release(held);
    }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// One reference to a GObject.
template <class T>
using GRef = Owned<T, g_object_unref>;

// A new reference to an object the caller does not own.
template <class T>
GRef<T> add_ref(T* object) {
    return GRef<T>(static_cast<T*>(g_object_ref(object)));
}

// The reference a floating object (a widget nobody has packed) starts with.
template <class T>
GRef<T> sink_ref(T* object) {
    return GRef<T>(static_cast<T*>(g_object_ref_sink(object)));
}

using GText = Owned<gchar, g_free>;
using GTextList = Owned<gchar*, g_strfreev>;
using GBytesRef = Owned<GBytes, g_bytes_unref>;
using GVariantRef = Owned<GVariant, g_variant_unref>;

// Receives a GError through the out-parameter GLib's calls take, and frees
// it.
class GErrorHolder {
public:
    GErrorHolder() = default;
    ~GErrorHolder() { g_clear_error(&error_); }
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;

    GError** out() { return &error_; }
    const char* message_or(const char* fallback) const { return error_ ? error_->message : fallback; }

private:
    GError* error_ = nullptr;
};

}  // namespace desktop
