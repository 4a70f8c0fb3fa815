/*
 * Puts rows into a test's database with plain INSERT statements on the caller's connection, each
 * run through must(), so a failed statement ends the set-up with an exception. Rows are tied
 * together by ids the test picks: a server names its account, SSH settings and samples name a
 * server, and an error names a server and perhaps a sample.
 */
#include "support/db_seed.h"

#include "records/evaluation.h"

namespace corvane::testing {

std::shared_ptr<Database> open_test_database(const std::filesystem::path& dir) {
  return must(Database::open(dir / "corvane.sqlite"));
}

void seed_account(Connection& c, const std::string& id, const std::string& display_name,
                  std::optional<std::string> color) {
  // The secret reference is derived from the id, so account "a1" gets "acct:a1".
  must(
      c.execute("INSERT INTO dizoz_accounts (id, display_name, color, secret_ref, status, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, 'active', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')",
                id, display_name, color, "acct:" + id));
}

void seed_server(Connection& c, const std::string& id, const std::string& account_id, const std::string& name,
                 std::int64_t dizoz_server_id, const std::string& dizoz_state, std::optional<std::string> ip_address) {
  // Arguments follow the placeholder numbers, not the parameter list: ip_address is ?5 and
  // dizoz_state ?6, though the function takes them the other way round.
  must(
      c.execute("INSERT INTO servers (id, account_id, dizoz_server_id, name, ip_address, ssh_port, dizoz_state, "
                "first_synced_at, last_synced_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 22, ?6, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')",
                id, account_id, dizoz_server_id, name, ip_address, dizoz_state));
}

void seed_ssh_config(Connection& c, const std::string& server_id, const std::string& mode) {
  // The host equals seed_server's default address, so both rows point at one machine unless a test
  // passes another.
  must(
      c.execute("INSERT INTO server_ssh_config (server_id, mode, host, created_at, updated_at) "
                "VALUES (?1, ?2, '203.0.113.10', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')",
                server_id, mode));
}

void seed_sample(Connection& c, const std::string& id, const std::string& server_id, const std::string& sampled_at,
                 bool successful, const std::string& summary) {
  Evaluation evaluation;
  // One flag decides the status, which goes into both the status column and the JSON, so the two
  // agree.
  evaluation.status = successful ? HealthStatus::healthy : HealthStatus::unreachable;
  evaluation.summary = summary;
  must(c.execute(
      "INSERT INTO health_samples (id, server_id, sampled_at, successful, status, schema_version, duration_ms, "
      "cpu_percent, cpu_count, load1, mem_percent, root_percent, uptime_seconds, evaluation_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1, 120, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      id, server_id, sampled_at, successful, health_status_word(evaluation.status),
      successful ? std::optional<double>(23.5) : std::nullopt,
      successful ? std::optional<std::int64_t>(2) : std::nullopt,
      successful ? std::optional<double>(0.42) : std::nullopt, successful ? std::optional<double>(48.0) : std::nullopt,
      successful ? std::optional<double>(41.0) : std::nullopt,
      successful ? std::optional<std::int64_t>(1234567) : std::nullopt, evaluation_to_json(evaluation)));
}

void seed_error(Connection& c, const std::string& id, const std::string& server_id,
                std::optional<std::string> sample_id, const std::string& occurred_at, const std::string& kind,
                const std::string& detail) {
  // An error that belongs to no sample passes nullopt as sample_id.
  must(
      c.execute("INSERT INTO health_errors (id, sample_id, server_id, occurred_at, kind, detail) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                id, sample_id, server_id, occurred_at, kind, detail));
}

}  // namespace corvane::testing
