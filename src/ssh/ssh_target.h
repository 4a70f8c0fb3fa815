#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "records/ssh_settings.h"

namespace corvane {

// How to reach one server: an alias of the user's SSH configuration, which supplies everything
// else, or a host with what this program passes on the command line.
struct SshTarget {
  struct Alias {
    std::string alias;
    bool operator==(const Alias&) const = default;
  };
  struct Host {
    std::string host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> user;
    std::optional<std::string> identity_file;  // always brings IdentitiesOnly=yes
    std::optional<std::string> jump_host;
    bool operator==(const Host&) const = default;
  };

  std::variant<Alias, Host> form;

  // The alias, or the host.
  const std::string& destination() const;
  bool operator==(const SshTarget&) const = default;
};

// Nothing for an alias; for a host, each when set: -p port, -l user, -i key -o IdentitiesOnly=yes,
// -J jump host.
std::vector<std::string> append_target_args(const SshTarget& target);

// The target of a server's stored settings, every value checked again as when it was saved.
Result<SshTarget> target_from_settings(const SshConfig& settings, const std::optional<std::filesystem::path>& home);

}  // namespace corvane
