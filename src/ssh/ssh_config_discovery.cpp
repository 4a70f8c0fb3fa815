/*
 * Collects the concrete Host aliases of a user's ssh configuration by walking ~/.ssh/config and
 * its Include files depth first. A file is read whole, checked as UTF-8 and cut into lines; an
 * Include line recurses into further files and a Host line appends its aliases, so the result
 * keeps reading order. One visited set and one output list are shared by the whole walk, which is
 * what ends include cycles. Duplicates are dropped and the cap is applied only after the walk.
 */
#include "ssh/ssh_config_discovery.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include "ssh/ssh_validators.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// The whole file, or none when it cannot be opened or read or is no regular file (a FIFO would
// block the scan).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer. The type is then
  // checked on the open descriptor, so the file checked is the file read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is repeated. Any other error discards what was read so far,
    // so a partial file never reaches the parser.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

bool is_regular_file(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Regular files (links followed) matching the pattern, in path order component by component.
// Wildcards match leading dots as well, as ssh's own expansion does.
std::vector<std::filesystem::path> expand_include_pattern(const std::string& pattern) {
  std::vector<std::filesystem::path> matches;
  // glob takes a C string and would stop at the NUL, expanding a shorter pattern than the one
  // written.
  if (pattern.find('\0') != std::string::npos) return matches;
  glob_t found{};
  if (::glob(pattern.c_str(), GLOB_PERIOD, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      std::string match = found.gl_pathv[i];
      if (is_regular_file(match)) matches.emplace_back(std::move(match));
    }
  }
  ::globfree(&found);
  // Paths compare by component, not by byte: "a/x" comes before "a-b/x", although "-" sorts before
  // "/" as a byte. The order matters because the first file to hold an alias keeps it.
  std::sort(matches.begin(), matches.end(),
            [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.compare(b) < 0; });
  return matches;
}

std::filesystem::path include_path(const std::string& word, const std::filesystem::path& ssh_dir,
                                   const std::filesystem::path& home) {
  // Only a leading "~/" means the home directory. A word such as "~bob/x" falls through and is
  // taken as a name below ssh_dir.
  if (word.starts_with("~/")) return home / word.substr(2);
  if (word.starts_with('/')) return word;
  // Relative words name files in ~/.ssh, whichever file the Include stands in.
  return ssh_dir / word;
}

bool is_host_pattern(std::string_view word) { return word.find_first_of("*?!") != std::string_view::npos; }

// Starting at `offset`, the first byte after a run of characters for which `skip` holds.
template <typename Skip>
std::size_t skip_chars(std::string_view text, std::size_t offset, Skip skip) {
  while (offset < text.size()) {
    // Decoding advances `next`, and `offset` follows only once the character is skipped, so the
    // result is the start of the first character kept, even when that one is several bytes long.
    std::size_t next = offset;
    if (!skip(decode_utf8_at(text, next))) break;
    offset = next;
  }
  return offset;
}

void read_config_line(std::string_view raw, const std::filesystem::path& path, const std::filesystem::path& ssh_dir,
                      const std::filesystem::path& home, int depth, std::set<std::string>& visited,
                      std::vector<DiscoveredAlias>& out) {
  const std::string_view line = trim_unicode_white_space(raw);
  if (line.empty() || line.front() == '#') return;
  // The keyword ends at white space or "=", and the run of either after it is skipped: "Host =
  // web" gives "host" and "web", just as "Host web" does.
  const std::size_t keyword_end =
      skip_chars(line, 0, [](char32_t c) { return c != U'=' && !is_unicode_white_space(c); });
  if (keyword_end == line.size()) return;
  const std::size_t args_start =
      skip_chars(line, keyword_end, [](char32_t c) { return c == U'=' || is_unicode_white_space(c); });
  const std::string keyword = ascii_to_lower(line.substr(0, keyword_end));
  const std::string_view args = trim_unicode_white_space(line.substr(args_start));
  // Match and Host blocks are not followed: every Include and Host line counts wherever it stands.
  if (keyword == "include") {
    for (const std::string& word : split_config_args(args)) {
      for (const auto& match : expand_include_pattern(include_path(word, ssh_dir, home).string())) {
        // Recursing on the spot puts the included file's aliases ahead of those on later lines of
        // this file.
        read_ssh_config_file(match, ssh_dir, home, depth + 1, visited, out);
      }
    }
  } else if (keyword == "host") {
    for (const std::string& word : split_config_args(args)) {
      if (is_host_pattern(word)) continue;
      auto alias = validate_host_alias(word);
      // A refused word is skipped alone; the other aliases of the line still count.
      if (!alias) continue;
      out.push_back({std::move(*alias), path});
    }
  }
}

}  // namespace

// For example, `web "my host" a#b # note` gives "web", "my host" and "a#b": a "#" inside a word is
// ordinary text. An unclosed quote runs to the end of the text, and an empty pair of quotes gives
// no word.
std::vector<std::string> split_config_args(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_quotes = false;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const char32_t c = decode_utf8_at(text, offset);
    if (c == U'"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && is_unicode_white_space(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else if (!in_quotes && c == U'#' && word.empty()) {
      return words;
    } else {
      word.append(text.substr(start, offset - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void read_ssh_config_file(const std::filesystem::path& path, const std::filesystem::path& ssh_dir,
                          const std::filesystem::path& home, int depth, std::set<std::string>& visited,
                          std::vector<DiscoveredAlias>& out) {
  if (depth > kMaxIncludeDepth) return;
  std::error_code error;
  // The canonical path makes two links to one file count as the same file. A path that cannot be
  // resolved is remembered as it was spelled.
  std::filesystem::path key = std::filesystem::canonical(path, error);
  if (error) key = path;
  // Marked before reading, so a file that fails is not tried again either.
  if (!visited.insert(key.string()).second) return;
  const auto text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still read, and the emptied `rest` then ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    read_config_line(line, path, ssh_dir, home, depth, visited, out);
  }
}

std::vector<DiscoveredAlias> discover_ssh_aliases(const std::filesystem::path& home) {
  const std::filesystem::path ssh_dir = home / ".ssh";
  std::set<std::string> visited;
  std::vector<DiscoveredAlias> found;
  read_ssh_config_file(ssh_dir / "config", ssh_dir, home, 0, visited, found);

  std::vector<DiscoveredAlias> kept;
  std::unordered_set<std::string> seen;
  for (DiscoveredAlias& entry : found) {
    // The cap counts distinct aliases, so repeats use none of it: web, db, web keeps two entries,
    // and web stays with the file that named it first.
    if (kept.size() == kMaxDiscoveredAliases) break;
    if (!seen.insert(entry.alias).second) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace corvane
