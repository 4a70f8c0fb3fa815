#include "persistence/db.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/logging.h"
#include "persistence/migrations.h"
#include "persistence/page_cache.h"
#include "util/private_dir.h"
#include "util/time.h"

namespace corvane {

namespace {

constexpr mode_t kPrivateFileMode = 0600;

// The data folder and its parents, private to the owner.
Result<void> create_data_directories(const std::filesystem::path& dir) {
  auto created = create_private_directories(dir);
  if (created) return {};
  // A data folder path that names a file is "not a directory" here, whatever mkdir said.
  const int error = created.error() == EEXIST ? ENOTDIR : created.error();
  return fail(
      AppError{ErrorKind::database, "Cannot create data directory " + dir.string() + ": " + std::strerror(error)});
}

// A new database file is made owner-only before SQLite opens it: SQLite gives the write-ahead
// companions it creates the main file's mode, so no file of the database is ever readable by
// others. An existing file is left as it is until it is known to be this program's. Failures
// here are left for SQLite's open to report.
void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd >= 0) {
    // open() made it no wider than owner-only: this only gives back bits a umask took.
    (void)::fchmod(fd, kPrivateFileMode);
    ::close(fd);
  }
}

std::vector<std::string> database_files(const std::filesystem::path& path) {
  std::vector<std::string> files{path.string()};
  for (const char* suffix : {"-wal", "-shm", "-journal"}) files.push_back(path.string() + suffix);
  return files;
}

// The file and companions left by an earlier run are made owner-only before anything is written
// to them. Bits are only ever taken away: a file the owner made read-only stays so, and a start
// refused later leaves it as it was.
void narrow_private_files(const std::filesystem::path& path) {
  for (const std::string& file : database_files(path)) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 07777 & ~kPrivateFileMode) == 0) continue;
    if (::chmod(file.c_str(), st.st_mode & kPrivateFileMode) != 0) {
      // No reason to refuse the start, but one for the log: the file stays open to others.
      const int error = errno;
      log_event(LogLevel::warn, "corvane_lib", "cannot make a database file owner-only",
                {LogField::debug("path", file), LogField::display("error", std::strerror(error))});
    }
  }
}

// The last connection's close normally checkpoints the write-ahead log into the file: a start
// that refuses the database must not change it that way.
void checkpoint_on_close(Connection& connection, bool on) {
  // SQLite refuses only an option it does not know, and this one it does.
  (void)sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

Result<void> configure(Connection& connection) {
  for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA busy_timeout = 5000"}) {
    CVN_TRY(connection.execute_batch(pragma));
  }
  // The mode now in force comes back as a row; it is read but not checked.
  CVN_TRY(connection.query_optional("PRAGMA journal_mode=WAL", [](Row& row) { return row.opt_text(0); }));
  return connection.execute_batch("PRAGMA synchronous = NORMAL");
}

}  // namespace

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    CVN_TRY(create_data_directories(path.parent_path()));
  }
  create_private_file(path);

  // Only a log left by an earlier run holds writes the closing of a refused start could fold in;
  // without one, the close removes the empty log this open made.
  const bool pending_log = std::filesystem::exists(path.string() + "-wal");
  auto connection = CVN_TRY(Connection::open(path.string()));
  checkpoint_on_close(connection, !pending_log);
  // A file from a newer program is refused before its mode, its journal mode or anything else
  // changes. The first read of the file tells an unreadable one apart as a plain database error.
  CVN_TRY(connection.query_optional("PRAGMA user_version", [](Row& row) { return row.i64(0); }));
  CVN_TRY(check_schema_version(connection));
  narrow_private_files(path);
  CVN_TRY(configure(connection));
  CVN_TRY(apply_migrations(connection));
  CVN_TRY(fit_page_cache(connection));
  checkpoint_on_close(connection, true);

  return std::make_shared<Database>(PrivateTag{}, std::move(connection));
}

bool Database::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

void Database::close_for_exit() {
  std::lock_guard lock(mutex_);
  closing_ = true;
}

AppError Database::program_closing() { return AppError::cancelled("Corvane is closing."); }

// The counters of a run that ended unseen may lag behind its stored attempts (their writes failed,
// or came after the last one that worked): they are made to agree with what is stored, never
// lowered. A failure without a sample is one whose reading was refused; those are counted in one
// pass over the errors, however many runs need it, and only when one does.
constexpr std::string_view kCatchUpRunCounts =
    "WITH refused AS MATERIALIZED "
    "(SELECT run_id, COUNT(*) AS n FROM health_errors WHERE sample_id IS NULL GROUP BY run_id) "
    "UPDATE health_runs SET "
    "succeeded = MAX(succeeded, "
    "(SELECT COUNT(*) FROM health_samples s WHERE s.run_id = health_runs.id AND s.successful = 1)), "
    "failed = MAX(failed, "
    "(SELECT COUNT(*) FROM health_samples s WHERE s.run_id = health_runs.id AND s.successful = 0) + "
    "COALESCE((SELECT r.n FROM refused r WHERE r.run_id = health_runs.id), 0)) "
    "WHERE status = 'running'";

Result<void> repair_interrupted_work(Database& db) {
  return db.step([](Connection& c) -> Result<void> {
    CVN_TRY(c.execute(kCatchUpRunCounts));
    // A run ends at the last moment it is known to have worked: its latest stored reading, or
    // its start. The gap until this start is no part of it.
    const auto health_runs = CVN_TRY(
        c.execute("UPDATE health_runs SET status = 'interrupted', "
                  "completed = MAX(completed, skipped + succeeded + failed + cancelled), "
                  "finished_at = MAX(started_at, COALESCE("
                  "(SELECT MAX(s.sampled_at) FROM health_samples s WHERE s.run_id = health_runs.id), started_at)) "
                  "WHERE status = 'running'"));
    // The row cannot tell whether the app closed or the sync's own end could not be written.
    const auto sync_runs = CVN_TRY(execute_with_text_param(
        c,
        "UPDATE dizoz_sync_runs SET status = 'failed', finished_at = ?1, "
        "error = 'Interrupted: this sync did not finish, because the app closed or its result could not be stored.' "
        "WHERE finished_at IS NULL",
        now_rfc3339()));
    if (health_runs + sync_runs > 0) {
      log_event(LogLevel::warn, "corvane_lib", "marked interrupted runs from previous session",
                {LogField::number("health_runs", health_runs), LogField::number("sync_runs", sync_runs)});
    }
    return {};
  });
}

}  // namespace corvane
