/*
 * Exercises opening, migrating, refusing and repairing the SQLite database on real files in
 * temporary directories. A test that needs an older, newer or damaged file builds it first,
 * through a raw Connection or plain bytes, and lets go of it before calling Database::open.
 * Results are then read inside Database::step, which lends the callback the open connection, or
 * through a raw Connection after a refusal, since that runs no migrations. The helpers turn a
 * failed Result into an exception, which gtest reports as a failure of the running test. The
 * repair tests share a fixture that seeds finished and unfinished runs.
 */
#include "persistence/db.h"

#include <regex>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "persistence/migrations.h"
#include "persistence/repositories/health_samples.h"
#include "persistence/repositories/server_list.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/time_parse.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Keeps the permission bits along with setuid, setgid and sticky, and drops the file type. A
// failed stat gives 07777, which equals none of the modes expected here, so a missing file fails
// the comparison instead of passing by chance.
mode_t file_mode(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// Takes the result by value so that its content can be moved out. Inside a step the exception also
// passes through Database::step and poisons the lock, so after such a failure later steps on the
// same database fail too.
template <typename T>
T value_of(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(*result);
}

// Expects a row: when the statement yields none, the final value() throws on the empty optional
// rather than returning a number that could be mistaken for a real one.
std::int64_t scalar(Connection& c, std::string_view sql) {
  return value_of(c.query_optional(sql, [](Row& row) { return row.i64(0); })).value();
}

// Collects the first column of the rows in the order the statement delivers them, so a caller
// comparing several names needs an ORDER BY.
std::vector<std::string> names(Connection& c, std::string_view sql) {
  return value_of(c.query_all(sql, [](Row& row) { return row.text(0); }));
}

// A file as an earlier program left it: migration 1 only, version 1.
void create_version_1_file(const fs::path& path, std::string_view extra_sql = "") {
  // The connection is local, so the file is closed again when the helper returns and the caller's
  // Database::open is the next to touch it.
  auto c = value_of(Connection::open(path.string()));
  ASSERT_TRUE(c.execute_batch(schema_migrations()[0]));
  // One row in each of three linked tables lets a later migration be checked against existing
  // data. Setting user_version to 1 is what makes Database::open continue with the second script
  // instead of the first.
  ASSERT_TRUE(c.execute_batch(R"sql(
    INSERT INTO dizoz_accounts (id, display_name, secret_ref, created_at, updated_at)
      VALUES ('a1', 'Acme', 'acct:a1', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO servers (id, account_id, dizoz_server_id, name, first_synced_at, last_synced_at)
      VALUES ('s1', 'a1', 1, 'web', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO server_ssh_config (server_id, mode, host, created_at, updated_at)
      VALUES ('s1', 'manual', '10.0.0.1', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    PRAGMA user_version = 1;
  )sql"));
  // Runs after user_version was set to 1, so the extra SQL can apply further scripts and then
  // raise the version itself, as the version 2 test does.
  if (!extra_sql.empty()) {
    ASSERT_TRUE(c.execute_batch(extra_sql));
  }
}

// umask belongs to the whole process and setting it returns the old value. Restoring it in the
// destructor keeps a permissive mask from reaching later tests, even when the opening in between
// throws.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(Database, FreshFileHasTheWholeSchemaAndStaysPrivate) {
  testing::TempDir dir;
  // Two missing directory levels show that each created directory gets mode 0700, not just the
  // innermost one.
  const fs::path path = dir / "new" / "deeper" / "corvane.sqlite";
  // Declared outside the block so that the database stays open after the guard has put the old
  // umask back.
  std::shared_ptr<Database> db;
  {
    // Even a permissive umask must not make any file of the database readable by others.
    UmaskGuard open_umask(0);
    db = value_of(Database::open(path));
  }
  EXPECT_EQ(file_mode(dir / "new"), 0700u);
  EXPECT_EQ(file_mode(dir / "new" / "deeper"), 0700u);

  auto checked = db->step([&](Connection& c) -> Result<void> {
    // The number of applied migrations: a fresh file runs through them all and ends at the same
    // version as an upgraded one.
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 3);
    // Foreign keys, busy timeout and synchronous are settings of a connection and are not stored
    // in the file. They have to be read through the database's own step, because a second
    // connection would report its own defaults.
    EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(c, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(scalar(c, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(names(c, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(names(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"app_settings", "connection_profiles", "dizoz_accounts", "dizoz_sync_runs",
                                        "health_errors", "health_runs", "health_samples", "server_ssh_config",
                                        "servers", "service_expectations", "ssh_profiles"}));
    // The name filter leaves out the sqlite_autoindex entries that SQLite creates by itself for
    // UNIQUE and PRIMARY KEY constraints.
    EXPECT_EQ(names(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
              (std::vector<std::string>{"idx_health_errors_server", "idx_health_runs_started", "idx_samples_at",
                                        "idx_samples_run", "idx_samples_server_at", "idx_samples_server_success",
                                        "idx_servers_account", "idx_servers_ip", "idx_ssh_config_profile",
                                        "idx_sync_runs_account"}));
    // A write makes SQLite create the write-ahead companions.
    EXPECT_TRUE(c.execute("INSERT INTO app_settings VALUES ('k', '{}', 't')"));
    return {};
  });
  ASSERT_TRUE(checked);
  EXPECT_EQ(file_mode(path), 0600u);
  // Checked while db is still open, because SQLite normally deletes both companions when the last
  // connection closes. It creates them with the mode of the main file, so a main file that was too
  // open at that moment would show here as well.
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
  ASSERT_TRUE(fs::exists(path.string() + "-shm"));
  EXPECT_EQ(file_mode(path.string() + "-wal"), 0600u);
  EXPECT_EQ(file_mode(path.string() + "-shm"), 0600u);
}

TEST(Database, ReopeningNarrowsLooseModesAndKeepsData) {
  testing::TempDir dir;
  const fs::path path = dir / "corvane.sqlite";
  {
    // The block closes the first database, so the mode change and the second opening act on a file
    // at rest.
    auto db = value_of(Database::open(path));
    ASSERT_TRUE(db->step([](Connection& c) { return c.execute("INSERT INTO app_settings VALUES ('k', '{}', 't')"); }));
  }
  ::chmod(path.c_str(), 0644);
  auto db = value_of(Database::open(path));
  EXPECT_EQ(file_mode(path), 0600u);
  auto count = db->step([](Connection& c) {
    return c.query_optional("SELECT COUNT(*) FROM app_settings", [](Row& r) { return r.i64(0); });
  });
  // The first star unwraps the Result and the second the optional row. A count of 1 shows that the
  // file was reopened and not created anew.
  EXPECT_EQ(**count, 1);
}

TEST(Database, VersionOneFileGetsTheLaterMigrations) {
  testing::TempDir dir;
  const fs::path path = dir / "corvane.sqlite";
  create_version_1_file(path);
  auto db = value_of(Database::open(path));
  auto checked = db->step([&](Connection& c) -> Result<void> {
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 3);
    // Sorting by cid gives the columns in table order, so back() is the column added last. Before
    // the upgrade that is updated_at, as the failing migration test checks.
    const auto columns = names(c, "SELECT name FROM pragma_table_info('server_ssh_config') ORDER BY cid");
    EXPECT_EQ(columns.size(), 19u);
    EXPECT_EQ(columns.back(), "connection_profile_id");
    // The row written under version 1 must survive with NULL in the new column, meaning it refers
    // to no connection profile.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM server_ssh_config WHERE connection_profile_id IS NULL"), 1);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM servers"), 1);
    return {};
  });
  ASSERT_TRUE(checked);
}

// A file of the previous schema with samples: the newest-sample indexes replace the old time
// index, and the overview's statements then seek instead of walking every sample.
TEST(Database, VersionTwoFileGetsTheNewestSampleIndexes) {
  testing::TempDir dir;
  const fs::path path = dir / "corvane.sqlite";
  // The second script is run by hand and the version then set to 2, which leaves just the third
  // migration to Database::open. The samples give s1 an old success followed by a newer failure,
  // and s2 two successes at the very same time.
  create_version_1_file(path, std::string(schema_migrations()[1]) + R"sql(
    INSERT INTO servers (id, account_id, dizoz_server_id, name, first_synced_at, last_synced_at)
      VALUES ('s2', 'a1', 2, 'db', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO health_samples (id, server_id, sampled_at, successful, status, schema_version, duration_ms) VALUES
      ('s1-old', 's1', '2024-03-01T10:00:00.000Z', 1, 'healthy', 1, 10),
      ('s1-new', 's1', '2024-03-02T11:00:00.000Z', 0, 'unreachable', 1, 10),
      ('s2-first', 's2', '2024-03-02T11:30:00.000Z', 1, 'critical', 1, 10),
      ('s2-second', 's2', '2024-03-02T11:30:00.000Z', 1, 'warning', 1, 10);
    PRAGMA user_version = 2;
  )sql");
  auto db = value_of(Database::open(path));
  auto checked = db->step([&](Connection& c) -> Result<void> {
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 3);
    EXPECT_EQ(names(c,
                    "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'health_samples' AND "
                    "name LIKE 'idx_%' ORDER BY name"),
              (std::vector<std::string>{"idx_samples_at", "idx_samples_run", "idx_samples_server_at",
                                        "idx_samples_server_success"}));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM health_samples"), 4);
    // The newest time over both servers: s2's 11:30 is later than s1's 11:00.
    EXPECT_EQ(value_of(fetch_last_sampled_at(c)), "2024-03-02T11:30:00.000Z");
    // With a limit of 24 hours and the clock at 12:00 on March 2, s1 is stale: its last success
    // was at 10:00 on March 1, 26 hours earlier, and the failed attempt an hour ago does not
    // refresh it. The last success of s2 is 30 minutes old.
    const auto facts = value_of(fetch_server_count_facts(c, 24, parse_rfc3339("2024-03-02T12:00:00.000Z").value()));
    EXPECT_EQ(facts.size(), 2u);
    for (const ServerCountFacts& f : facts) {
      SCOPED_TRACE(f.id);
      EXPECT_FALSE(f.never_checked);
      // The later of two samples at one time is the newest; a failure keeps the older success's time.
      EXPECT_EQ(f.status, f.id == "s1" ? HealthStatus::unreachable : HealthStatus::warning);
      EXPECT_EQ(f.stale, f.id == "s1");
    }
    for (const std::string& sql : {last_sampled_at_statement(), server_count_facts_statement()}) {
      // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step. It begins with
      // SEARCH when an index or key narrows the rows, and with SCAN when all of them are visited.
      const auto plan = value_of(c.query_all("EXPLAIN QUERY PLAN " + sql, [](Row& row) { return row.text(3); }));
      for (const std::string& step : plan) {
        // One full pass over the table the statement calls s is accepted. The comparison is exact,
        // so a scan of any other table fails, and so does a longer description that merely begins
        // with the same words.
        EXPECT_TRUE(!step.starts_with("SCAN") || step == "SCAN s") << step << " in " << sql;
      }
    }
    return {};
  });
  ASSERT_TRUE(checked);
}

TEST(Database, FailingMigrationTwoLeavesVersionOneIntact) {
  testing::TempDir dir;
  const fs::path path = dir / "corvane.sqlite";
  // Occupies the name of a table that migration 2 creates, which makes that script fail partway on
  // a file that is otherwise a valid version 1.
  create_version_1_file(path, "CREATE TABLE connection_profiles (x);");
  testing::LogCapture capture;
  auto opened = Database::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::database);
  EXPECT_TRUE(opened.error().message.starts_with("Database migration failed: ")) << opened.error().message;
  EXPECT_NE(opened.error().message.find("table connection_profiles already exists"), std::string::npos);
  EXPECT_NE(opened.error().message.find("CREATE INDEX idx_ssh_config_profile"), std::string::npos)
      << "the failing script is part of the message";
  // A migration failure goes back to the caller without a "database error" log entry, unlike the
  // unreadable file further down, which logs one.
  EXPECT_TRUE(capture.find("corvane_lib::error", "database error").empty());

  // A raw connection shows the file as the failed opening left it; Database::open would try the
  // migration again.
  auto c = value_of(Connection::open(path.string()));
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 1);
  // Version, columns and indexes must all be those of version 1. A script applied in part would
  // make the next attempt fail on its own leftovers, so whatever ran before the error has to be
  // undone along with it. The table that was in the way keeps its single column x.
  EXPECT_EQ(names(c, "SELECT name FROM pragma_table_info('server_ssh_config') ORDER BY cid").back(), "updated_at");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_ssh_config_profile'"), 0);
  EXPECT_EQ(names(c, "SELECT name FROM pragma_table_info('connection_profiles')"), std::vector<std::string>{"x"});
}

TEST(Database, UnknownVersionsAreRefusedWithoutChanges) {
  // A rollback-journal file is what other tools make by default; switching it to WAL would
  // rewrite its header.
  for (const std::string journal_mode : {"WAL", "DELETE"}) {
    // 4 is the first version above the current 3, 17 lies far above it and -1 lies below.
    // user_version is a signed number, so a negative one can really be stored.
    for (const int version : {4, 17, -1}) {
      SCOPED_TRACE(journal_mode + " " + std::to_string(version));
      testing::TempDir dir;
      const fs::path path = dir / "corvane.sqlite";
      {
        // Closing this connection at the end of the block folds a write-ahead log into the file
        // and removes it. The later check that no -wal file exists therefore speaks about the
        // refused opening alone.
        auto c = value_of(Connection::open(path.string()));
        ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode=" + journal_mode +
                                    "; CREATE TABLE future (x); INSERT INTO future VALUES (1);"));
        ASSERT_TRUE(c.execute_batch("PRAGMA user_version = " + std::to_string(version)));
      }
      // Modes are the newer program's business too: a refused start must not narrow them.
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      // Taken after the setup connection has closed and the mode has been set, so any difference
      // found later was made by Database::open.
      const std::string before = testing::read_file(path);
      auto opened = Database::open(path);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind, ErrorKind::database);
      EXPECT_TRUE(opened.error().message.starts_with("Database migration failed: ")) << opened.error().message;
      EXPECT_EQ(testing::read_file(path), before);
      EXPECT_EQ(file_mode(path), 0644u);
      EXPECT_FALSE(fs::exists(path.string() + "-wal"));
      // Opened after the bytes, the mode and the missing -wal file have been checked, because
      // reading a WAL database can itself create the companion files.
      auto c = value_of(Connection::open(path.string()));
      EXPECT_EQ(scalar(c, "PRAGMA user_version"), version);
      EXPECT_EQ(names(c, "PRAGMA journal_mode"), std::vector<std::string>{journal_mode == "WAL" ? "wal" : "delete"});
      EXPECT_EQ(names(c, "SELECT name FROM sqlite_master"), std::vector<std::string>{"future"});
    }
  }
}

// A newer program's file whose last writes still sit in its write-ahead log: the refusal must not
// fold them into the file, as the closing of a last connection would.
TEST(Database, ARefusedFileWithAPendingLogKeepsBothAsTheyWere) {
  testing::TempDir dir;
  const fs::path path = dir / "corvane.sqlite";
  {
    auto c = value_of(Connection::open(path.string()));
    ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE future (x); INSERT INTO future VALUES (1);"));
    // This write sits in the log and not yet in the main file, so the opening has to take the log
    // into account to learn that the version is 9.
    ASSERT_TRUE(c.execute_batch("PRAGMA user_version = 9"));
    // Turns off the checkpoint that SQLite makes when the last connection closes, which would
    // otherwise move the log into the file and delete it. This leaves the pair of files that an
    // abrupt end of a program leaves.
    ASSERT_EQ(sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  }
  const std::string wal = path.string() + "-wal";
  // Guards the setup: with an empty log the comparisons below would prove nothing.
  ASSERT_GT(fs::file_size(wal), 0u);
  const std::string file_before = testing::read_file(path);
  const std::string wal_before = testing::read_file(wal);

  auto opened = Database::open(path);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("written by a newer version"), std::string::npos) << opened.error().message;
  // Comparing inside EXPECT_TRUE keeps a failure from printing the binary content of the files.
  EXPECT_TRUE(testing::read_file(path) == file_before) << "the file changed";
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_TRUE(testing::read_file(wal) == wal_before) << "the log changed";
}

TEST(Database, NameThatLooksLikeAUriIsAPlainFile) {
  testing::TempDir dir;
  // Remembers the working directory when constructed and returns to it when destroyed. It is
  // declared after dir and so destroyed before it, which takes the process out of the temporary
  // directory before dir goes away.
  struct WorkingDirectory {
    fs::path previous = fs::current_path();
    ~WorkingDirectory() { fs::current_path(previous); }
  } restore;
  // The name has to be relative for this test, because an absolute path would no longer begin with
  // "file:".
  fs::current_path(dir.path());
  // Read as an SQLite URI, this would name an in-memory database, with the # starting a fragment.
  // The row would then be gone at the second opening and no file of this full name would exist.
  const std::string name = "file:realhome?mode=memory#";
  {
    auto db = value_of(Database::open(name));
    ASSERT_TRUE(db->step([](Connection& c) { return c.execute("INSERT INTO app_settings VALUES ('k', '{}', 't')"); }));
  }
  auto reopened = Database::open(name);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_TRUE(fs::is_regular_file(dir / name));
  auto count = (*reopened)->step([](Connection& c) {
    return c.query_optional("SELECT COUNT(*) FROM app_settings", [](Row& r) { return r.i64(0); });
  });
  EXPECT_EQ(**count, 1);
}

TEST(Database, UncreatableDataDirectoryIsReported) {
  testing::TempDir dir;
  testing::write_file(dir / "plain-file", "x");
  // A regular file stands where a parent directory is needed, so creating "sub" fails with "Not a
  // directory" whatever rights the tests run with. Removing write permission instead would not
  // stop root.
  auto opened = Database::open(dir / "plain-file" / "sub" / "corvane.sqlite");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::database);
  EXPECT_EQ(opened.error().message,
            "Cannot create data directory " + (dir / "plain-file" / "sub").string() + ": Not a directory");
}

TEST(Database, UnreadableFileFailsAsDatabaseError) {
  testing::TempDir dir;
  // The content must be there and be wrong: SQLite treats an empty file as a new database, while
  // these bytes lack its header. It notices this when it first reads the file, not when it opens
  // the handle.
  testing::write_file(dir / "corvane.sqlite", std::string(4096, 'x'));
  testing::LogCapture capture;
  auto opened = Database::open(dir / "corvane.sqlite");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Local database error: file is not a database");
  EXPECT_EQ(capture.find("corvane_lib::error", "database error").size(), 1u);
}

TEST(Database, ForeignKeysAndProfileNamesBehaveAsTheSchemaSays) {
  testing::TempDir dir;
  auto db = value_of(Database::open(dir / "corvane.sqlite"));
  auto checked = db->step([&](Connection& c) -> Result<void> {
    // Server s1 uses profile p and s2 uses none. The sample and the error both belong to run r and
    // to s2, so the deletions below can be told apart by which rows remain.
    EXPECT_TRUE(c.execute_batch(R"sql(
      INSERT INTO dizoz_accounts (id, display_name, secret_ref, created_at, updated_at) VALUES ('a', 'A', 'acct:a', 't', 't');
      INSERT INTO servers (id, account_id, dizoz_server_id, name, first_synced_at, last_synced_at) VALUES ('s1', 'a', 1, 'one', 't', 't'), ('s2', 'a', 2, 'two', 't', 't');
      INSERT INTO connection_profiles (id, name, created_at, updated_at) VALUES ('p', 'Deploy', 't', 't');
      INSERT INTO server_ssh_config (server_id, mode, connection_profile_id, created_at, updated_at) VALUES ('s1', 'profile', 'p', 't', 't'), ('s2', 'manual', NULL, 't', 't');
      INSERT INTO health_runs (id, scope, started_at, requested, status) VALUES ('r', 'all', 't', 2, 'completed');
      INSERT INTO health_samples (id, run_id, server_id, sampled_at, successful, status, schema_version, duration_ms) VALUES ('h', 'r', 's2', 't', 1, 'healthy', 1, 5);
      INSERT INTO health_errors (id, run_id, sample_id, server_id, occurred_at, kind, detail) VALUES ('e', 'r', 'h', 's2', 't', 'k', 'd');
    )sql"));
    // "DEPLOY" differs from the stored "Deploy" in case alone, so the refusal shows that profile
    // names are unique regardless of case.
    auto duplicate = c.execute(
        "INSERT INTO connection_profiles (id, name, created_at, updated_at) VALUES ('q', 'DEPLOY', 't', 't')");
    EXPECT_FALSE(duplicate);
    // Deleting a profile removes the SSH configuration that uses it, here that of s1, while the
    // one of s2 with a NULL reference stays.
    EXPECT_TRUE(c.execute("DELETE FROM connection_profiles WHERE id = 'p'"));
    EXPECT_EQ(names(c, "SELECT server_id FROM server_ssh_config"), std::vector<std::string>{"s2"});
    // Deleting a run keeps its samples and errors and just clears their run_id, so the history
    // outlives the run.
    EXPECT_TRUE(c.execute("DELETE FROM health_runs"));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM health_samples WHERE run_id IS NULL"), 1);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM health_errors WHERE run_id IS NULL"), 1);
    // Deleting the account removes its servers and, through them, their configurations, samples
    // and errors. Counts cannot be negative, so a sum of 0 means that all four tables are empty.
    EXPECT_TRUE(c.execute("DELETE FROM dizoz_accounts"));
    EXPECT_EQ(scalar(c,
                     "SELECT (SELECT COUNT(*) FROM servers) + (SELECT COUNT(*) FROM server_ssh_config) + "
                     "(SELECT COUNT(*) FROM health_samples) + (SELECT COUNT(*) FROM health_errors)"),
              0);
    return {};
  });
  ASSERT_TRUE(checked);
}

