#pragma once

#include <optional>
#include <string>
#include <vector>

#include "persistence/db.h"
#include "util/json_writer.h"

namespace corvane {

// One discovered alias of the user's SSH configuration with what `ssh -G` reported for it.
struct SshProfile {
  std::string alias;
  std::optional<std::string> config_file;
  std::optional<std::string> effective_host;
  std::optional<std::string> effective_user;
  std::optional<std::int64_t> effective_port;
  std::vector<std::string> identity_files;
  std::optional<bool> identities_only;
  std::optional<std::string> proxy_jump;
  bool has_proxy_command = false;
  std::optional<std::string> identity_agent;
  std::optional<std::string> resolve_error;
  std::string discovered_at;

  bool operator==(const SshProfile&) const = default;
};

SshProfile read_ssh_profile_row(Row& row);
void write_ssh_profile(JsonWriter& w, const SshProfile& profile);

// Replaces the whole alias list in one transaction; on any failure the earlier list stays.
Result<void> replace_ssh_profiles(Connection& c, const std::vector<SshProfile>& profiles);

// Every alias, ASCII letters folded for the order.
Result<std::vector<SshProfile>> fetch_ssh_profiles(Connection& c);

}  // namespace corvane
