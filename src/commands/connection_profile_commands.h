#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "persistence/repositories/connection_profiles.h"

namespace corvane {

// A save request as the page sends it, before any check.
struct SaveConnectionProfileRequest {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> username;
  std::optional<std::int64_t> port;
  std::optional<std::string> identity_file;
  std::optional<std::string> jump_host;
  std::string address;  // the word as sent: checked against the addresses' words
};

std::expected<SaveConnectionProfileRequest, std::string> read_save_connection_profile_request(const Json& value);

// The request's checks in their fixed order; the first failure is the answer, with nothing written.
Result<ConnectionProfileWrite> check_connection_profile(const SaveConnectionProfileRequest& request,
                                                        const std::optional<std::filesystem::path>& home);

CommandReply list_connection_profiles_command(const CommandArgs& args);
CommandReply save_connection_profile_command(const CommandArgs& args);
CommandReply delete_connection_profile_command(const CommandArgs& args);
CommandReply apply_connection_profile_command(const CommandArgs& args);

}  // namespace corvane
