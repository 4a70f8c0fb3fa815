#pragma once

#include <filesystem>
#include <string>

namespace corvane::testing {

// Makes a file unwritable in a way that holds for root too, whose writes ignore file modes: the
// file system's immutable flag (as chattr +i sets it). Even a descriptor opened before then can
// no longer write, so a running program meets a read-only database from one moment on. Cleared
// when this ends, so the test's folder can be removed.
class ImmutableFile {
 public:
  explicit ImmutableFile(std::filesystem::path path);
  ~ImmutableFile();
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  // False, with the reason in error(), where the flag cannot be set (not root, or a file system
  // without it); the test then has nothing to show.
  bool set() const { return set_; }
  const std::string& error() const { return error_; }
  // Clears the flag early.
  void clear();

 private:
  std::filesystem::path path_;
  bool set_ = false;
  std::string error_;
};

}  // namespace corvane::testing
