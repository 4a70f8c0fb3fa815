#include "util/uuid.h"

#include <glib.h>

#include <memory>

namespace corvane {

std::string new_uuid_string() {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_uuid_string_random(), &g_free);
  return std::string(text.get());
}

}  // namespace corvane
