#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/unique_fd.h"

namespace corvane::testing {

// A Unix socket that takes connections and never says a word: a session bus (and so a keyring)
// that never answers. Point a program at it with DBUS_SESSION_BUS_ADDRESS=address().
class SilentBus {
 public:
  SilentBus();

  std::string address() const { return "unix:path=" + path_.string(); }
  // Waits for the next connection and keeps it open, unanswered; false when none came in `limit`.
  bool accept_one(std::chrono::milliseconds limit = kHangLimit);

 private:
  TempDir dir_;
  std::filesystem::path path_;
  UniqueFd listener_;
  std::vector<UniqueFd> accepted_;
};

}  // namespace corvane::testing
