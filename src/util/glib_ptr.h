#pragma once

#include <glib-object.h>

#include <memory>

namespace corvane {

namespace detail {
template <auto Free>
struct GlibFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
}  // namespace detail

// Owners of what GLib hands out, each freed the one way its type needs.
using GCharPtr = std::unique_ptr<gchar, detail::GlibFree<&g_free>>;
using GErrorPtr = std::unique_ptr<GError, detail::GlibFree<&g_error_free>>;
using GUriPtr = std::unique_ptr<GUri, detail::GlibFree<&g_uri_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, detail::GlibFree<&g_bytes_unref>>;
// One reference to a GObject; GTK's and WebKit's objects only on the main thread.
template <typename T>
using GObjectPtr = std::unique_ptr<T, detail::GlibFree<&g_object_unref>>;

}  // namespace corvane
