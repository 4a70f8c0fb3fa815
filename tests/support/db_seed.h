#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "persistence/db.h"

namespace corvane::testing {

// Opens a fresh database in `dir`; throws when that fails.
std::shared_ptr<Database> open_test_database(const std::filesystem::path& dir);

// Throws with the error message when `result` failed; for set-up code in tests.
template <typename T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Plain rows with the few columns a test cares about; every other column takes a fixed value.
void seed_account(Connection& c, const std::string& id, const std::string& display_name,
                  std::optional<std::string> color = std::nullopt);
void seed_server(Connection& c, const std::string& id, const std::string& account_id, const std::string& name,
                 std::int64_t dizoz_server_id, const std::string& dizoz_state = "active",
                 std::optional<std::string> ip_address = "203.0.113.10");
void seed_ssh_config(Connection& c, const std::string& server_id, const std::string& mode = "manual");
// A successful sample (figures filled) or a failed attempt (figures NULL, status unreachable).
void seed_sample(Connection& c, const std::string& id, const std::string& server_id, const std::string& sampled_at,
                 bool successful, const std::string& summary = "");
void seed_error(Connection& c, const std::string& id, const std::string& server_id,
                std::optional<std::string> sample_id, const std::string& occurred_at, const std::string& kind,
                const std::string& detail);

}  // namespace corvane::testing
