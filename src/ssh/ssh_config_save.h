#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "persistence/db.h"
#include "records/ssh_settings.h"
#include "util/json_reader.h"

namespace corvane {

// A save as the settings form sends it; which fields count depends on the mode.
struct SaveSshConfigRequest {
  std::string server_id;
  std::string mode;  // the word as sent: checked against the modes' words
  std::optional<std::string> connection_profile_id;
  std::optional<std::string> profile_alias;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> identity_file;
  bool use_agent = true;
  std::optional<std::string> jump_host;
  std::optional<std::string> match_confidence;  // as sent: a word that is no confidence is dropped

  bool operator==(const SaveSshConfigRequest&) const = default;
};

// serverId and mode required; useAgent absent means true, null is refused; unknown keys ignored.
std::expected<SaveSshConfigRequest, JsonError> read_save_ssh_config_request(const Json& value);

// Checks the fields of the request's mode, in the form's order, and gives what to store; the
// other modes' fields are ignored. The identity file must exist now.
Result<SshConfigUpsert> check_ssh_config_request(const SaveSshConfigRequest& request,
                                                 const std::optional<std::filesystem::path>& home);

// Checks, then in one database step: the server must exist, the settings are written (a profile
// save through the profile, which must find the server's address) and read back.
Result<SshConfig> save_server_ssh_config(Database& db, const SaveSshConfigRequest& request,
                                         const std::optional<std::filesystem::path>& home);

// Removes the settings; an unknown server or one without settings is no error.
Result<void> clear_server_ssh_config(Database& db, std::string_view server_id);

}  // namespace corvane
