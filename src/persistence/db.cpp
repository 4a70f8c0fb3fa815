#include "persistence/db.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/logging.h"
#include "persistence/migrations.h"
#include "util/time.h"

namespace corvane {

namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// mkdir -p where every folder this creates is private to the owner; folders that exist are left
// as they are.
Result<void> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kPrivateDirMode) == 0 || errno == EEXIST) continue;
    const int error = errno;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(AppError{ErrorKind::database,
                         "Cannot create data directory " + dir.string() + ": " + std::strerror(error)});
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(AppError{ErrorKind::database,
                         "Cannot create data directory " + dir.string() + ": " + std::strerror(ENOTDIR)});
  }
  return {};
}

// The database file exists, owner-only, before SQLite opens it: SQLite gives the write-ahead
// companions it creates the main file's mode, so no file of the database is ever readable by
// others. Companions left by an earlier run are narrowed too. Failures here are left for
// SQLite's open to report.
void prepare_private_files(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd >= 0) {
    (void)::fchmod(fd, kPrivateFileMode);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = path.string() + suffix;
    (void)::chmod(companion.c_str(), kPrivateFileMode);
  }
}

Result<void> configure(Connection& connection) {
  for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA busy_timeout = 5000"}) {
    if (auto done = connection.execute_batch(pragma); !done) return done;
  }
  // The mode now in force comes back as a row; it is read but not checked.
  CVN_TRY(connection.query_optional("PRAGMA journal_mode=WAL", [](Row& row) { return row.opt_text(0); }));
  return connection.execute_batch("PRAGMA synchronous = NORMAL");
}

}  // namespace

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto created = create_private_directories(path.parent_path()); !created) return fail(created.error());
  }
  prepare_private_files(path);

  auto connection = Connection::open(path.string());
  if (!connection) return fail(std::move(connection.error()));
  // A file from a newer program is refused before the journal mode or anything else writes to it.
  // The first read of the file tells an unreadable one apart as a plain database error.
  auto readable = connection->query_optional("PRAGMA user_version", [](Row& row) { return row.i64(0); });
  if (!readable) return fail(std::move(readable.error()));
  if (auto version = check_schema_version(*connection); !version) return fail(std::move(version.error()));
  if (auto configured = configure(*connection); !configured) return fail(std::move(configured.error()));
  if (auto migrated = apply_migrations(*connection); !migrated) return fail(std::move(migrated.error()));
  (void)::chmod(path.c_str(), kPrivateFileMode);

  return std::make_shared<Database>(PrivateTag{}, std::move(*connection));
}

bool Database::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

Result<void> repair_interrupted_work(Database& db) {
  return db.step([](Connection& c) -> Result<void> {
    const auto health_runs = CVN_TRY(execute_with_text_param(
        c, "UPDATE health_runs SET status = 'interrupted', finished_at = ?1 WHERE status = 'running'",
        now_rfc3339()));
    const auto sync_runs = CVN_TRY(execute_with_text_param(
        c,
        "UPDATE dizoz_sync_runs SET status = 'failed', finished_at = ?1, "
        "error = 'Interrupted: the app closed before this sync finished.' WHERE finished_at IS NULL",
        now_rfc3339()));
    if (health_runs + sync_runs > 0) {
      log_event(LogLevel::warn, "corvane_lib", "marked interrupted runs from previous session",
                {LogField::number("health_runs", health_runs), LogField::number("sync_runs", sync_runs)});
    }
    return {};
  });
}

}  // namespace corvane
