/*
 * Turns the text of the kernel's load, CPU, memory and mount tables into numbers and records.
 * Input is walked as views, line by line or token by token, and strings are made for the mount
 * records that are kept. Text that lacks what a parser needs gives an empty optional or, for
 * mounts, a skipped line, and the caller decides what to report. Mount points are kept both
 * decoded and as written, so that they can be matched against other raw text.
 */
#include "health/collector/proc_parsers.h"

#include <algorithm>
#include <map>

#include "health/collector/collector_text.h"
#include "util/utf8.h"

namespace corvane {

std::optional<std::array<double, 3>> parse_three_numbers(std::string_view text) {
  std::array<double, 3> numbers{};
  std::size_t at = 0;
  for (auto& number : numbers) {
    const auto value = parse_float(next_token(text, at));
    if (!value) return std::nullopt;
    number = *value;
  }
  return numbers;
}

std::optional<CpuTotals> parse_cpu_counters(std::string_view values) {
  std::array<std::uint64_t, 8> read{};
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < read.size()) {
    const auto value = parse_unsigned(next_token(values, at));
    if (!value) break;
    read[count++] = *value;
  }
  // Counters after the fourth stay 0 when absent: "10 0 5 100" gives idle 100 and steal 0. Columns
  // past the eighth are not read, since Linux already counts guest time in user and nice.
  if (count < 4) return std::nullopt;
  return CpuTotals{read[0], read[1], read[2], read[3], read[4], read[5], read[6], read[7]};
}

std::optional<CpuTotals> parse_cpu_totals(std::string_view text) {
  for (std::string_view line; next_line(text, line);) {
    // The trailing space keeps out per-core lines such as "cpu0". The first match decides, even if
    // its counters turn out unreadable.
    if (line.starts_with("cpu ")) return parse_cpu_counters(line.substr(4));
  }
  return std::nullopt;
}

std::optional<MemoryMetrics> parse_meminfo(std::string_view text) {
  // Only these are read; of a key written twice the last readable line counts.
  static constexpr std::array<std::string_view, 7> kKeys = {"MemTotal", "MemAvailable", "MemFree", "Buffers",
                                                            "Cached",   "SwapTotal",    "SwapFree"};
  std::array<std::optional<std::uint64_t>, kKeys.size()> values;
  for (std::string_view line; next_line(text, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto slot = std::find(kKeys.begin(), kKeys.end(), trim_white_space(line.substr(0, colon)));
    if (slot == kKeys.end()) continue;
    const std::string_view rest = line.substr(colon + 1);
    std::size_t at = 0;
    auto value = parse_unsigned(next_token(rest, at));
    if (!value) continue;
    if (const auto unit = next_token(rest, at); !unit.empty()) {
      // An unknown unit drops the line and leaves an earlier value of the key in place; a number
      // without a unit is taken as bytes.
      if (unit != "kB" && unit != "KB") continue;
      value = saturating_mul(*value, 1024);
    }
    values[static_cast<std::size_t>(slot - kKeys.begin())] = value;
  }
  const auto get = [&](std::string_view key) -> std::optional<std::uint64_t> {
    // The key must be one of kKeys, as an unknown one would index past the end of `values`.
    return values[static_cast<std::size_t>(std::find(kKeys.begin(), kKeys.end(), key) - kKeys.begin())];
  };

  const auto total = get("MemTotal");
  if (!total || *total == 0) return std::nullopt;
  MemoryMetrics memory;
  memory.total = *total;
  if (const auto available = get("MemAvailable")) {
    memory.available = *available;
    memory.uses_mem_available = true;
  } else {
    memory.available = saturating_add(saturating_add(get("MemFree").value_or(0), get("Buffers").value_or(0)),
                                      get("Cached").value_or(0));
    memory.uses_mem_available = false;
  }
  // Capped so that the subtraction below cannot wrap. With a total of 1000 and 250 available, used
  // is 750 and percent_used is 75.
  memory.available = std::min(memory.available, memory.total);
  memory.used = memory.total - memory.available;
  memory.percent_used =
      round_two_decimals(static_cast<double>(memory.used) * 100.0 / static_cast<double>(memory.total));
  memory.free = get("MemFree");
  memory.swap_total = get("SwapTotal").value_or(0);
  const std::uint64_t swap_free = std::min(get("SwapFree").value_or(0), memory.swap_total);
  memory.swap_used = memory.swap_total - swap_free;
  if (memory.swap_total > 0) {
    memory.swap_percent =
        round_two_decimals(static_cast<double>(memory.swap_used) * 100.0 / static_cast<double>(memory.swap_total));
  }
  return memory;
}

std::vector<MountEntry> parse_mounts(std::string_view text) {
  std::vector<MountEntry> entries;
  for (std::string_view line; next_line(text, line);) {
    std::size_t at = 0;
    const std::string_view device = next_token(line, at);
    const std::string_view mount_point = next_token(line, at);
    const std::string_view fs_type = next_token(line, at);
    if (fs_type.empty()) continue;
    MountEntry entry;
    entry.device = unescape_mount_field(device);
    entry.raw_mount_point = std::string(mount_point);
    entry.mount_point = unescape_mount_field(mount_point);
    entry.fs_type = std::string(fs_type);
    if (std::string_view options = next_token(line, at); !options.empty()) {
      while (true) {
        const std::size_t comma = options.find(',');
        // Whole options are compared, so "ro" matches but "errors=remount-ro" does not. For the
        // last option `comma` is npos and substr takes the rest.
        if (options.substr(0, comma) == "ro") entry.read_only = true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string unescape_mount_field(std::string_view field) {
  // Most fields hold no escape at all.
  if (field.find('\\') == std::string_view::npos) {
    return is_valid_utf8(field) ? std::string(field) : to_valid_utf8(field);
  }
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string bytes;
  bytes.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte: "\040" is 4 << 3, or 32, a
    // space. A backslash without three such digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      bytes.push_back(
          static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
    } else {
      bytes.push_back(field[i]);
    }
  }
  // Checked after decoding, because one character may be spread over several escapes, as in
  // "\303\251".
  return is_valid_utf8(bytes) ? bytes : to_valid_utf8(bytes);
}

}  // namespace corvane
