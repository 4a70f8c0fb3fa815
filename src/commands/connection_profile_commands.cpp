/*
 * Lists, saves, deletes and applies connection profiles for the page. Each command gets the state,
 * reads its arguments, does its database work in one step and writes the result as JSON. Failures
 * in the state or the arguments are answered as plain text, and failures in checks or the database
 * as AppErrors; CVN_TRY leaves the function at the first of them. The three commands that write
 * also announce a change of "servers", but only after their step has succeeded.
 */
#include "commands/connection_profile_commands.h"

#include "app/app_state.h"
#include "persistence/repositories/servers.h"
#include "ssh/ssh_service.h"
#include "ssh/ssh_validators.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// An absent server_ids and an empty one differ: absent selects servers by account and state, while
// an empty list selects none. account_id counts only when server_ids is absent.
struct ApplyConnectionProfileRequest {
  std::optional<std::string> account_id;
  std::string profile_id;
  std::optional<std::vector<std::string>> server_ids;
  bool overwrite = false;
};

std::expected<ApplyConnectionProfileRequest, std::string> read_apply_request(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value), &JsonError::to_string);
  ApplyConnectionProfileRequest request;
  request.account_id = CVN_TRY(fields.optional_string("accountId"), &JsonError::to_string);
  request.profile_id = CVN_TRY(fields.required_string("profileId"), &JsonError::to_string);
  // A null serverIds is skipped here and so reads as absent; required_string_list sees only a
  // value that is there and not null.
  if (const Json* ids = fields.find("serverIds"); ids && !ids->is_null()) {
    request.server_ids = CVN_TRY(fields.required_string_list("serverIds"), &JsonError::to_string);
  }
  if (fields.has("overwrite")) request.overwrite = CVN_TRY(fields.required_bool("overwrite"), &JsonError::to_string);
  return request;
}

// Blank after trimming counts as absent.
std::optional<std::string> present_trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  // The view points into the caller's string, so the result is a copy. "  bob " gives "bob", and "
  // " gives nothing.
  return std::string(trimmed);
}

// Call this only once the write has succeeded, since the event goes out before the reply is even
// built.
CommandReply servers_changed_reply(const AppState& state, std::string json) {
  state.events->emit_data_changed("servers");
  return reply_value(std::move(json));
}

}  // namespace

// Checks only that fields are present and of the right type. Ranges, lengths and the address word
// are left to check_connection_profile, whose failures are AppErrors and not argument errors.
std::expected<SaveConnectionProfileRequest, std::string> read_save_connection_profile_request(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value), &JsonError::to_string);
  SaveConnectionProfileRequest request;
  request.id = CVN_TRY(fields.optional_string("id"), &JsonError::to_string);
  request.name = CVN_TRY(fields.required_string("name"), &JsonError::to_string);
  request.username = CVN_TRY(fields.optional_string("username"), &JsonError::to_string);
  request.port = CVN_TRY(fields.optional_i64("port"), &JsonError::to_string);
  request.identity_file = CVN_TRY(fields.optional_string("identityFile"), &JsonError::to_string);
  request.jump_host = CVN_TRY(fields.optional_string("jumpHost"), &JsonError::to_string);
  request.address = CVN_TRY(fields.required_string("address"), &JsonError::to_string);
  return request;
}

Result<ConnectionProfileWrite> check_connection_profile(const SaveConnectionProfileRequest& request,
                                                        const std::optional<std::filesystem::path>& home) {
  ConnectionProfileWrite profile;
  profile.name = std::string(trim_unicode_white_space(request.name));
  // The length is taken after trimming and in characters, not bytes: a name of 60 two-byte letters
  // takes 120 bytes and still passes, and a name of spaces counts 0 and fails.
  const std::size_t name_length = utf8_char_count(profile.name);
  if (name_length == 0 || name_length > 60) {
    return fail(AppError::validation("Profile name must be 1-60 characters."));
  }
  if (auto username = present_trimmed(request.username)) profile.username = CVN_TRY(validate_username(*username));
  // The two layers are separate: a refused port ends the check with its error, while an accepted
  // request without a port leaves profile.port at its default.
  if (const auto port = CVN_TRY(validate_port(request.port))) profile.port = *port;
  if (auto identity = present_trimmed(request.identity_file)) {
    profile.identity_file = CVN_TRY(validate_identity_file(*identity, home));
  }
  if (auto jump = present_trimmed(request.jump_host)) profile.jump_host = CVN_TRY(validate_jump_host(*jump));
  const auto address = kProfileAddressWords.parse(request.address);
  if (!address) return fail(AppError::validation("Address must be public or private."));
  profile.address = *address;
  // A blank id becomes no id, so the store step never sees an empty string as one.
  profile.id = present_trimmed(request.id);
  return profile;
}

CommandReply list_connection_profiles_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  const auto profiles =
      CVN_TRY(state->db->step([](Connection& c) { return fetch_connection_profiles(c); }), reply_error);
  // The JSON is written after the step has returned, from the fetched profiles.
  JsonWriter w;
  w.begin_array();
  for (const auto& profile : profiles) write_connection_profile(w, profile);
  w.end_array();
  return reply_value(w.take());
}

CommandReply save_connection_profile_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto request = CVN_TRY(args.record("request", read_save_connection_profile_request), reply_plain);
  // The check runs before the step, so a refused request never reaches the database.
  const auto checked = CVN_TRY(check_connection_profile(request, state->ssh->tools->home), reply_error);
  const auto saved =
      CVN_TRY(state->db->step([&](Connection& c) { return store_connection_profile(c, checked); }), reply_error);
  // The reply is built from what the store step returned, not from the request, so the page gets
  // the profile as saved.
  JsonWriter w;
  write_connection_profile(w, saved);
  return servers_changed_reply(*state, w.take());
}

CommandReply delete_connection_profile_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto id = CVN_TRY(args.text("id"), reply_plain);
  const auto used =
      CVN_TRY(state->db->step([&](Connection& c) { return delete_connection_profile(c, id); }), reply_error);
  // The number from the delete is the whole reply; its bare digits are already valid JSON.
  return servers_changed_reply(*state, std::to_string(used));
}

CommandReply apply_connection_profile_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto request = CVN_TRY(args.record("request", read_apply_request), reply_plain);
  // Choosing the servers and applying the profile share one step and one connection. A failure in
  // either leaves the step as an error, and no event is sent.
  const auto applied = CVN_TRY(state->db->step([&](Connection& c) -> Result<ApplyProfileResult> {
    std::vector<std::string> ids;
    if (request.server_ids) {
      // Ids named by the page are taken as they are: the account and archived filters below do not
      // apply to them.
      ids = *request.server_ids;
    } else {
      // Missing servers may come back, so they are kept; archived ones are not.
      for (const Server& server : CVN_TRY(fetch_all_servers(c))) {
        if (server.dizoz_state == DizozState::archived) continue;
        // With account "a1", a server of "a2" is passed over; without an account, servers of every
        // account are taken.
        if (request.account_id && server.account_id != *request.account_id) continue;
        ids.push_back(server.id);
      }
    }
    return apply_profile_to_servers(c, request.profile_id, ids, request.overwrite);
  }),
                               reply_error);
  JsonWriter w;
  write_apply_profile_result(w, applied);
  return servers_changed_reply(*state, w.take());
}

}  // namespace corvane