TEST(Database, ThrowingStepPoisonsTheLock) {
  testing::TempDir dir;
  auto db = value_of(Database::open(dir / "corvane.sqlite"));
  // The exception reaches the caller unchanged, and the database stays marked as poisoned because
  // the step may have stopped halfway through its work.
  EXPECT_THROW((void)db->step([](Connection&) -> Result<int> { throw std::runtime_error("fault in a step"); }),
               std::runtime_error);
  EXPECT_TRUE(db->poisoned());
  // Shows that a poisoned database refuses before calling the function it is given, and not after.
  bool ran = false;
  auto after = db->step([&](Connection&) -> Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), (AppError{ErrorKind::internal, "Database lock poisoned"}));
  EXPECT_FALSE(ran);
  // Code built on the database gets the same error as a returned Result, not as an exception.
  EXPECT_EQ(repair_interrupted_work(*db).error(), database_lock_poisoned());
}

// Gives each test its own database holding two health runs and one sync run still marked running,
// beside a finished one of each kind that the repair must leave alone.
class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = value_of(Database::open(dir_ / "corvane.sqlite"));
    // The last reading of run1 is a failed one, and run2 has none. The reading of the finished run
    // is hours later than both, so it would show up if readings were not matched to their own run.
    ASSERT_TRUE(db_->step([](Connection& c) {
      return c.execute_batch(R"sql(
        INSERT INTO dizoz_accounts (id, display_name, secret_ref, created_at, updated_at) VALUES ('a', 'A', 'acct:a', 't', 't');
        INSERT INTO health_runs (id, scope, started_at, requested, completed, status) VALUES
          ('run1', 'all', '2024-01-01T00:00:00.000Z', 5, 2, 'running'),
          ('run2', 'server', '2024-01-01T00:00:00.000Z', 1, 0, 'running'),
          ('done', 'all', '2024-01-01T00:00:00.000Z', 3, 3, 'completed');
        INSERT INTO dizoz_sync_runs (id, account_id, started_at, finished_at, status) VALUES
          ('sync1', 'a', '2024-01-01T00:00:00.000Z', NULL, 'running'),
          ('sync2', 'a', '2024-01-01T00:00:00.000Z', '2024-01-01T00:01:00.000Z', 'success');
        INSERT INTO servers (id, account_id, dizoz_server_id, name, first_synced_at, last_synced_at)
          VALUES ('s', 'a', 1, 'web', 't', 't');
        INSERT INTO health_samples (id, run_id, server_id, sampled_at, successful, status, schema_version, duration_ms)
          VALUES ('x1', 'run1', 's', '2024-01-01T00:04:00.000Z', 1, 'healthy', 1, 5),
                 ('x2', 'run1', 's', '2024-01-01T00:05:00.000Z', 0, 'unknown', 1, 5),
                 ('x3', 'done', 's', '2024-01-01T09:00:00.000Z', 1, 'healthy', 1, 5);
      )sql");
    }));
  }

  // Declared before db_ and therefore destroyed after it, so the database is closed before its
  // directory goes away.
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(RepairTest, MarksUnfinishedRunsAndLogsOnce) {
  testing::LogCapture capture;
  ASSERT_TRUE(repair_interrupted_work(*db_));

  // A sync run has no readings from which to take an end time, so the test fixes just the format
  // of that time and not its value.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  auto checked = db_->step([&](Connection& c) -> Result<void> {
    // Puts each run into one string of id, status, finish time and completed count, with "-" for a
    // NULL finish time.
    auto runs =
        value_of(c.query_all("SELECT id, status, finished_at, completed FROM health_runs ORDER BY id", [](Row& r) {
          return r.text(0) + " " + r.text(1) + " " + r.opt_text(2).value_or("-") + " " + std::to_string(r.i64(3));
        }));
    // The ASSERT macros need a function returning void, and this one returns a Result. The early
    // return keeps the indexing below within range.
    if (runs.size() != 3u) {
      ADD_FAILURE() << "expected three runs";
      return {};
    }
    // The seed gave this finished run no finish time. It stays NULL, which shows that the repair
    // goes by the status and not by a missing time.
    EXPECT_EQ(runs[0], "done completed - 3");
    // Each ends at its last stored reading, or at its start when it stored none; counters stay.
    EXPECT_EQ(runs[1], "run1 interrupted 2024-01-01T00:05:00.000Z 2");
    EXPECT_EQ(runs[2], "run2 interrupted 2024-01-01T00:00:00.000Z 0");
    auto syncs = value_of(c.query_all("SELECT status, finished_at, error FROM dizoz_sync_runs ORDER BY id", [](Row& r) {
      return std::vector<std::optional<std::string>>{r.text(0), r.opt_text(1), r.opt_text(2)};
    }));
    EXPECT_EQ(syncs[0][0], "failed");
    EXPECT_TRUE(std::regex_match(*syncs[0][1], stamp)) << *syncs[0][1];
    EXPECT_EQ(syncs[0][2],
              "Interrupted: this sync did not finish, because the app closed or its result could not be stored.");
    EXPECT_EQ(syncs[1][0], "success");
    EXPECT_EQ(syncs[1][1], "2024-01-01T00:01:00.000Z");
    EXPECT_EQ(syncs[1][2], std::nullopt);
    return {};
  });
  ASSERT_TRUE(checked);

  const auto warnings = capture.find("corvane_lib", "marked interrupted runs from previous session");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, LogLevel::warn);
  // The warning counts the rows changed in each table: run1 and run2, then sync1.
  ASSERT_EQ(warnings[0].fields.size(), 2u);
  EXPECT_EQ(warnings[0].fields[0].name, "health_runs");
  EXPECT_EQ(warnings[0].fields[0].value, "2");
  EXPECT_EQ(warnings[0].fields[1].name, "sync_runs");
  EXPECT_EQ(warnings[0].fields[1].value, "1");

  // Nothing left to repair: no second warning.
  ASSERT_TRUE(repair_interrupted_work(*db_));
  EXPECT_EQ(capture.find("corvane_lib", "marked interrupted runs from previous session").size(), 1u);
}

