#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One concrete alias of a Host line and the file that holds it, as that file was opened.
struct DiscoveredAlias {
  std::string alias;
  std::filesystem::path config_file;

  bool operator==(const DiscoveredAlias&) const = default;
};

inline constexpr int kMaxIncludeDepth = 16;
inline constexpr std::size_t kMaxDiscoveredAliases = 2000;

// The words of one configuration line's arguments: double quotes group and vanish, a "#" that
// starts a word ends the line, there is no escape character.
std::vector<std::string> split_config_args(std::string_view text);

// Reads one configuration file and, through Include, every regular file it names, appending the
// aliases of Host lines in reading order. Files deeper than kMaxIncludeDepth, files already in
// `visited` (canonical paths), unreadable files and files that are not valid UTF-8 give nothing.
// Never writes or creates a file.
void read_ssh_config_file(const std::filesystem::path& path, const std::filesystem::path& ssh_dir,
                          const std::filesystem::path& home, int depth, std::set<std::string>& visited,
                          std::vector<DiscoveredAlias>& out);

// The aliases of ~/.ssh/config and its includes: first occurrence of each alias text wins, at
// most kMaxDiscoveredAliases.
std::vector<DiscoveredAlias> discover_ssh_aliases(const std::filesystem::path& home);

}  // namespace corvane
