#pragma once

#include <glib-object.h>

#include <memory>

#include "util/free_with.h"

namespace corvane {

// Owners of what GLib hands out, each freed the one way its type needs.
using GCharPtr = std::unique_ptr<gchar, FreeWith<&g_free>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<&g_error_free>>;
using GUriPtr = std::unique_ptr<GUri, FreeWith<&g_uri_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<&g_bytes_unref>>;
// One reference to a GObject; GTK's and WebKit's objects only on the main thread.
template <typename T>
using GObjectPtr = std::unique_ptr<T, FreeWith<&g_object_unref>>;

}  // namespace corvane
