/*
 * Makes a path one component at a time, from the outermost inwards, then checks that the result is
 * a folder.
 */
#include "util/private_dir.h"

#include <sys/stat.h>

#include <cerrno>

namespace corvane {

std::expected<void, int> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    // Saved because the stat below may overwrite errno.
    const int error = errno;
    struct stat info{};
    if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(error);
  }
  struct stat info{};
  // EEXIST above may have meant a plain file.
  if (::stat(dir.c_str(), &info) != 0) return std::unexpected(errno);
  if (!S_ISDIR(info.st_mode)) return std::unexpected(EEXIST);
  return {};
}

}  // namespace corvane
