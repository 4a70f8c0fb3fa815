/*
 * Appends text to a known-hosts file under an exclusive lock. Once the file is open, the steps
 * work on its descriptor and not on the path, so the file that was checked is the file that gets
 * written: owner and type, mode, lock, last byte, write, flush. The helpers hand back a bare errno
 * value, which write_error turns into the caller's message.
 */
#include "ssh/known_hosts_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/private_dir.h"
#include "util/unique_fd.h"

namespace corvane {

namespace {

AppError write_error(int error) {
  return AppError::internal("Cannot write app known_hosts: " + std::string(std::strerror(error)));
}

// Whether the file's last byte is a line feed; true for an empty file.
std::expected<bool, int> ends_with_line_feed(int fd, off_t size) {
  // An empty file has no byte at size - 1, and true spares it a blank first line.
  if (size == 0) return true;
  char last = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, &last, 1, size - 1);
    if (got == 1) return last == '\n';
    if (got < 0 && errno == EINTR) continue;
    // Reading zero bytes means the file is now shorter than `size`; that sets no errno, so EIO
    // stands in.
    return std::unexpected(got < 0 ? errno : EIO);
  }
}

std::expected<void, int> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

Result<void> append_known_hosts_text(const std::filesystem::path& file, std::string_view text) {
  if (auto made = create_private_directories(file.parent_path()); !made) {
    return fail(AppError::internal("Cannot create data dir: " + std::string(std::strerror(made.error()))));
  }
  // Read access only to look at the last byte, under the same lock as the append.
  const UniqueFd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(write_error(errno));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return fail(write_error(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail(AppError::internal("Cannot write app known_hosts: not a regular file of this user"));
  }
  // The mode passed to open counts only at creation, so an existing file is brought to 0600 here.
  if (::fchmod(fd.get(), 0600) != 0) return fail(write_error(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(write_error(errno));
  }
  // The size may have changed while waiting for the lock.
  if (::fstat(fd.get(), &info) != 0) return fail(write_error(errno));
  const bool complete = CVN_TRY(ends_with_line_feed(fd.get(), info.st_size), write_error);
  std::string out;
  // Without this the first new entry would run on from the unfinished last line and spoil both.
  if (!complete) out.push_back('\n');
  out.append(text);
  CVN_TRY(write_all(fd.get(), out), write_error);
  if (::fsync(fd.get()) != 0) return fail(write_error(errno));
  return {};
}

}  // namespace corvane
