/*
 * Looks for a GPU render node by file name and, where there is none, sets a variable in this
 * process's environment before WebKit reads it.
 */
#include "shell/frame_transport.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace corvane {

bool has_render_node(const std::filesystem::path& dri_directory) {
  std::error_code error;
  // A missing or unreadable directory sets error instead of throwing, and counts as having no
  // render node.
  for (std::filesystem::directory_iterator it(dri_directory, error), end; !error && it != end; it.increment(error)) {
    if (std::string_view(it->path().filename().c_str()).starts_with("renderD")) return true;
  }
  return false;
}

void choose_frame_transport(const std::filesystem::path& dri_directory) {
  if (std::getenv(kDisableDmabufRendererVariable) != nullptr || has_render_node(dri_directory)) return;
  ::setenv(kDisableDmabufRendererVariable, "1", 0);
}

}  // namespace corvane
