/*
 * Writes SSH settings and the settings document straight into the database, stamped with the
 * current time, and throws when a statement fails.
 */
#include "support/fleet_seed.h"

#include <stdexcept>

#include "util/time.h"

namespace corvane::testing {

namespace {

// Only a failed statement throws; the number of changed rows is not looked at.
void must_change(Result<std::int64_t> changed, const char* what) {
  if (!changed) throw std::runtime_error(std::string(what) + ": " + changed.error().message);
}

}  // namespace

void seed_manual_ssh(Connection& c, const std::string& server_id, const ManualSsh& ssh) {
  // ?6 is used twice, so both timestamps are equal.
  must_change(c.execute("INSERT INTO server_ssh_config (server_id, mode, host, port, username, identity_file, "
                        "use_agent, created_at, updated_at) VALUES (?1, 'manual', ?2, ?3, ?4, ?5, 0, ?6, ?6)",
                        server_id, ssh.host, ssh.port, ssh.username, ssh.identity_file, now_rfc3339()),
              "seed ssh settings");
}

void seed_settings_json(Connection& c, const std::string& settings_json) {
  // The key is fixed, so a second call meets the first row and replaces its document.
  must_change(c.execute("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('app_settings', ?1, ?2) "
                        "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
                        settings_json, now_rfc3339()),
              "seed settings");
}

}  // namespace corvane::testing
