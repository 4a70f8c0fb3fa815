#include "ssh/ssh_config_save.h"

#include <array>

#include "persistence/repositories/connection_profiles.h"
#include "persistence/repositories/server_list.h"
#include "persistence/repositories/ssh_config.h"
#include "ssh/ssh_validators.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// The trimmed text, or none when absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Runs `check` on the trimmed value when there is one.
template <typename Check>
Result<std::optional<std::string>> checked_or_none(const std::optional<std::string>& value, Check&& check) {
  auto trimmed = trimmed_or_none(value);
  if (!trimmed) return std::optional<std::string>{};
  return std::optional<std::string>(CVN_TRY(check(*trimmed)));
}

Result<SshConfigUpsert> check_alias(const SaveSshConfigRequest& request) {
  const auto alias = trimmed_or_none(request.profile_alias);
  if (!alias) return fail(AppError::validation("Choose an SSH Host alias."));
  SshConfigUpsert upsert;
  upsert.server_id = request.server_id;
  upsert.mode = SshMode::alias;
  upsert.profile_alias = CVN_TRY(validate_host_alias(*alias));
  upsert.use_agent = request.use_agent;
  upsert.match_confidence = parse_match_confidence(trimmed_or_none(request.match_confidence));
  return upsert;
}

Result<SshConfigUpsert> check_manual(const SaveSshConfigRequest& request,
                                     const std::optional<std::filesystem::path>& home) {
  const auto host = trimmed_or_none(request.host);
  if (!host) return fail(AppError::validation("Enter a hostname or IP address."));
  SshConfigUpsert upsert;
  upsert.server_id = request.server_id;
  upsert.mode = SshMode::manual;
  upsert.host = CVN_TRY(validate_hostname(*host));
  if (const auto port = CVN_TRY(validate_port(request.port))) upsert.port = *port;
  upsert.username = CVN_TRY(checked_or_none(request.username, validate_username));
  upsert.identity_file = CVN_TRY(checked_or_none(
      request.identity_file, [&](std::string_view path) { return validate_identity_file(path, home); }));
  upsert.jump_host = CVN_TRY(checked_or_none(request.jump_host, validate_jump_host));
  upsert.use_agent = request.use_agent;
  upsert.match_confidence = parse_match_confidence(trimmed_or_none(request.match_confidence));
  return upsert;
}

Result<SshConfigUpsert> check_profile(const SaveSshConfigRequest& request) {
  auto profile_id = trimmed_or_none(request.connection_profile_id);
  if (!profile_id) return fail(AppError::validation("Choose a connection profile."));
  SshConfigUpsert upsert;
  upsert.server_id = request.server_id;
  upsert.mode = SshMode::profile;
  upsert.use_agent = true;
  upsert.match_confidence = "manual";
  upsert.connection_profile_id = std::move(profile_id);
  return upsert;
}

Result<void> write_through_profile(Connection& c, const SshConfigUpsert& upsert) {
  const std::array ids{upsert.server_id};
  const auto applied = CVN_TRY(apply_profile_to_servers(c, *upsert.connection_profile_id, ids, true));
  if (applied.applied == 1) return {};
  // Overwrite is on and the server exists, so only its missing address can have kept it out.
  const auto profile = CVN_TRY(fetch_connection_profile(c, *upsert.connection_profile_id));
  return fail(AppError::validation("This server has no " + profile.address + " IP address in Dizoz, so the \"" +
                                   profile.name + "\" profile can't be used for it."));
}

}  // namespace

std::expected<SaveSshConfigRequest, JsonError> read_save_ssh_config_request(const Json& value) {
  auto fields = JsonFieldReader::of(value);
  if (!fields) return std::unexpected(fields.error());
  SaveSshConfigRequest request;
  auto read_text = [&](std::string_view key, std::optional<std::string>& out) -> std::expected<void, JsonError> {
    auto text = fields->optional_string(key);
    if (!text) return std::unexpected(text.error());
    out = std::move(*text);
    return {};
  };
  auto server_id = fields->required_string("serverId");
  if (!server_id) return std::unexpected(server_id.error());
  request.server_id = std::move(*server_id);
  auto mode = fields->required_string("mode");
  if (!mode) return std::unexpected(mode.error());
  request.mode = std::move(*mode);
  for (auto [key, out] : {std::pair{"connectionProfileId", &request.connection_profile_id},
                          std::pair{"profileAlias", &request.profile_alias}, std::pair{"host", &request.host}}) {
    if (auto read = read_text(key, *out); !read) return std::unexpected(read.error());
  }
  auto port = fields->optional_i64("port");
  if (!port) return std::unexpected(port.error());
  request.port = *port;
  for (auto [key, out] :
       {std::pair{"username", &request.username}, std::pair{"identityFile", &request.identity_file}}) {
    if (auto read = read_text(key, *out); !read) return std::unexpected(read.error());
  }
  if (fields->has("useAgent")) {
    auto use_agent = fields->required_bool("useAgent");
    if (!use_agent) return std::unexpected(use_agent.error());
    request.use_agent = *use_agent;
  }
  for (auto [key, out] :
       {std::pair{"jumpHost", &request.jump_host}, std::pair{"matchConfidence", &request.match_confidence}}) {
    if (auto read = read_text(key, *out); !read) return std::unexpected(read.error());
  }
  return request;
}

Result<SshConfigUpsert> check_ssh_config_request(const SaveSshConfigRequest& request,
                                                 const std::optional<std::filesystem::path>& home) {
  const auto mode = kSshModeWords.parse(request.mode);
  if (!mode) return fail(AppError::validation("Mode must be 'alias', 'manual' or 'profile'."));
  if (*mode == SshMode::alias) return check_alias(request);
  if (*mode == SshMode::manual) return check_manual(request, home);
  return check_profile(request);
}

Result<SshConfig> save_server_ssh_config(Database& db, const SaveSshConfigRequest& request,
                                         const std::optional<std::filesystem::path>& home) {
  const auto upsert = CVN_TRY(check_ssh_config_request(request, home));
  return db.step([&](Connection& c) -> Result<SshConfig> {
    CVN_TRY(fetch_server(c, upsert.server_id));
    if (upsert.mode == SshMode::profile) {
      CVN_TRY(write_through_profile(c, upsert));
    } else {
      CVN_TRY(upsert_ssh_config(c, upsert));
    }
    auto saved = CVN_TRY(fetch_ssh_config(c, upsert.server_id));
    if (!saved) return fail(AppError::internal("SSH config not saved"));
    return std::move(*saved);
  });
}

Result<void> clear_server_ssh_config(Database& db, std::string_view server_id) {
  return db.step([&](Connection& c) -> Result<void> {
    CVN_TRY(c.execute("DELETE FROM server_ssh_config WHERE server_id = ?1", server_id));
    return {};
  });
}

}  // namespace corvane
