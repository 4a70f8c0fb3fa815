#include "support/release_gate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "support/temp_dir.h"

namespace corvane::testing {

ReleaseGate::ReleaseGate(std::filesystem::path path) : path_(std::move(path)) {
  EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_ << ": " << std::strerror(errno);
  // Open for both reading and writing, which never waits for a reader (Linux keeps that promise).
  writer_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_TRUE(writer_.valid()) << path_ << ": " << std::strerror(errno);
}

std::string ReleaseGate::waiting_command() const { return "read _ < '" + path_.string() + "'"; }

void ReleaseGate::release() {
  // An empty file takes the pipe's place first, so that no process can come to the pipe once its
  // writer is gone (its open would wait for good); closing the writer then ends every read of it.
  const auto file = std::filesystem::path(path_).concat(".open");
  write_file(file, "");
  EXPECT_EQ(std::rename(file.c_str(), path_.c_str()), 0) << path_ << ": " << std::strerror(errno);
  writer_.reset();
}

}  // namespace corvane::testing
