/*
 * Sets a file's immutable flag for as long as an object lives, keeping the reason when that fails.
 */
#include "support/immutable_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::testing {

namespace {

// Sets or clears the flag; an error text on failure.
std::string change_flag(const std::filesystem::path& path, bool immutable) {
  // Read-only access is enough for the flag calls, and O_NONBLOCK keeps open from waiting on a
  // FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  int flags = 0;
  std::string error;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = std::strerror(errno);
  } else {
    // Changes one bit of the flags just read, so the file's others survive.
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = std::strerror(errno);
  }
  ::close(fd);
  return error;
}

}  // namespace

ImmutableFile::ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
  error_ = change_flag(path_, true);
  set_ = error_.empty();
}

ImmutableFile::~ImmutableFile() { clear(); }

void ImmutableFile::clear() {
  // A failed clearing leaves set_ true, so the destructor tries again.
  if (set_) set_ = !change_flag(path_, false).empty();
}

}  // namespace corvane::testing
