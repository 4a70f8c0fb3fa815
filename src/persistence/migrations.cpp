/*
 * Defines the database schema as an ordered list of SQL scripts and moves a database forward
 * through them. SQLite's user_version is the only record of progress: it holds the number of
 * scripts applied, so it also tells which one comes next. Database::open runs the version check by
 * itself first, while the file is still untouched, and applies the scripts after the connection is
 * configured. Applying repeats the check, then runs the missing scripts and stores the new count
 * in one transaction, so a failure part-way leaves the old schema with its old count.
 */
#include "persistence/migrations.h"

#include <array>
#include <limits>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "util/free_with.h"

namespace corvane {

namespace {

// Runs when user_version is 0, which is what a new SQLite file reports. The plain CREATE
// statements fail if a table already exists, so the script can run once per database. Editing it
// changes nothing in databases already at version 1 or higher: a schema change needs a new script
// at the end of the list. The ON DELETE clauses work only while foreign_keys is on for the
// connection, which Database::open sets up. Deleting an account then removes its servers with
// their samples, while deleting a health run keeps its samples, with a NULL run_id.
constexpr std::string_view kSchemaV1 = R"sql(-- Corvane schema v1.
-- Timestamps are RFC 3339 UTC strings. Byte counts are raw integers in bytes.
-- Secrets are never stored here: dizoz_accounts.secret_ref is an opaque reference to an entry of
-- the operating system's keychain.

CREATE TABLE dizoz_accounts (
  id TEXT PRIMARY KEY NOT NULL,
  display_name TEXT NOT NULL,
  color TEXT,
  icon TEXT,
  secret_ref TEXT NOT NULL UNIQUE,           -- keychain reference, never the token
  token_hint TEXT,
  dizoz_user_id TEXT,
  dizoz_user_email TEXT,
  dizoz_user_name TEXT,
  status TEXT NOT NULL DEFAULT 'pending',    -- pending, active, auth_failed, error, disconnected
  last_sync_at TEXT,
  last_sync_status TEXT,                     -- success, partial, failed
  last_sync_error TEXT,
  last_sync_counts TEXT,                     -- JSON sync counts
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE dizoz_sync_runs (
  id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL REFERENCES dizoz_accounts(id) ON DELETE CASCADE,
  started_at TEXT NOT NULL,
  finished_at TEXT,                          -- NULL while the sync runs
  status TEXT NOT NULL,                      -- running, success, partial, failed
  added INTEGER NOT NULL DEFAULT 0,
  updated INTEGER NOT NULL DEFAULT 0,
  unchanged INTEGER NOT NULL DEFAULT 0,
  marked_missing INTEGER NOT NULL DEFAULT 0,
  restored INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
CREATE INDEX idx_sync_runs_account ON dizoz_sync_runs(account_id, started_at DESC);

CREATE TABLE servers (
  id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL REFERENCES dizoz_accounts(id) ON DELETE CASCADE,
  dizoz_server_id INTEGER NOT NULL,
  organization_slug TEXT,
  organization_name TEXT,
  name TEXT NOT NULL,
  ip_address TEXT,
  private_ip_address TEXT,
  provider TEXT,
  region TEXT,
  size TEXT,
  server_type TEXT,
  ubuntu_version TEXT,
  php_version TEXT,
  database_type TEXT,
  ssh_port INTEGER,
  is_ready INTEGER,                          -- 0 or 1
  revoked INTEGER,                           -- 0 or 1
  dizoz_connection_status TEXT,
  dizoz_created_at TEXT,
  tags_json TEXT NOT NULL DEFAULT '[]',      -- JSON list of tags
  sites_json TEXT NOT NULL DEFAULT '[]',     -- JSON list of site summaries
  raw_metadata_version INTEGER NOT NULL DEFAULT 2,
  dizoz_state TEXT NOT NULL DEFAULT 'active', -- active, missing, archived
  missing_since TEXT,
  first_synced_at TEXT NOT NULL,
  last_synced_at TEXT NOT NULL,
  UNIQUE (account_id, dizoz_server_id)
);
CREATE INDEX idx_servers_account ON servers(account_id);
CREATE INDEX idx_servers_ip ON servers(ip_address);

CREATE TABLE ssh_profiles (
  id TEXT PRIMARY KEY NOT NULL,
  alias TEXT NOT NULL UNIQUE,
  config_file TEXT,
  effective_host TEXT,
  effective_user TEXT,
  effective_port INTEGER,
  identity_files_json TEXT NOT NULL DEFAULT '[]', -- JSON list of paths
  identities_only INTEGER,                   -- 0 or 1
  proxy_jump TEXT,
  has_proxy_command INTEGER NOT NULL DEFAULT 0,
  identity_agent TEXT,
  resolve_error TEXT,
  discovered_at TEXT NOT NULL
);

CREATE TABLE server_ssh_config (
  server_id TEXT PRIMARY KEY NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
  mode TEXT NOT NULL,                        -- alias, manual
  profile_alias TEXT,
  host TEXT,
  port INTEGER,
  username TEXT,
  identity_file TEXT,
  use_agent INTEGER NOT NULL DEFAULT 1,
  jump_host TEXT,
  match_confidence TEXT,
  connectivity_state TEXT NOT NULL DEFAULT 'configured_untested',
  last_test_at TEXT,
  last_test_latency_ms INTEGER,
  last_test_error TEXT,
  host_key_state TEXT NOT NULL DEFAULT 'unknown', -- unknown, trusted, untrusted, mismatch
  host_key_fingerprint TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE health_runs (
  id TEXT PRIMARY KEY NOT NULL,
  scope TEXT NOT NULL,                       -- server, selected, company, all
  scope_ref TEXT,
  started_at TEXT NOT NULL,
  finished_at TEXT,
  requested INTEGER NOT NULL,
  completed INTEGER NOT NULL DEFAULT 0,
  succeeded INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  cancelled INTEGER NOT NULL DEFAULT 0,
  skipped INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,                      -- running, completed, cancelled, interrupted
  is_demo INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_health_runs_started ON health_runs(started_at DESC);

-- One row per attempted check. Failed attempts have successful = 0 and NULL metrics, so that a
-- failed check never overwrites earlier successful samples with zeros.
CREATE TABLE health_samples (
  id TEXT PRIMARY KEY NOT NULL,
  run_id TEXT REFERENCES health_runs(id) ON DELETE SET NULL,
  server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
  sampled_at TEXT NOT NULL,
  successful INTEGER NOT NULL,
  status TEXT NOT NULL,                      -- healthy, warning, critical, unreachable, unknown
  schema_version INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  ssh_latency_ms INTEGER,
  cpu_percent REAL,
  cpu_sample_ms INTEGER,
  cpu_count INTEGER,
  load1 REAL,
  load5 REAL,
  load15 REAL,
  mem_total INTEGER,
  mem_used INTEGER,
  mem_available INTEGER,
  mem_percent REAL,
  swap_total INTEGER,
  swap_used INTEGER,
  root_total INTEGER,
  root_used INTEGER,
  root_available INTEGER,
  root_percent REAL,
  uptime_seconds INTEGER,
  evaluation_json TEXT NOT NULL DEFAULT '{}',
  report_json TEXT,
  is_demo INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_samples_server_time ON health_samples(server_id, sampled_at DESC);
CREATE INDEX idx_samples_server_success ON health_samples(server_id, successful, sampled_at DESC);
CREATE INDEX idx_samples_run ON health_samples(run_id);

CREATE TABLE health_errors (
  id TEXT PRIMARY KEY NOT NULL,
  run_id TEXT REFERENCES health_runs(id) ON DELETE SET NULL,
  sample_id TEXT REFERENCES health_samples(id) ON DELETE CASCADE,
  server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
  occurred_at TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL
);
CREATE INDEX idx_health_errors_server ON health_errors(server_id, occurred_at DESC);

CREATE TABLE service_expectations (
  server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
  service_key TEXT NOT NULL,                 -- nginx, apache, php-fpm, mysql, postgresql, redis, supervisor, ...
  expectation TEXT NOT NULL,                 -- required, ignored, auto
  updated_at TEXT NOT NULL,
  PRIMARY KEY (server_id, service_key)
);

CREATE TABLE app_settings (
  key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// Server configurations that exist before this script get a NULL connection_profile_id; SQLite
// demands a NULL default for a referencing column added while foreign keys are on. The cascade
// deletes the whole server_ssh_config row, not just its link to the profile, and the index lets
// SQLite find those rows without scanning the table.
constexpr std::string_view kConnectionProfiles =
    R"sql(-- Shared SSH connection profiles: one user, key and jump-host set-up reused across servers and
-- companies; the host comes from each server's Dizoz data at connect time. Deleting a profile
-- removes the SSH configuration of the servers that used it.
CREATE TABLE connection_profiles (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,  -- unique regardless of letter case
  username TEXT,
  port INTEGER,                              -- NULL: the server's Dizoz SSH port
  identity_file TEXT,                        -- a path reference only, never key contents
  jump_host TEXT,
  address TEXT NOT NULL DEFAULT 'public',    -- public, private: which Dizoz address to connect to
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

ALTER TABLE server_ssh_config
  ADD COLUMN connection_profile_id TEXT REFERENCES connection_profiles(id) ON DELETE CASCADE;

CREATE INDEX idx_ssh_config_profile ON server_ssh_config(connection_profile_id);
)sql";

// Depends on the first script, which creates the index dropped here. Index entries with equal keys
// are ordered by ascending rowid, so the sort direction decides ties: for two samples of one
// server and time with rowids 7 and 9, the old descending index read forward meets 7 first, while
// the new one read from its end meets 9.
constexpr std::string_view kNewestSampleIndexes =
    R"sql(-- A server's newest sample is the last entry of its samples in (server, time) order, where
-- entries of one time follow their insert order: one seek from the end finds it, ties going to the
-- later insert. The newest sample of all is the last entry by time alone.
DROP INDEX idx_samples_server_time;
CREATE INDEX idx_samples_server_at ON health_samples(server_id, sampled_at);
CREATE INDEX idx_samples_at ON health_samples(sampled_at);
)sql";

// Position is meaning: the script at index i is migration i + 1, and the array size is the version
// this program knows. Scripts may only be appended; inserting, removing or reordering one would
// make stored versions point at the wrong scripts. Raise the size together with the new entry,
// since a larger size alone would count an empty script as a migration.
constexpr std::array<std::string_view, 3> kMigrations = {kSchemaV1, kConnectionProfiles, kNewestSampleIndexes};

AppError migration_failed(std::string_view detail) {
  return AppError{ErrorKind::database, "Database migration failed: " + std::string(detail)};
}

// Read through the C API directly: a migration failure is reported, never logged.
std::expected<std::int32_t, std::string> read_user_version(Connection& connection) {
  // Stays null when the prepare fails, so that early return has nothing to finalize.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection.handle(), "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(connection.handle())));
  }
  // Owns the statement from here on, so each return below finalizes it. The error texts are copied
  // into strings before that happens, because sqlite3_errmsg returns a buffer that later calls on
  // the connection may overwrite.
  const std::unique_ptr<sqlite3_stmt, FreeWith<&sqlite3_finalize>> stmt(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(connection.handle())));
  // Must come before the read: sqlite3_column_int64 turns NULL or non-numeric text into 0, which
  // would pass for a new database and start the scripts from the first.
  if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER) return std::unexpected(std::string("not an integer"));
  const sqlite3_int64 value = sqlite3_column_int64(raw, 0);
  // Checked before the narrowing cast, which would otherwise wrap: 4294967297 would become 1 and
  // look like a database with one script applied.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("out of range: " + std::to_string(value));
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

// The span and its views point at constants with static lifetime, so callers may keep them.
std::span<const std::string_view> schema_migrations() { return kMigrations; }

// On success the version lies between 0 and the number of scripts, which apply_migrations relies
// on for its indexing. With three scripts, 0 to 3 pass, while -1 and 4 fail.
Result<std::int32_t> check_schema_version(Connection& connection) {
  const auto stored = read_user_version(connection);
  if (!stored) return fail(migration_failed("cannot read the schema version: " + stored.error()));
  // Made signed so that the comparison below is between signed values.
  const auto known = static_cast<std::int64_t>(kMigrations.size());
  // A version of -1 would make the first migration number 0, and its index 0 - 1 would wrap to a
  // huge one.
  if (*stored < 0) return fail(migration_failed("the schema version " + std::to_string(*stored) + " is negative"));
  if (*stored > known) {
    return fail(migration_failed("the database's migration number " + std::to_string(*stored) + " is higher than the " +
                                 std::to_string(known) +
                                 " migrations this program knows; it was written by a newer version"));
  }
  return *stored;
}

Result<void> apply_migrations(Connection& connection) {
  const auto stored = CVN_TRY(check_schema_version(connection));
  const auto known = static_cast<std::int64_t>(kMigrations.size());
  // An up-to-date database opens no transaction and is not written to.
  if (stored == known) return {};

  // A failure here opened no transaction, so it can return directly; every later failure has to go
  // through the rollback below.
  if (auto error = connection.execute_batch_quiet("BEGIN DEFERRED")) return fail(migration_failed(*error));
  // Keeps the first error: once set, it ends the loop and skips the version update and the COMMIT,
  // yet control still reaches the rollback.
  std::optional<AppError> failure;
  // With a stored version of 1 and three scripts, this runs migrations 2 and 3, at indexes 1 and
  // 2.
  for (auto number = stored + 1; number <= known && !failure; ++number) {
    const std::string_view script = kMigrations[static_cast<std::size_t>(number - 1)];
    if (auto error = connection.execute_batch_quiet(script)) {
      failure =
          migration_failed("migration " + std::to_string(number) + " failed: " + *error + "\n" + std::string(script));
    }
  }
  if (!failure) {
    if (auto error = connection.execute_batch_quiet("PRAGMA user_version = " + std::to_string(known))) {
      failure = migration_failed(*error);
    }
  }
  if (!failure) {
    // COMMIT can itself fail, for instance when another connection holds a lock, and may then
    // leave the transaction open.
    if (auto error = connection.execute_batch_quiet("COMMIT")) failure = migration_failed(*error);
  }
  // Reached after success as well, when the COMMIT has left no transaction open. After a failure
  // it undoes the scripts that did run; the error text was copied earlier, so the rollback cannot
  // replace it.
  rollback_open_transaction(connection);
  if (failure) return fail(std::move(*failure));
  return {};
}

}  // namespace corvane
