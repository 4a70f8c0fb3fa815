#pragma once

// The folder of a benchmark's fleet: CVN_BENCH_DIR when set, kept so that a later run reuses the
// fleet built there; otherwise a temporary folder, removed with this.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace corvane::bench {

inline int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

class BenchFleetDir {
 public:
  // `sub` names a folder of its own under CVN_BENCH_DIR, for a benchmark that keeps several fleets.
  explicit BenchFleetDir(const std::string& sub = "") {
    if (const char* kept = std::getenv("CVN_BENCH_DIR"); kept && *kept) {
      path_ = sub.empty() ? std::filesystem::path(kept) : std::filesystem::path(kept) / sub;
      std::filesystem::create_directories(path_);
      keep_ = true;
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  BenchFleetDir(const BenchFleetDir&) = delete;
  BenchFleetDir& operator=(const BenchFleetDir&) = delete;
  ~BenchFleetDir() {
    std::error_code ignored;
    if (!keep_) std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace corvane::bench
