#pragma once

#include <filesystem>

#include "support/temp_dir.h"

namespace corvane::testing {

// <home>/.local/share/<app id>: the data directory of a program started with HOME=home.
std::filesystem::path data_dir_for_home(const std::filesystem::path& home);

// A fresh home folder for the program's processes, and where they keep their data in it.
class ProgramHome {
 public:
  const std::filesystem::path& path() const { return home_.path(); }
  std::filesystem::path data_dir() const { return data_dir_for_home(path()); }
  std::filesystem::path database_file() const { return data_dir() / "corvane.sqlite"; }

 private:
  TempDir home_;
};

}  // namespace corvane::testing
