// persistence/: SQLite connection, migrations, the Database; repositories/ per table. Start here.
#pragma once

// The program's one SQLite connection behind one mutex. Every database step takes the lock once,
// runs all its statements and releases it; the lock is never held while waiting for a process,
// the network or another thread.
//
//   auto db = Database::open(data_dir / "corvane.sqlite");          // Result<shared_ptr<Database>>
//
//   Result<std::optional<std::string>> name = (*db)->step([&](Connection& c) {
//     return c.query_optional("SELECT name FROM servers WHERE id = ?1",
//                             [](Row& row) { return row.text(0); }, server_id);
//   });
//
//   Result<void> saved = (*db)->step([&](Connection& c) {
//     return c.transaction([&](Connection& tx) -> Result<void> {
//       CVN_TRY(tx.execute("DELETE FROM ssh_profiles"));
//       for (const auto& alias : aliases) {
//         CVN_TRY(tx.execute("INSERT INTO ssh_profiles (id, alias, discovered_at) VALUES (?1, ?2, ?3)",
//                            new_uuid_string(), alias, now_rfc3339()));
//       }
//       return {};
//     });
//   });
//
// A step returns whatever its function returns (a Result<T>). A step that throws marks the lock
// poisoned and lets the exception go on; every later step then fails with database_lock_poisoned()
// without touching the database.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "persistence/connection.h"

namespace corvane {

class Database {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Creates missing parent folders (mode 0700) and the file with its write-ahead companions
  // readable by the owner only, opens and configures the connection (foreign keys, busy timeout
  // 5000 ms, WAL, synchronous NORMAL), applies the migrations and fits the page cache to the
  // fleet. An existing file loses every mode bit beyond 0600 and gains none. A refused file is
  // left as it was, its pending write-ahead log included.
  static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path);

  Database(PrivateTag, Connection connection) : connection_(std::move(connection)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  template <typename Step>
  auto step(Step&& work) -> std::invoke_result_t<Step&, Connection&> {
    using R = std::invoke_result_t<Step&, Connection&>;
    static_assert(detail::is_result_v<R>, "a database step returns Result<T>");
    std::lock_guard lock(mutex_);
    if (poisoned_) return R(std::unexpect, database_lock_poisoned());
    if (closing_) return R(std::unexpect, program_closing());
    try {
      return std::invoke(work, connection_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const;
  // The program is ending: a step under way finishes, every later one fails with
  // program_closing() without touching the database, so nothing is written in the last moments.
  void close_for_exit();

 private:
  static AppError program_closing();

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  bool closing_ = false;
  Connection connection_;
};

// Start-up repair: health runs left "running" become "interrupted" and sync runs without an end
// become "failed"; logs a WARN when it changed rows. Each statement commits by itself.
Result<void> repair_interrupted_work(Database& db);

}  // namespace corvane
