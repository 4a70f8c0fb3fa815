/*
 * Turns error texts from SQLite, JSON and background tasks into AppError values, and gives each
 * ErrorKind its word from one table. Only the SQLite conversion logs as well, so converting one
 * failure twice logs it twice.
 */
#include "core/error.h"

#include "core/logging.h"
#include "util/word_table.h"

namespace corvane {

namespace {
// Position is the only link between word and kind: "conflict" at index 2 belongs to the third
// enumerator. A new kind needs its word at the same place in this list.
constexpr auto kKindWords =
    word_table<ErrorKind>("validation", "not_found", "conflict", "secret_store", "dizoz_auth", "dizoz_rate_limited",
                          "dizoz_api", "network", "ssh", "database", "cancelled", "internal");
// Ties the end of the table to the last enumerator, so internal has to stay last.
static_assert(kKindWords.ends_with(ErrorKind::internal));
}  // namespace

std::string_view error_kind_word(ErrorKind kind) { return kKindWords.word(kind); }

// The reference points into `error` and is valid only as long as that object.
const std::string& fmt_app_error(const AppError& error) { return error.message; }

std::string app_error_to_string(AppError error) { return std::move(error.message); }

AppError app_error_from_sqlite(std::string_view sqlite_error_text) {
  log_event(LogLevel::error, "corvane_lib::error", "database error", {LogField::display("error", sqlite_error_text)});
  return {ErrorKind::database, "Local database error: " + std::string(sqlite_error_text)};
}

AppError app_error_from_json(std::string_view json_error_text) {
  return {ErrorKind::internal, "Data serialization error: " + std::string(json_error_text)};
}

AppError app_error_from_task(std::string_view task_error_text) {
  return {ErrorKind::internal, "Background task failed: " + std::string(task_error_text)};
}

AppError database_lock_poisoned() { return {ErrorKind::internal, "Database lock poisoned"}; }
AppError server_not_found() { return AppError::not_found("Server not found."); }
AppError health_run_not_found() { return AppError::not_found("Health run not found."); }
AppError company_account_not_found() { return AppError::not_found("Company account not found."); }
AppError connection_profile_not_found() { return AppError::not_found("Connection profile not found."); }

}  // namespace corvane
