#pragma once

#include <expected>
#include <utility>

namespace corvane {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close-on-exec; the error is an errno value.
std::expected<PipeEnds, int> make_pipe();
// /dev/null for reading, close-on-exec.
std::expected<UniqueFd, int> open_dev_null();
// The errno value on failure.
std::expected<void, int> set_nonblocking(int fd);

// write(2) that never raises SIGPIPE in this process, whatever its disposition: a closed reader
// gives EPIPE only. Same result and errno as write(2).
long write_without_sigpipe(int fd, const void* data, unsigned long size);

}  // namespace corvane
