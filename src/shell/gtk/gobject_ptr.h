#pragma once

#include <glib-object.h>

#include <memory>

namespace corvane {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference to a GObject; use only on the main thread.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace corvane
