// records/: plain records that areas share, with their JSON forms; start here and health_report.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/word_table.h"

namespace corvane {

// Percentages, except the load per logical core. Field order is the JSON key order.
struct Thresholds {
  double cpu_warning = 80.0;
  double cpu_critical = 95.0;
  double memory_warning = 85.0;
  double memory_critical = 95.0;
  double disk_warning = 80.0;
  double disk_critical = 90.0;
  double swap_advisory = 50.0;
  std::optional<double> swap_critical;  // none: swap is only ever advisory
  double inode_warning = 85.0;
  double inode_critical = 95.0;
  double load_per_core_advisory = 1.5;

  bool operator==(const Thresholds&) const = default;
};

// The window's colours: the desktop's choice, or light or dark whatever it chooses.
enum class Theme { system, light, dark };
inline constexpr auto kThemeWords = word_table<Theme>("system", "light", "dark");
static_assert(kThemeWords.ends_with(Theme::dark));
// As stored or sent: another word is kept as it is, and validation refuses it.
using StoredTheme = StoredWord<Theme, kThemeWords>;

// The user's settings with their defaults. Field order is the JSON key order.
struct AppSettings {
  Thresholds thresholds;
  std::uint32_t concurrency = 4;
  std::uint32_t stale_after_hours = 24;
  std::uint32_t ssh_connect_timeout_secs = 10;
  std::uint32_t ssh_command_timeout_secs = 15;
  StoredTheme theme = Theme::system;
  bool onboarding_completed = false;
  bool auto_check_updates = true;
  std::string preferred_terminal = "terminal";

  bool operator==(const AppSettings&) const = default;
};

// Index of the AppSettings field a JSON key names (thresholds 0 ... preferredTerminal 8), none for
// any other key. Exact and case-sensitive.
std::optional<std::size_t> match_app_settings_field(std::string_view key);
// The same for Thresholds (cpuWarning 0 ... loadPerCoreAdvisory 10).
std::optional<std::size_t> match_thresholds_field(std::string_view key);

// Reads a settings record from an object (keys matched exactly, unknown keys ignored) or an array
// (fields by position, shorter arrays leave defaults); missing fields keep their defaults.
std::expected<AppSettings, JsonError> read_app_settings(const Json& value);

// The first broken rule as kind validation.
Result<void> validate_settings(const AppSettings& settings);

void write_app_settings(JsonWriter& w, const AppSettings& settings);
std::string app_settings_to_json(const AppSettings& settings);

}  // namespace corvane
