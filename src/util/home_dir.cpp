/*
 * Looks up the home directory in the environment first and falls back to the password database,
 * giving nullopt when neither names one.
 */
#include "util/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace corvane {

std::optional<std::filesystem::path> find_home_directory() {
  // A relative HOME would put files relative to wherever the program was started.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
  return find_password_home();
}

std::optional<std::filesystem::path> find_password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, so 16384 bytes is the first try.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // Only ERANGE, a buffer too small, retries; any other failure leaves `found` null.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  // Copies the text, since pw_dir points into `buffer`, which dies on return.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace corvane
