#include "ssh/ssh_stderr.h"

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

}  // namespace corvane
