#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::testing {

// ssh takes its home, and so ~/.ssh/config, from the password database, never from HOME. This
// keeps a copy of /etc/passwd in which the current user's home is `home`, and gives the launcher
// that runs a program with that copy over /etc/passwd in a private mount namespace; with `hosts`,
// that text over /etc/hosts there too.
class PasswdHome {
 public:
  explicit PasswdHome(const std::filesystem::path& home, std::optional<std::string> hosts = std::nullopt);

  // For IpcProcess: the program to start comes last.
  std::vector<std::string> launcher() const;

 private:
  TempDir dir_;
  bool hosts_ = false;
};

}  // namespace corvane::testing
