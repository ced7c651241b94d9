/*
 * Stateless deleters, and the unique_ptr aliases built on them, release a GLib object, string,
 * error, variant or main context when its owner goes away. unique_ptr skips the deleter for null.
 */
#pragma once

// Owning pointers for GLib's own types, each released with its own function.

#include <memory>

#include <glib-object.h>
#include <glib.h>

namespace lumisong::platform {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GMainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// Takes over one reference the caller already holds; wrapping a borrowed pointer would drop
// somebody else's.
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<char, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

} // namespace lumisong::platform
