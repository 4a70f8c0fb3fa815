/*
 * Reads one line of the live monitor into a LiveTick by two routes. The forward scan takes the
 * usual line and gives up without a reason on anything else; the full reader then parses the same
 * line again from the start and words the error. Both fill the sections through the same name
 * lookup and end in the same version check, so a change to what one accepts must be made in the
 * other as well.
 */
#include "health/live/live_tick.h"

#include <charconv>
#include <limits>
#include <utility>

#include "util/json_reader.h"
#include "util/json_scan.h"
#include "util/try.h"
#include "util/utf8.h"

namespace corvane {

namespace {

std::string unreadable(std::string_view why) { return "Unreadable live data from the server: " + std::string(why); }

// Null means a section this program does not use; callers skip its text but still require a
// string.
std::string* section_slot(LiveTick& tick, std::string_view name) {
  for (auto [key, slot] : {std::pair{"stat", &tick.stat}, std::pair{"mem", &tick.mem}, std::pair{"load", &tick.load},
                           std::pair{"net", &tick.net}, std::pair{"disk", &tick.disk}, std::pair{"procs", &tick.procs},
                           std::pair{"procs_left", &tick.procs_left}}) {
    if (name == key) return slot;
  }
  return nullptr;
}

constexpr std::string_view kUnsupportedVersion = "Unsupported live data version ";

// Runs only once the whole line has been read, so a line of version 2 that lacks "t" is reported
// as unreadable, not as unsupported.
std::expected<LiveTick, std::string> checked_version(LiveTick tick) {
  if (tick.v != 1) return std::unexpected(std::string(kUnsupportedVersion) + std::to_string(tick.v));
  return tick;
}

std::optional<std::int64_t> scan_i64(JsonScanner& scan) {
  const auto integer = scan.read_integer();
  if (!integer) return std::nullopt;
  if (integer->negative) return integer->signed_value;
  // 9223372036854775807 still fits; one more would turn negative in the cast, so the scan declines
  // and leaves the line to the full reader.
  if (integer->unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    scan.decline();
    return std::nullopt;
  }
  return static_cast<std::int64_t>(integer->unsigned_value);
}

bool scan_sections(JsonScanner& scan, LiveTick& tick) {
  if (scan.peek() != JsonScanner::Kind::object || !scan.enter_object()) return false;
  while (const auto name = scan.next_key()) {
    // Keys are views of the line itself; the value read next does not move them.
    std::string* slot = section_slot(tick, *name);
    if (scan.peek() != JsonScanner::Kind::string) return false;
    const auto text = scan.read_string();
    if (!text) return false;
    if (slot) slot->assign(*text);
  }
  // The key loop ends both at the closing brace and when the scan declines, so the two are told
  // apart here.
  return !scan.declined();
}

}  // namespace

// Depends on the exact wording built in checked_version: "Unsupported live data version 2" gives
// 2, while trailing text or a number out of range gives none.
std::optional<std::int64_t> unsupported_live_version(std::string_view error) {
  if (!error.starts_with(kUnsupportedVersion)) return std::nullopt;
  error.remove_prefix(kUnsupportedVersion.size());
  std::int64_t version = 0;
  const auto [end, fault] = std::from_chars(error.data(), error.data() + error.size(), version);
  if (fault != std::errc() || end != error.data() + error.size()) return std::nullopt;
  return version;
}

std::optional<LiveTick> scan_live_tick(std::string_view line) {
  JsonScanner scan(trim_unicode_white_space(line));
  if (!scan.enter_object()) return std::nullopt;
  LiveTick tick;
  // The fields default to 0, which is also a possible value, so presence is tracked separately.
  bool have_v = false;
  bool have_t = false;
  bool have_s = false;
  while (const auto key = scan.next_key()) {
    if (*key == "v" || *key == "t") {
      const auto value = scan_i64(scan);
      if (!value) return std::nullopt;
      (*key == "v" ? tick.v : tick.t) = *value;
      (*key == "v" ? have_v : have_t) = true;
    } else if (*key == "s") {
      if (!scan_sections(scan, tick)) return std::nullopt;
      have_s = true;
    } else if (!scan.skip_value()) {
      return std::nullopt;
    }
  }
  if (scan.declined() || !scan.at_end() || !have_v || !have_t || !have_s) return std::nullopt;
  return tick;
}

std::expected<LiveTick, std::string> read_live_tick_fully(std::string_view line) {
  const auto unreadable_json = [](const JsonError& error) { return unreadable(error.to_string()); };
  auto document = CVN_TRY(parse_json_strict(trim_unicode_white_space(line)), unreadable_json);
  if (!document.is_object()) return std::unexpected(unreadable("expected an object"));
  LiveTick tick;
  const auto member = [&](const char* key) -> std::expected<Json*, std::string> {
    const auto it = document.find(key);
    if (it == document.end()) return std::unexpected(unreadable(std::string("missing member \"") + key + "\""));
    return &*it;
  };
  // "v" is looked up first, so a line lacking both members is reported as missing "v".
  for (const auto& [key, target] : {std::pair{"v", &tick.v}, std::pair{"t", &tick.t}}) {
    const Json* value = CVN_TRY(member(key));
    *target = CVN_TRY(json_as_i64(*value, key), unreadable_json);
  }
  Json* sections = CVN_TRY(member("s"));
  if (!sections->is_object()) return std::unexpected(unreadable("\"s\" must be an object of strings"));
  for (auto&& [name, text] : sections->items()) {
    if (!text.is_string()) return std::unexpected(unreadable("section \"" + name + "\" must be a string"));
    // The document is ours: its texts move instead of being copied.
    if (std::string* slot = section_slot(tick, name)) *slot = std::move(text.get_ref<std::string&>());
  }
  return checked_version(std::move(tick));
}

std::expected<LiveTick, std::string> read_live_tick(std::string_view line) {
  // A scanned line with a wrong version is refused at once; only a declined scan leads to the
  // second reading.
  if (auto tick = scan_live_tick(line)) return checked_version(std::move(*tick));
  return read_live_tick_fully(line);
}

}  // namespace corvane