// Counters written before the last stored readings, or not written at all, catch up with what is
// stored; counters above it (the servers and their readings removed since) stay.
TEST_F(RepairTest, CountsOfAnInterruptedRunAgreeWithWhatIsStored) {
  // For "behind", b1 to b3 count as succeeded whatever their health status, giving 3. The failures
  // are b4 and e5, giving 2; e4 describes b4 and must not be counted again. With the 1 skipped,
  // completed rises from 3 to 3 + 2 + 1 = 6. "ahead" has nothing stored and keeps its 16.
  ASSERT_TRUE(db_->step([](Connection& c) {
    return c.execute_batch(R"sql(
      INSERT INTO health_runs (id, scope, started_at, requested, completed, succeeded, failed, skipped, status) VALUES
        ('behind', 'all', '2024-01-02T00:00:00.000Z', 7, 3, 2, 0, 1, 'running'),
        ('ahead', 'company', '2024-01-02T00:00:00.000Z', 16, 16, 0, 16, 0, 'running');
      INSERT INTO health_samples (id, run_id, server_id, sampled_at, successful, status, schema_version, duration_ms)
        VALUES ('b1', 'behind', 's', '2024-01-02T00:00:01.000Z', 1, 'healthy', 1, 5),
               ('b2', 'behind', 's', '2024-01-02T00:00:02.000Z', 1, 'warning', 1, 5),
               ('b3', 'behind', 's', '2024-01-02T00:00:03.000Z', 1, 'critical', 1, 5),
               ('b4', 'behind', 's', '2024-01-02T00:00:04.000Z', 0, 'unreachable', 1, 5);
      INSERT INTO health_errors (id, run_id, sample_id, server_id, occurred_at, kind, detail)
        VALUES ('e4', 'behind', 'b4', 's', '2024-01-02T00:00:04.000Z', 'timed_out', 'x'),
               ('e5', 'behind', NULL, 's', '2024-01-02T00:00:05.000Z', 'storage_failed', 'y');
    )sql");
  }));
  ASSERT_TRUE(repair_interrupted_work(*db_));
  // Returns an optional string, so an unknown id compares unequal to the expected text. The
  // numbers are completed, succeeded, failed, cancelled and skipped, in that order.
  const auto counts = [&](const std::string& id) {
    return value_of(db_->step([&](Connection& c) {
      return c.query_optional(
          "SELECT status, completed, succeeded, failed, cancelled, skipped FROM health_runs WHERE id = ?1",
          [](Row& r) {
            return r.text(0) + " " + std::to_string(r.i64(1)) + " " + std::to_string(r.i64(2)) + " " +
                   std::to_string(r.i64(3)) + " " + std::to_string(r.i64(4)) + " " + std::to_string(r.i64(5));
          },
          id);
    }));
  };
  // Three readings, a failed attempt and a failure whose reading was refused, beside one skipped.
  EXPECT_EQ(counts("behind"), "interrupted 6 3 2 0 1");
  EXPECT_EQ(counts("ahead"), "interrupted 16 0 16 0 0");
  // The fixture set just completed = 2 here; one success and one failure are filled in from the
  // two stored readings.
  EXPECT_EQ(counts("run1"), "interrupted 2 1 1 0 0");
  // This run has a stored success too, yet its succeeded count stays 0, because finished runs are
  // not recounted.
  EXPECT_EQ(counts("done"), "completed 3 0 0 0 0");
}

}  // namespace
}  // namespace corvane
