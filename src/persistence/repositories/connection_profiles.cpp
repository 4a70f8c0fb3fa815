/*
 * Stores shared connection profiles and ties servers to them through server_ssh_config. Profiles
 * are read through one SELECT and one reader that goes by column position, and two writers turn
 * the results into JSON. A save checks the name, writes the row and resets dependent test results
 * in one transaction, then reads the profile back with its usage count. Applying a profile loads
 * it first and then walks the given servers in one transaction, linking, skipping or passing over
 * each.
 */
#include "persistence/repositories/connection_profiles.h"

#include <set>

#include "persistence/repositories/ssh_config.h"
#include "util/time.h"
#include "util/uuid.h"

namespace corvane {

namespace {

// The usage count is a subquery, so a profile no server uses still appears, with 0. The select
// list is read by position in read_connection_profile_row, the count being number 9.
constexpr std::string_view kProfileQuery =
    "SELECT p.id, p.name, p.username, p.port, p.identity_file, p.jump_host, p.address, p.created_at, p.updated_at, "
    "(SELECT COUNT(*) FROM server_ssh_config c WHERE c.connection_profile_id = p.id) "
    "FROM connection_profiles p";

// The facts about one server that decide whether a profile can be applied to it. The configured
// flag is set by any settings row, whatever its mode or profile.
struct ProfileTarget {
  std::string name;
  std::optional<std::string> ip_address;
  std::optional<std::string> private_ip_address;
  bool configured = false;
};

}  // namespace

ConnectionProfile read_connection_profile_row(Row& row) {
  ConnectionProfile profile;
  profile.id = row.text(0);
  profile.name = row.text(1);
  profile.username = row.opt_text(2);
  profile.port = row.opt_i64(3);
  profile.identity_file = row.opt_text(4);
  profile.jump_host = row.opt_text(5);
  profile.address = StoredProfileAddress(row.text_view(6));
  profile.created_at = row.text(7);
  profile.updated_at = row.text(8);
  profile.usage_count = row.i64(9);
  return profile;
}

// The JSON names are spelled out here apart from the column names, so renaming a column leaves the
// output as it was.
void write_connection_profile(JsonWriter& w, const ConnectionProfile& profile) {
  w.begin_object();
  write_string_field(w, "id", profile.id);
  write_string_field(w, "name", profile.name);
  write_opt_string_field(w, "username", profile.username);
  write_opt_i64_field(w, "port", profile.port);
  write_opt_string_field(w, "identityFile", profile.identity_file);
  write_opt_string_field(w, "jumpHost", profile.jump_host);
  write_string_field(w, "address", profile.address.word());
  write_i64_field(w, "usageCount", profile.usage_count);
  write_string_field(w, "createdAt", profile.created_at);
  write_string_field(w, "updatedAt", profile.updated_at);
  w.end_object();
}

// Repeated and unknown ids appear in none of the three members. Five ids with one repeat and one
// unknown therefore add up to three.
void write_apply_profile_result(JsonWriter& w, const ApplyProfileResult& result) {
  w.begin_object();
  write_i64_field(w, "applied", result.applied);
  write_i64_field(w, "skippedAlreadyConfigured", result.skipped_already_configured);
  write_string_list_field(w, "skippedNoAddress", result.skipped_no_address);
  w.end_object();
}

Result<ConnectionProfile> fetch_connection_profile(Connection& c, std::string_view id) {
  // The added text must begin with a space, because kProfileQuery ends directly in the alias p.
  auto profile =
      CVN_TRY(c.query_optional(std::string(kProfileQuery) + " WHERE p.id = ?1", read_connection_profile_row, id));
  if (!profile) return fail(connection_profile_not_found());
  return std::move(*profile);
}

Result<std::vector<ConnectionProfile>> fetch_connection_profiles(Connection& c) {
  return c.query_all(std::string(kProfileQuery) + " ORDER BY p.name COLLATE NOCASE", read_connection_profile_row);
}

// The transaction hands back only the id, and the full record is read once it has ended, so the
// caller gets the stored row rather than a copy of its input.
Result<ConnectionProfile> store_connection_profile(Connection& c, const ConnectionProfileWrite& profile) {
  const std::string id = CVN_TRY(c.transaction([&](Connection& tx) -> Result<std::string> {
    // A new profile has no id of its own, so every existing name counts.
    const std::string own_id = profile.id.value_or("");
    // The profile's own row is left out, so an update may keep its name or change only the case,
    // from "Prod" to "prod". Another profile saved as "PROD" is then a conflict.
    auto taken = CVN_TRY(tx.query_optional(
        "SELECT 1 FROM connection_profiles WHERE name = ?1 COLLATE NOCASE AND id <> ?2 LIMIT 1",
        [](Row& row) { return row.i64(0); }, profile.name, own_id));
    if (taken) {
      // Nothing has been written yet at this point. As the name is checked before the id, an
      // update with an unknown id and a taken name reports the conflict.
      return fail(AppError::conflict("A connection profile named \"" + profile.name + "\" already exists."));
    }
    const std::string now = now_rfc3339();
    if (profile.id) {
      const auto changed = CVN_TRY(tx.execute(
          "UPDATE connection_profiles SET name = ?1, username = ?2, port = ?3, identity_file = ?4, jump_host = ?5, "
          "address = ?6, updated_at = ?7 WHERE id = ?8",
          profile.name, profile.username, profile.port, profile.identity_file, profile.jump_host,
          kProfileAddressWords.word(profile.address), now, *profile.id));
      // An id without a row is an error and does not fall through to the insert below.
      if (changed == 0) return fail(connection_profile_not_found());
      // New values make earlier test results meaningless; the trusted host keys still hold.
      CVN_TRY(tx.execute(
          "UPDATE server_ssh_config SET connectivity_state = 'configured_untested', last_test_at = NULL, "
          "last_test_latency_ms = NULL, last_test_error = NULL, updated_at = ?1 WHERE connection_profile_id = ?2",
          now, *profile.id));
      return *profile.id;
    }
    std::string new_id = new_uuid_string();
    // ?8 fills both time columns, so a new profile starts with equal times.
    CVN_TRY(tx.execute(
        "INSERT INTO connection_profiles (id, name, username, port, identity_file, jump_host, address, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
        new_id, profile.name, profile.username, profile.port, profile.identity_file, profile.jump_host,
        kProfileAddressWords.word(profile.address), now));
    return new_id;
  }));
  return fetch_connection_profile(c, id);
}

Result<std::int64_t> delete_connection_profile(Connection& c, std::string_view id) {
  // Counted before the delete, because the cascade removes the very rows being counted.
  const auto used = CVN_TRY(c.query_optional(
      "SELECT COUNT(*) FROM server_ssh_config WHERE connection_profile_id = ?1", [](Row& row) { return row.i64(0); },
      id));
  CVN_TRY(c.execute("DELETE FROM connection_profiles WHERE id = ?1", id));
  return used.value_or(0);
}

Result<ApplyProfileResult> apply_profile_to_servers(Connection& c, std::string_view profile_id,
                                                    std::span<const std::string> server_ids, bool overwrite) {
  // Loaded before the transaction starts, so an unknown profile fails before any server is looked
  // at.
  auto profile = CVN_TRY(fetch_connection_profile(c, profile_id));
  const bool use_private = profile.address == ProfileAddress::private_ip;

  return c.transaction([&](Connection& tx) -> Result<ApplyProfileResult> {
    ApplyProfileResult result;
    // Holds views into server_ids, whose strings must stay unchanged until the loop ends.
    std::set<std::string_view> seen;
    for (const std::string& server_id : server_ids) {
      // A server named twice is still one server.
      if (!seen.insert(server_id).second) continue;
      auto target = CVN_TRY(tx.query_optional(
          "SELECT s.name, s.ip_address, s.private_ip_address, "
          "EXISTS(SELECT 1 FROM server_ssh_config c WHERE c.server_id = s.id) FROM servers s WHERE s.id = ?1",
          [](Row& row) { return ProfileTarget{row.text(0), row.opt_text(1), row.opt_text(2), row.flag(3)}; },
          server_id));
      if (!target) continue;
      const auto& address = use_private ? target->private_ip_address : target->ip_address;
      // NULL and empty text both mean no address. This test comes before the one for existing
      // settings, so a configured server without the address is listed by name and is not
      // overwritten even when overwrite is set.
      if (!address || address->empty()) {
        result.skipped_no_address.push_back(target->name);
        continue;
      }
      // With overwrite set, a configured server goes on to the upsert like a new one.
      if (target->configured && !overwrite) {
        ++result.skipped_already_configured;
        continue;
      }
      // The profile supplies user, key, port and jump host when the settings are resolved.
      SshConfigUpsert upsert;
      // Only the link and the mode-related values are set here; the other members of the upsert
      // keep their defaults.
      upsert.server_id = server_id;
      upsert.mode = SshMode::profile;
      upsert.use_agent = true;
      upsert.match_confidence = MatchConfidence::manual;
      upsert.connection_profile_id = profile.id;
      // Runs on the transaction's connection, so the links made for earlier servers belong to the
      // same unit of work. An error ends the whole call, and no partial result is returned.
      CVN_TRY(upsert_ssh_config(tx, upsert));
      ++result.applied;
    }
    return result;
  });
}

}  // namespace corvane
