#pragma once

#include "persistence/db.h"
#include "records/settings.h"

namespace corvane {

struct LoadedSettings {
  AppSettings settings;
  // A stored document existed but could not be read or broke a rule; the defaults are in use.
  bool recovered_from_corruption = false;

  bool operator==(const LoadedSettings&) const = default;
};

// The stored settings, or the defaults when none are stored or the stored ones are unreadable or
// invalid (flagged and logged as a warning; the row is left as it is). Fails only when the query
// does. The caller holds the Database lock.
Result<LoadedSettings> fetch_settings(Connection& connection);

// The same as one database step.
Result<LoadedSettings> fetch_settings(Database& db);

// Validates, then replaces the stored settings in one statement; one database step.
Result<void> store_settings(Database& db, const AppSettings& settings);

}  // namespace corvane
