#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "records/ssh_settings.h"

namespace corvane {

// Checks for every SSH value before it can reach an OpenSSH command line: nothing that ssh could
// read as an option (a leading "-"), a pattern or a second argument gets through. Each returns
// the normalised value or a validation error whose message the user sees unchanged. Values are
// trimmed of Unicode white space first; lengths are UTF-8 bytes.

// 1 to 253 of A-Z a-z 0-9 . _ - + @ :, not starting with "-"; the trimmed alias, case kept.
Result<std::string> validate_host_alias(std::string_view value);
// An IP address as written (brackets removed), or a DNS name in lower case.
Result<std::string> validate_hostname(std::string_view value);
// 1 to 64 of A-Z a-z 0-9 _ - ., not starting with "-"; case kept.
Result<std::string> validate_username(std::string_view value);
// An existing regular file (links followed), absolute or under "~/"; the expanded path.
Result<std::string> validate_identity_file(std::string_view value, const std::optional<std::filesystem::path>& home);
// Comma-separated hops of A-Z a-z 0-9 - . : @ [ ] _, at most 512 bytes; the trimmed text.
Result<std::string> validate_jump_host(std::string_view value);
// "~/rest" under the home directory when one is known; anything else unchanged.
std::string expand_tilde(std::string_view value, const std::optional<std::filesystem::path>& home);
// Nothing stays nothing; 1 to 65535 become a port.
Result<std::optional<std::uint16_t>> validate_port(std::optional<std::int64_t> value);
// A confidence's word exactly; anything else is dropped.
std::optional<MatchConfidence> parse_match_confidence(std::optional<std::string_view> value);

// Whether the text is, as a whole, an IPv4 address (four decimal numbers 0-255 without leading
// zeros) or an IPv6 address in standard text form (no zone index, no port).
bool is_ip_address(std::string_view text);

}  // namespace corvane
