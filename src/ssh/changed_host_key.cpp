/*
 * Reads ssh's standard error after a refused connection and turns it into a warning with a removal
 * command for the user to paste. The text is walked line by line for two separate facts, the host
 * name and the known-hosts path, and both have to pass a character check before a result is given.
 * That check matters because the hint shows the two values inside a shell command: what the user
 * sees has to be what the shell runs. Quoting comes last, when the hint is built.
 */
#include "ssh/changed_host_key.h"

#include "util/shell_quote.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// A line break among the control characters could end the pasted command early and start another.
// An empty text is refused too, as it would leave `-R` or `-f` without its argument.
bool is_pastable(std::string_view text) {
  if (text.empty()) return false;
  std::size_t offset = 0;
  while (offset < text.size()) {
    // decode_utf8_at moves offset past the character it reads, which is what ends this loop.
    const char32_t c = decode_utf8_at(text, offset);
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    // Bidi controls would show the command in another order than a shell reads it.
    const bool bidi =
        c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (control || bidi || c == 0xFFFD) return false;
  }
  return true;
}

// An empty word passes as plain and would vanish from the command; find_offending_known_host has
// already refused empty values. "~" is not in the list, so a path holding it gets quoted and the
// shell does not expand it.
bool is_plain_shell_word(std::string_view word) {
  for (const char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

// `example.com` stays bare, while `[example.com]:2222` is quoted because a shell reads square
// brackets as a file name pattern.
std::string shell_word(std::string_view word) {
  return is_plain_shell_word(word) ? std::string(word) : shell_quote(word);
}

}  // namespace

std::optional<OffendingKnownHost> find_offending_known_host(std::string_view stderr_text) {
  constexpr std::string_view kNameStart = "Host key for ";
  constexpr std::string_view kNameEnd = " has changed and you have requested strict checking.";
  constexpr std::string_view kFileStart = "Offending ";
  constexpr std::string_view kFileMiddle = " key in ";
  std::optional<std::string> name;
  std::optional<std::string> file;
  while (!stderr_text.empty()) {
    const std::size_t newline = stderr_text.find('\n');
    const std::string_view line = trim_unicode_white_space(stderr_text.substr(0, newline));
    stderr_text = newline == std::string_view::npos ? std::string_view{} : stderr_text.substr(newline + 1);
    // The first matching line wins: once name is set, later ones are passed over.
    if (!name && line.starts_with(kNameStart) && line.ends_with(kNameEnd)) {
      name = line.substr(kNameStart.size(), line.size() - kNameStart.size() - kNameEnd.size());
    } else if (!file && line.starts_with(kFileStart)) {
      // "Offending ED25519 key in /path/known_hosts:3": the path may hold ':' itself.
      const std::size_t middle = line.find(kFileMiddle);
      const std::size_t colon = line.rfind(':');
      // Demands at least one character of path. In "Offending ED25519 key in
      // /home/u/known_hosts:3" middle is 17, so the path starts at 25; the last colon is at 44,
      // which gives 44 - 17 - 8 = 19 characters, "/home/u/known_hosts".
      if (middle != std::string_view::npos && colon != std::string_view::npos && colon > middle + kFileMiddle.size()) {
        file = line.substr(middle + kFileMiddle.size(), colon - middle - kFileMiddle.size());
      }
    }
  }
  if (!name || !file || !is_pastable(*name) || !is_pastable(*file)) return std::nullopt;
  return OffendingKnownHost{std::move(*name), std::move(*file)};
}

std::string changed_host_key_hint(const OffendingKnownHost& offending) {
  return "This can indicate a rebuilt server or a man-in-the-middle attack. Verify the new fingerprint out-of-band "
         "(e.g. the Dizoz/provider console) before removing the old entry yourself with `ssh-keygen -R " +
         shell_word(offending.name) + " -f " + shell_word(offending.file) +
         "`. The app will never replace it automatically.";
}

}  // namespace corvane
