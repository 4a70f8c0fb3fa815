#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Where ssh found the old key of a host whose key changed: the name it looked up and the
// known-hosts file that holds the old key.
struct OffendingKnownHost {
  std::string name;
  std::string file;
  bool operator==(const OffendingKnownHost&) const = default;
};

// The name from "Host key for NAME has changed" and the file from "Offending ... key in FILE:N"
// of ssh's standard error; none unless both are there and can be shown as a command to paste
// (no control, bidi or replacement characters).
std::optional<OffendingKnownHost> find_offending_known_host(std::string_view stderr_text);

// The changed-key hint naming the command that removes the old entry from its own file.
std::string changed_host_key_hint(const OffendingKnownHost& offending);

}  // namespace corvane
