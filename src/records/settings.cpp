/*
 * Reads, checks and writes the settings record. Reading runs through one template, read_record,
 * which turns an object key or an array position into an index and hands it to a field reader; the
 * nested thresholds pass through the same template. That index ties the key tables, the field
 * readers and the array form together, so their orders must agree. Reading applies no range rules:
 * validate_settings is a separate call on the finished record.
 */
#include "records/settings.h"

#include <array>

#include "records/terminal_catalogue.h"
#include "util/try.h"

namespace corvane {

namespace {

// A key's position is its index in read_settings_field and its place in the array form: "theme"
// sits at 5 and is read by case 5. Moving or inserting a key means changing the switch too, and
// shifts the meaning of array input.
constexpr std::array<std::string_view, 9> kSettingsKeys = {
    "thresholds", "concurrency",         "staleAfterHours",  "sshConnectTimeoutSecs", "sshCommandTimeoutSecs",
    "theme",      "onboardingCompleted", "autoCheckUpdates", "preferredTerminal",
};

// Same rule as above: the positions must match the pointer table in read_threshold_field, and
// index 7, swapCritical, is singled out there by number.
constexpr std::array<std::string_view, 11> kThresholdKeys = {
    "cpuWarning",   "cpuCritical",  "memoryWarning", "memoryCritical", "diskWarning",         "diskCritical",
    "swapAdvisory", "swapCritical", "inodeWarning",  "inodeCritical",  "loadPerCoreAdvisory",
};

template <std::size_t N>
std::optional<std::size_t> match_key(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

// An error in value returns before the assignment, so the field keeps what it held.
template <typename T>
std::expected<void, JsonError> assign(T& field, std::expected<T, JsonError> value) {
  field = CVN_TRY(std::move(value));
  return {};
}

std::expected<void, JsonError> read_threshold_field(Thresholds& t, std::size_t index, const Json& value) {
  const std::string_view key = kThresholdKeys[index];
  // swapCritical is the one optional threshold: null clears it, and it cannot share the table of
  // plain double pointers below.
  if (index == 7) {
    if (value.is_null()) {
      t.swap_critical.reset();
      return {};
    }
    t.swap_critical = CVN_TRY(json_as_f64(value, key));
    return {};
  }
  // The nullptr holds place 7, which has returned above, so that later fields keep their index: 8
  // is still inode_warning.
  std::array<double*, 11> fields = {&t.cpu_warning,   &t.cpu_critical,   &t.memory_warning,        &t.memory_critical,
                                    &t.disk_warning,  &t.disk_critical,  &t.swap_advisory,         nullptr,
                                    &t.inode_warning, &t.inode_critical, &t.load_per_core_advisory};
  return assign(*fields[index], json_as_f64(value, key));
}

// Declared ahead because read_settings_field calls it, while its definition needs read_record,
// which comes further down.
std::expected<Thresholds, JsonError> read_thresholds(const Json& value);

std::expected<void, JsonError> read_settings_field(AppSettings& s, std::size_t index, const Json& value) {
  const std::string_view key = kSettingsKeys[index];
  switch (index) {
    case 0: return assign(s.thresholds, read_thresholds(value));
    case 1: return assign(s.concurrency, json_as_u32(value, key));
    case 2: return assign(s.stale_after_hours, json_as_u32(value, key));
    case 3: return assign(s.ssh_connect_timeout_secs, json_as_u32(value, key));
    case 4: return assign(s.ssh_command_timeout_secs, json_as_u32(value, key));
    case 5: s.theme = StoredTheme(CVN_TRY(json_as_string(value, key))); return {};
    case 6: return assign(s.onboarding_completed, json_as_bool(value, key));
    case 7: return assign(s.auto_check_updates, json_as_bool(value, key));
    // Stands for index 8. No higher index gets here, since match_key stops at the table's end and
    // read_record limits the array length.
    default: return assign(s.preferred_terminal, json_as_string(value, key));
  }
}

// Object or array form, shared by the record and its thresholds.
template <typename Record, std::size_t N, typename ReadField>
std::expected<Record, JsonError> read_record(const Json& value, const std::array<std::string_view, N>& keys,
                                             std::string_view expected, ReadField read_field) {
  // Fields are filled into a local record, so one failing field returns its error and drops the
  // partly read record with it.
  Record record;
  if (value.is_object()) {
    for (const auto& [key, field_value] : value.items()) {
      const auto index = match_key(keys, key);
      if (!index) continue;
      CVN_TRY(read_field(record, *index, field_value));
    }
    return record;
  }
  if (value.is_array()) {
    // Must come before the loop, as the field readers do not check their index: a twelfth
    // threshold would read past the 11 entries of the key table, and a tenth setting would land in
    // preferred_terminal.
    if (value.size() > N) {
      return std::unexpected(JsonError{"invalid length " + std::to_string(value.size()) + ", expected " +
                                       std::string(expected) + " with at most " + std::to_string(N) + " elements"});
    }
    for (std::size_t i = 0; i < value.size(); ++i) CVN_TRY(read_field(record, i, value[i]));
    return record;
  }
  return std::unexpected(JsonError{"invalid type: expected " + std::string(expected)});
}

std::expected<Thresholds, JsonError> read_thresholds(const Json& value) {
  return read_record<Thresholds>(value, kThresholdKeys, "the thresholds record", read_threshold_field);
}

// Both bounds are included. NaN fails both comparisons, so it counts as outside any range.
bool within(double value, double low, double high) { return value >= low && value <= high; }

AppError range_error(std::string_view subject) {
  return AppError::validation(std::string(subject) + " must be between 1 and 100%.");
}

}  // namespace

std::optional<std::size_t> match_app_settings_field(std::string_view key) { return match_key(kSettingsKeys, key); }
std::optional<std::size_t> match_thresholds_field(std::string_view key) { return match_key(kThresholdKeys, key); }

std::expected<AppSettings, JsonError> read_app_settings(const Json& value) {
  return read_record<AppSettings>(value, kSettingsKeys, "the settings record", read_settings_field);
}

// Stops at the first broken rule, so the order of the checks decides which message is returned.
Result<void> validate_settings(const AppSettings& s) {
  const Thresholds& t = s.thresholds;
  struct Pair {
    std::string_view label;
    double warning;
    double critical;
  };
  const std::array<Pair, 4> pairs = {{
      {"CPU", t.cpu_warning, t.cpu_critical},
      {"Memory", t.memory_warning, t.memory_critical},
      {"Disk", t.disk_warning, t.disk_critical},
      {"Inode", t.inode_warning, t.inode_critical},
  }};
  // Both ranges are checked before the order of the two. A CPU pair of 0 and 120 is reported for
  // its warning alone.
  for (const Pair& pair : pairs) {
    const std::string label(pair.label);
    if (!within(pair.warning, 1, 100)) return fail(range_error(label + " warning"));
    if (!within(pair.critical, 1, 100)) return fail(range_error(label + " critical"));
    // Equal values are refused too: 80 and 95 pass, 90 and 90 do not.
    if (!(pair.warning < pair.critical)) {
      return fail(AppError::validation(label + " warning threshold must be lower than the critical threshold."));
    }
  }
  if (!within(t.swap_advisory, 1, 100)) return fail(range_error("Swap advisory"));
  // An absent critical value is valid and skips the check.
  if (t.swap_critical && !within(*t.swap_critical, 1, 100)) return fail(range_error("Swap critical"));
  if (!within(t.load_per_core_advisory, 0.1, 100)) {
    return fail(AppError::validation("Load per core advisory must be between 0.1 and 100."));
  }
  if (s.concurrency < 1 || s.concurrency > 10)
    return fail(AppError::validation("Concurrency must be between 1 and 10."));
  // 8760 is 365 days of 24 hours, the year named in the message.
  if (s.stale_after_hours < 1 || s.stale_after_hours > 8760) {
    return fail(AppError::validation("Staleness must be between 1 hour and 1 year."));
  }
  if (s.ssh_connect_timeout_secs < 3 || s.ssh_connect_timeout_secs > 30) {
    return fail(AppError::validation("SSH connect timeout must be 3-30 seconds."));
  }
  if (s.ssh_command_timeout_secs < 5 || s.ssh_command_timeout_secs > 60) {
    return fail(AppError::validation("SSH command timeout must be 5-60 seconds."));
  }
  if (!find_terminal_app(s.preferred_terminal)) return fail(AppError::validation("Unknown terminal app."));
  if (!s.theme.known()) {
    return fail(AppError::validation("Theme must be system, light or dark."));
  }
  return {};
}

// The keys are spelled out here rather than taken from the tables, so they must match them
// exactly: a key that differs would be ignored when the text is read back, leaving that field at
// its default.
void write_app_settings(JsonWriter& w, const AppSettings& s) {
  const Thresholds& t = s.thresholds;
  w.begin_object();
  w.key("thresholds");
  w.begin_object();
  write_f64_field(w, "cpuWarning", t.cpu_warning);
  write_f64_field(w, "cpuCritical", t.cpu_critical);
  write_f64_field(w, "memoryWarning", t.memory_warning);
  write_f64_field(w, "memoryCritical", t.memory_critical);
  write_f64_field(w, "diskWarning", t.disk_warning);
  write_f64_field(w, "diskCritical", t.disk_critical);
  write_f64_field(w, "swapAdvisory", t.swap_advisory);
  write_opt_f64_field(w, "swapCritical", t.swap_critical);
  write_f64_field(w, "inodeWarning", t.inode_warning);
  write_f64_field(w, "inodeCritical", t.inode_critical);
  write_f64_field(w, "loadPerCoreAdvisory", t.load_per_core_advisory);
  w.end_object();
  write_u64_field(w, "concurrency", s.concurrency);
  write_u64_field(w, "staleAfterHours", s.stale_after_hours);
  write_u64_field(w, "sshConnectTimeoutSecs", s.ssh_connect_timeout_secs);
  write_u64_field(w, "sshCommandTimeoutSecs", s.ssh_command_timeout_secs);
  write_string_field(w, "theme", s.theme.word());
  write_bool_field(w, "onboardingCompleted", s.onboarding_completed);
  write_bool_field(w, "autoCheckUpdates", s.auto_check_updates);
  write_string_field(w, "preferredTerminal", s.preferred_terminal);
  w.end_object();
}

std::string app_settings_to_json(const AppSettings& settings) {
  JsonWriter w;
  write_app_settings(w, settings);
  return w.take();
}

}  // namespace corvane
