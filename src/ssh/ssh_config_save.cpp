/*
 * Checks a request to save a server's SSH settings and stores the result in one database step. The
 * request is read from JSON and sent by its mode to one of three checks, which yields an upsert
 * filled from that mode's fields alone. Alias and manual upserts are written directly, while a
 * profile is applied through the profile code; both ways end by reading the stored settings back.
 * Field checks all come before the database step, so a request they refuse never starts one.
 */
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
  // A blank value becomes none without reaching `check`, so an optional field left empty in the
  // form is no error.
  auto trimmed = trimmed_or_none(value);
  if (!trimmed) return std::optional<std::string>{};
  return std::optional<std::string>(CVN_TRY(check(*trimmed)));
}

// Host, port, username and the other manual fields keep the upsert's defaults here, even when the
// request carries them.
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

// The first failing check returns, so the order of the checks decides which message a request with
// several bad fields gets: host, port, username, identity file, then jump host.
Result<SshConfigUpsert> check_manual(const SaveSshConfigRequest& request,
                                     const std::optional<std::filesystem::path>& home) {
  const auto host = trimmed_or_none(request.host);
  if (!host) return fail(AppError::validation("Enter a hostname or IP address."));
  SshConfigUpsert upsert;
  upsert.server_id = request.server_id;
  upsert.mode = SshMode::manual;
  upsert.host = CVN_TRY(validate_hostname(*host));
  // The check gives an optional inside the result: an error returns from here, while no port
  // leaves the upsert's own default in place.
  if (const auto port = CVN_TRY(validate_port(request.port))) upsert.port = *port;
  upsert.username = CVN_TRY(checked_or_none(request.username, validate_username));
  upsert.identity_file = CVN_TRY(checked_or_none(
      request.identity_file, [&](std::string_view path) { return validate_identity_file(path, home); }));
  upsert.jump_host = CVN_TRY(checked_or_none(request.jump_host, validate_jump_host));
  upsert.use_agent = request.use_agent;
  upsert.match_confidence = parse_match_confidence(trimmed_or_none(request.match_confidence));
  return upsert;
}

// The agent flag and the match confidence are fixed, whatever the request sent.
// write_through_profile passes on only the server and profile ids.
Result<SshConfigUpsert> check_profile(const SaveSshConfigRequest& request) {
  auto profile_id = trimmed_or_none(request.connection_profile_id);
  if (!profile_id) return fail(AppError::validation("Choose a connection profile."));
  SshConfigUpsert upsert;
  upsert.server_id = request.server_id;
  upsert.mode = SshMode::profile;
  upsert.use_agent = true;
  upsert.match_confidence = MatchConfidence::manual;
  upsert.connection_profile_id = std::move(profile_id);
  return upsert;
}

// Needs an upsert from check_profile, which guarantees the profile id that is dereferenced here.
Result<void> write_through_profile(Connection& c, const SshConfigUpsert& upsert) {
  const std::array ids{upsert.server_id};
  const auto applied = CVN_TRY(apply_profile_to_servers(c, *upsert.connection_profile_id, ids, true));
  // One id went in, so a count of 1 means that this server was written.
  if (applied.applied == 1) return {};
  // Overwrite is on and the server exists, so only its missing address can have kept it out.
  const auto profile = CVN_TRY(fetch_connection_profile(c, *upsert.connection_profile_id));
  return fail(AppError::validation("This server has no " + std::string(profile.address.word()) +
                                   " IP address in Dizoz, so the \"" + profile.name +
                                   "\" profile can't be used for it."));
}

}  // namespace

// Fields are read in the order of the request's members, and the first bad one is the error
// returned. The text fields are split into three loops to keep that order around port and
// useAgent.
std::expected<SaveSshConfigRequest, JsonError> read_save_ssh_config_request(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  SaveSshConfigRequest request;
  auto read_text = [&](std::string_view key, std::optional<std::string>& out) -> std::expected<void, JsonError> {
    out = CVN_TRY(fields.optional_string(key));
    return {};
  };
  request.server_id = CVN_TRY(fields.required_string("serverId"));
  request.mode = CVN_TRY(fields.required_string("mode"));
  for (auto [key, out] : {std::pair{"connectionProfileId", &request.connection_profile_id},
                          std::pair{"profileAlias", &request.profile_alias}, std::pair{"host", &request.host}}) {
    CVN_TRY(read_text(key, *out));
  }
  request.port = CVN_TRY(fields.optional_i64("port"));
  for (auto [key, out] :
       {std::pair{"username", &request.username}, std::pair{"identityFile", &request.identity_file}}) {
    CVN_TRY(read_text(key, *out));
  }
  // Asking for the key first keeps the member's default of true when it is absent; a key that is
  // present must hold a boolean.
  if (fields.has("useAgent")) request.use_agent = CVN_TRY(fields.required_bool("useAgent"));
  for (auto [key, out] :
       {std::pair{"jumpHost", &request.jump_host}, std::pair{"matchConfidence", &request.match_confidence}}) {
    CVN_TRY(read_text(key, *out));
  }
  return request;
}

Result<SshConfigUpsert> check_ssh_config_request(const SaveSshConfigRequest& request,
                                                 const std::optional<std::filesystem::path>& home) {
  const auto mode = kSshModeWords.parse(request.mode);
  if (!mode) return fail(AppError::validation("Mode must be 'alias', 'manual' or 'profile'."));
  if (*mode == SshMode::alias) return check_alias(request);
  if (*mode == SshMode::manual) return check_manual(request, home);
  // Whatever is neither alias nor manual ends up here, so a mode added to the words needs its own
  // branch above.
  return check_profile(request);
}

Result<SshConfig> save_server_ssh_config(Database& db, const SaveSshConfigRequest& request,
                                         const std::optional<std::filesystem::path>& home) {
  // The identity file is looked up on disk during these checks, so that happens outside the
  // database step.
  const auto upsert = CVN_TRY(check_ssh_config_request(request, home));
  return db.step([&](Connection& c) -> Result<SshConfig> {
    // The record itself is not used: the call is there to fail for an unknown server before
    // anything is written.
    CVN_TRY(fetch_server(c, upsert.server_id));
    if (upsert.mode == SshMode::profile) {
      CVN_TRY(write_through_profile(c, upsert));
    } else {
      CVN_TRY(upsert_ssh_config(c, upsert));
    }
    // Reading back gives the caller what was really stored. For a profile the upsert could not
    // serve, as it holds the profile's id and not the values that came from it.
    auto saved = CVN_TRY(fetch_ssh_config(c, upsert.server_id));
    if (!saved) return fail(AppError::internal("SSH config not saved"));
    return std::move(*saved);
  });
}

Result<void> clear_server_ssh_config(Database& db, std::string_view server_id) {
  return db.step([&](Connection& c) -> Result<void> {
    // A DELETE that matches no row succeeds, and no server lookup comes first, so clearing twice
    // gives the same result as clearing once.
    CVN_TRY(c.execute("DELETE FROM server_ssh_config WHERE server_id = ?1", server_id));
    return {};
  });
}

}  // namespace corvane
