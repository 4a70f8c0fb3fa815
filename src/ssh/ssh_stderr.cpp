#include "ssh/ssh_stderr.h"

#include <algorithm>
#include <array>

#include "security/redaction.h"
#include "util/utf8.h"

namespace corvane {

std::string clean_ssh_stderr(std::string_view text) {
  std::string joined;
  while (true) {
    const std::size_t newline = text.find('\n');
    std::string_view line = trim_unicode_white_space(text.substr(0, newline));
    if (line.starts_with("ssh: ")) line = trim_unicode_white_space(line.substr(5));
    if (!line.empty() && !line.starts_with("@@@") && !line.starts_with("Warning: Permanently added")) {
      if (!joined.empty()) joined += " | ";
      joined += line;
    }
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  // Redacted before cutting, so a cut can never leave part of a secret behind.
  return truncate_chars(redact_text(joined), 400);
}

SshSessionLog split_ssh_session_log(std::string_view text) {
  constexpr std::array<std::string_view, 3> kSessionLines = {
      "Transferred: ", "Bytes per second: ", "Killed by signal "};
  SshSessionLog log;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view raw = text.substr(0, newline == std::string_view::npos ? text.size() : newline + 1);
    text.remove_prefix(raw.size());
    const std::string_view line = trim_unicode_white_space(raw);
    if (line.starts_with("Authenticated to ")) {
      log.authenticated = true;
    } else if (std::ranges::none_of(kSessionLines, [&](std::string_view start) { return line.starts_with(start); })) {
      log.rest += raw;
    }
  }
  return log;
}

}  // namespace corvane
