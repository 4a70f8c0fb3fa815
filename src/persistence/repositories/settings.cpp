/*
 * Keeps the application settings as one JSON document in a single row of app_settings. A read
 * passes through query, strict parse, typed read and rule check, and a failure after the query
 * ends in the defaults instead of an error. A write applies the same rule check first.
 */
#include "persistence/repositories/settings.h"

#include "core/logging.h"
#include "util/time.h"

namespace corvane {

namespace {
constexpr std::string_view kSettingsKey = "app_settings";
}  // namespace

Result<LoadedSettings> fetch_settings(Connection& connection) {
  auto stored = CVN_TRY(connection.query_optional(
      "SELECT value_json FROM app_settings WHERE key = ?1", [](Row& row) { return row.text(0); }, kSettingsKey));
  // No row is not corruption: the default-built result keeps recovered_from_corruption false and
  // nothing is logged.
  if (!stored) return LoadedSettings{};

  std::optional<AppSettings> settings;
  if (auto document = parse_json_strict(*stored)) {
    // A document that fails the parse, the read or the rules leaves settings empty, so all three
    // share the branch below.
    if (auto read = read_app_settings(*document); read && validate_settings(*read)) settings = std::move(*read);
  }
  if (!settings) {
    log_event(LogLevel::warn, "corvane_lib::persistence::repositories::settings",
              "stored settings were invalid or corrupted; using defaults");
    return LoadedSettings{.settings = AppSettings{}, .recovered_from_corruption = true};
  }
  return LoadedSettings{.settings = std::move(*settings), .recovered_from_corruption = false};
}

Result<LoadedSettings> fetch_settings(Database& db) {
  return db.step([](Connection& c) { return fetch_settings(c); });
}

Result<void> store_settings(Database& db, const AppSettings& settings) {
  return db.step([&](Connection& c) -> Result<void> {
    // Comes before the write, so rejected settings return their error with the stored row
    // untouched.
    CVN_TRY(validate_settings(settings));
    const std::string json = app_settings_to_json(settings);
    CVN_TRY(
        c.execute("INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at",
                  kSettingsKey, json, now_rfc3339()));
    return {};
  });
}

}  // namespace corvane
