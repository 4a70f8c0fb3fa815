#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "persistence/connection.h"
#include "support/program_home.h"

namespace corvane::testing {

struct ManualSsh {
  std::string host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> identity_file;
};

// Manual SSH settings as the settings page saves them (agent off), untested.
void seed_manual_ssh(Connection& c, const std::string& server_id, const ManualSsh& ssh);
// The stored settings document, replacing any earlier one.
void seed_settings_json(Connection& c, const std::string& settings_json);

}  // namespace corvane::testing
