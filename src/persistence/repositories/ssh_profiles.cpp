/*
 * Keeps the list of discovered SSH aliases in ssh_profiles and writes single entries as JSON. The
 * list is replaced as a whole, and fetch_ssh_profiles reads it back through read_ssh_profile_row.
 * Identity files are a list held in one text column, encoded as a JSON array when stored and
 * decoded when read.
 */
#include "persistence/repositories/ssh_profiles.h"

#include "persistence/repositories/servers.h"
#include "util/json_writer.h"
#include "util/uuid.h"

namespace corvane {

namespace {
// An empty list becomes an empty array, not NULL, which fits the non-optional read of
// identity_files_json in read_ssh_profile_row.
std::string string_list_json(const std::vector<std::string>& values) {
  JsonWriter w;
  w.begin_array();
  for (const std::string& value : values) w.string_value(value);
  w.end_array();
  return w.take();
}
}  // namespace

// Positions 0 to 11 follow the SELECT list of fetch_ssh_profiles, so the two must change together.
// The row's id is not selected.
SshProfile read_ssh_profile_row(Row& row) {
  SshProfile profile;
  profile.alias = row.text(0);
  profile.config_file = row.opt_text(1);
  profile.effective_host = row.opt_text(2);
  profile.effective_user = row.opt_text(3);
  profile.effective_port = row.opt_i64(4);
  profile.identity_files = decode_string_list_json(row.text(5));
  // Three cases are kept apart here: set, not set, and no value stored.
  profile.identities_only = row.opt_flag(6);
  profile.proxy_jump = row.opt_text(7);
  profile.has_proxy_command = row.flag(8);
  profile.identity_agent = row.opt_text(9);
  profile.resolve_error = row.opt_text(10);
  profile.discovered_at = row.text(11);
  return profile;
}

// The proxy command appears only as a yes or no, since the record does not hold its text.
void write_ssh_profile(JsonWriter& w, const SshProfile& profile) {
  w.begin_object();
  write_string_field(w, "alias", profile.alias);
  write_opt_string_field(w, "configFile", profile.config_file);
  write_opt_string_field(w, "effectiveHost", profile.effective_host);
  write_opt_string_field(w, "effectiveUser", profile.effective_user);
  write_opt_i64_field(w, "effectivePort", profile.effective_port);
  write_string_list_field(w, "identityFiles", profile.identity_files);
  write_opt_bool_field(w, "identitiesOnly", profile.identities_only);
  write_opt_string_field(w, "proxyJump", profile.proxy_jump);
  write_bool_field(w, "hasProxyCommand", profile.has_proxy_command);
  write_opt_string_field(w, "identityAgent", profile.identity_agent);
  write_opt_string_field(w, "resolveError", profile.resolve_error);
  write_string_field(w, "discoveredAt", profile.discovered_at);
  w.end_object();
}

Result<void> replace_ssh_profiles(Connection& c, const std::vector<SshProfile>& profiles) {
  return c.transaction([&](Connection& tx) -> Result<void> {
    // Clears every row first, so an alias missing from the new list disappears and an empty list
    // leaves the table empty. It has to share the transaction with the inserts, or a failed insert
    // would lose the earlier list.
    CVN_TRY(tx.execute("DELETE FROM ssh_profiles"));
    for (const SshProfile& p : profiles) {
      // Each replacement gives every row a new id, so an id does not identify an alias across two
      // calls.
      CVN_TRY(tx.execute(
          "INSERT INTO ssh_profiles (id, alias, config_file, effective_host, effective_user, effective_port, "
          "identity_files_json, identities_only, proxy_jump, has_proxy_command, identity_agent, resolve_error, "
          "discovered_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
          new_uuid_string(), p.alias, p.config_file, p.effective_host, p.effective_user, p.effective_port,
          string_list_json(p.identity_files), p.identities_only, p.proxy_jump, p.has_proxy_command, p.identity_agent,
          p.resolve_error, p.discovered_at));
    }
    return {};
  });
}

// NOCASE puts "alpha" before "Beta"; plain byte order would put the capital first.
Result<std::vector<SshProfile>> fetch_ssh_profiles(Connection& c) {
  return c.query_all(
      "SELECT alias, config_file, effective_host, effective_user, effective_port, identity_files_json, "
      "identities_only, proxy_jump, has_proxy_command, identity_agent, resolve_error, discovered_at "
      "FROM ssh_profiles ORDER BY alias COLLATE NOCASE",
      read_ssh_profile_row);
}

}  // namespace corvane
