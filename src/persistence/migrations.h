#pragma once

#include <span>
#include <string_view>

#include "persistence/connection.h"

namespace corvane {

// The forward migration scripts, oldest first; the database's user_version counts those applied.
std::span<const std::string_view> schema_migrations();

// The stored user_version when this program can work with it; an unreadable, negative or newer
// version fails as a migration failure. Only reads, so it may run before anything is written.
Result<std::int32_t> check_schema_version(Connection& connection);

// Brings the schema up to date: every missing migration and the new user_version in one
// transaction. A version newer than this program knows fails before anything is changed.
// Failures are kind database, "Database migration failed: {}", and are not logged.
Result<void> apply_migrations(Connection& connection);

}  // namespace corvane
