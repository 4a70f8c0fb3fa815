// core/: what every layer uses: errors and Result, logging, process entry, Shell; start here.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "util/try.h"

namespace corvane {

// The order is the kind's index; the words are what the interface sees.
enum class ErrorKind {
  validation,
  not_found,
  conflict,
  secret_store,
  dizoz_auth,
  dizoz_rate_limited,
  dizoz_api,
  network,
  ssh,
  database,
  cancelled,
  internal,
};

std::string_view error_kind_word(ErrorKind kind);

struct AppError {
  ErrorKind kind = ErrorKind::internal;
  std::string message;

  static AppError validation(std::string message) { return {ErrorKind::validation, std::move(message)}; }
  static AppError not_found(std::string message) { return {ErrorKind::not_found, std::move(message)}; }
  static AppError conflict(std::string message) { return {ErrorKind::conflict, std::move(message)}; }
  static AppError secret_store(std::string message) { return {ErrorKind::secret_store, std::move(message)}; }
  static AppError network(std::string message) { return {ErrorKind::network, std::move(message)}; }
  static AppError ssh(std::string message) { return {ErrorKind::ssh, std::move(message)}; }
  static AppError cancelled(std::string message) { return {ErrorKind::cancelled, std::move(message)}; }
  static AppError internal(std::string message) { return {ErrorKind::internal, std::move(message)}; }

  bool operator==(const AppError&) const = default;
};

// A value, or the error that kept it from being made. Dropping one unread drops its error.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, AppError> {
 public:
  using std::expected<T, AppError>::expected;
};

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

// Display text: the message alone, whatever the kind.
const std::string& fmt_app_error(const AppError& error);
std::string app_error_to_string(AppError error);

// Kind database, "Local database error: {}"; logs ERROR on corvane_lib::error.
AppError app_error_from_sqlite(std::string_view sqlite_error_text);
// Kind internal, "Data serialization error: {}"; logs nothing.
AppError app_error_from_json(std::string_view json_error_text);
// Kind internal, "Background task failed: {}".
AppError app_error_from_task(std::string_view task_error_text);

AppError database_lock_poisoned();
AppError server_not_found();
AppError health_run_not_found();
AppError company_account_not_found();
AppError connection_profile_not_found();

}  // namespace corvane
