/*
 * Answers three commands about the user's SSH aliases: one scans them and replaces the stored set,
 * one lists the stored set, and one ranks stored profiles as matches for servers. Slow work
 * happens between the database steps rather than inside them, so no step holds the connection for
 * long. Argument errors go out through reply_plain and database errors through reply_error.
 */
#include "commands/ssh_profile_commands.h"

#include "app/app_state.h"
#include "demo/demo_fixtures.h"
#include "persistence/db.h"
#include "persistence/repositories/ssh_profiles.h"
#include "ssh/alias_scan.h"
#include "ssh/profile_matching.h"

namespace corvane {

namespace {

// A failed fetch becomes the error reply before any JSON is begun; an empty list is a success and
// gives `[]`.
CommandReply answer_profiles(Result<std::vector<SshProfile>> profiles) {
  if (!profiles) return reply_error(std::move(profiles.error()));
  JsonWriter w;
  w.begin_array();
  for (const SshProfile& profile : *profiles) write_ssh_profile(w, profile);
  w.end_array();
  return reply_value(w.take());
}

}  // namespace

CommandReply scan_ssh_profiles_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  // The files are read and ssh -G runs before the lock is taken.
  const std::vector<SshProfile> found = state->demo_mode ? demo_ssh_profiles() : scan_user_ssh_aliases(*state->ssh);
  // Stored first and then read back, so the reply shows the rows as the database holds them, not
  // `found` itself.
  CVN_TRY(state->db->step([&](Connection& c) { return replace_ssh_profiles(c, found); }), reply_error);
  return answer_profiles(state->db->step([](Connection& c) { return fetch_ssh_profiles(c); }));
}

CommandReply list_ssh_profiles_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  return answer_profiles(state->db->step([](Connection& c) { return fetch_ssh_profiles(c); }));
}

CommandReply suggest_ssh_matches_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto account_id = CVN_TRY(args.optional_text("accountId"), reply_plain);
  // Left out, this stays empty here and counts as true below; an explicit false is kept.
  auto only_unconfigured = CVN_TRY(args.optional_bool("onlyUnconfigured"), reply_plain);
  auto inputs = CVN_TRY(state->db->step([](Connection& c) { return load_match_inputs(c); }), reply_error);
  // Scoring runs after the lock is released: it can take a while for many servers and aliases.
  const auto servers = select_match_servers(std::move(inputs.servers), account_id, only_unconfigured.value_or(true),
                                            inputs.ssh_configs, inputs.accounts);
  JsonWriter w;
  w.begin_array();
  for (const auto& suggestion : rank_match_candidates(servers, inputs.profiles)) {
    write_server_match_suggestion(w, suggestion);
  }
  w.end_array();
  return reply_value(w.take());
}

}  // namespace corvane
