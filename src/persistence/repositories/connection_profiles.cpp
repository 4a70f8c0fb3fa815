#include "persistence/repositories/connection_profiles.h"

#include <set>

#include "persistence/repositories/ssh_config.h"

namespace corvane {

namespace {

constexpr std::string_view kProfileQuery =
    "SELECT p.id, p.name, p.username, p.port, p.identity_file, p.jump_host, p.address, p.created_at, p.updated_at, "
    "(SELECT COUNT(*) FROM server_ssh_config c WHERE c.connection_profile_id = p.id) "
    "FROM connection_profiles p";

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
  profile.address = row.text(6);
  profile.created_at = row.text(7);
  profile.updated_at = row.text(8);
  profile.usage_count = row.i64(9);
  return profile;
}

Result<ConnectionProfile> fetch_connection_profile(Connection& c, std::string_view id) {
  auto profile =
      CVN_TRY(c.query_optional(std::string(kProfileQuery) + " WHERE p.id = ?1", read_connection_profile_row, id));
  if (!profile) return fail(connection_profile_not_found());
  return std::move(*profile);
}

Result<std::vector<ConnectionProfile>> fetch_connection_profiles(Connection& c) {
  return c.query_all(std::string(kProfileQuery) + " ORDER BY p.name COLLATE NOCASE", read_connection_profile_row);
}

Result<ApplyProfileResult> apply_profile_to_servers(Connection& c, std::string_view profile_id,
                                                    std::span<const std::string> server_ids, bool overwrite) {
  auto profile = CVN_TRY(fetch_connection_profile(c, profile_id));
  const bool use_private = profile.address == "private";

  return c.transaction([&](Connection& tx) -> Result<ApplyProfileResult> {
    ApplyProfileResult result;
    std::set<std::string_view> seen;
    for (const std::string& server_id : server_ids) {
      // A server named twice is still one server.
      if (!seen.insert(server_id).second) continue;
      auto target = CVN_TRY(tx.query_optional(
          "SELECT s.name, s.ip_address, s.private_ip_address, "
          "EXISTS(SELECT 1 FROM server_ssh_config c WHERE c.server_id = s.id) FROM servers s WHERE s.id = ?1",
          [](Row& row) {
            return ProfileTarget{row.text(0), row.opt_text(1), row.opt_text(2), row.flag(3)};
          },
          server_id));
      if (!target) continue;
      const auto& address = use_private ? target->private_ip_address : target->ip_address;
      if (!address || address->empty()) {
        result.skipped_no_address.push_back(target->name);
        continue;
      }
      if (target->configured && !overwrite) {
        ++result.skipped_already_configured;
        continue;
      }
      // The profile supplies user, key, port and jump host when the settings are resolved.
      SshConfigUpsert upsert;
      upsert.server_id = server_id;
      upsert.mode = "profile";
      upsert.use_agent = true;
      upsert.match_confidence = "manual";
      upsert.connection_profile_id = profile.id;
      CVN_TRY(upsert_ssh_config(tx, upsert));
      ++result.applied;
    }
    return result;
  });
}

}  // namespace corvane
