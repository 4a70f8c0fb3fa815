#include "util/uuid.h"

#include <glib.h>

#include "util/glib_ptr.h"

namespace corvane {

std::string new_uuid_string() {
  const GCharPtr text(g_uuid_string_random());
  return std::string(text.get());
}

}  // namespace corvane
