#pragma once

#include <span>
#include <string_view>

#include "persistence/connection.h"

namespace corvane {

// The forward migration scripts, oldest first; the database's user_version counts those applied.
std::span<const std::string_view> schema_migrations();

// Brings the schema up to date: every missing migration and the new user_version in one
// transaction. A version newer than this program knows fails before anything is changed.
// Failures are kind database, "Database migration failed: {}", and are not logged.
Result<void> apply_migrations(Connection& connection);

}  // namespace corvane
