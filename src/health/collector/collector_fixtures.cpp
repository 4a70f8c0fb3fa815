/*
 * Turns a scenario of a few numbers into the JSON text that the collector script would print. The
 * text helpers each write one probe's output in the layout of its source, such as /proc/meminfo or
 * systemctl show, and build_fixture_collector_output wraps them as sections. Counters are worked
 * back from the wanted percentages, so code that computes usage from them arrives near the
 * scenario's figures. The date, and the boot time derived from it, come from the clock, so two
 * calls can differ.
 */
#include "health/collector/collector_fixtures.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace corvane {

namespace {

// Float to unsigned: the fraction cut off, negative and NaN as 0, the top of the range kept.
std::uint64_t saturating_u64(double value) {
  // Written as a negation because each comparison with NaN is false, which sends NaN here as well.
  // The next bound is 2^64, the first double that no longer fits; casting it or more would be
  // undefined.
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Exactly two decimals of the double's exact value, a tie to the even digit.
std::string two_decimals(double value) {
  // The largest double has 309 digits before the point, so with a sign, the point and two decimals
  // it needs 313 bytes. The conversion cannot run out of room, and its error code is not looked
  // at.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// The fields of a mount line are separated by spaces, so a space inside a path is written as its
// octal escape, as /proc/mounts does: "/mnt/my data" becomes "/mnt/my\040data". Other characters
// pass unchanged.
std::string escape_spaces(std::string_view mount_point) {
  std::string escaped;
  for (const char c : mount_point) {
    if (c == ' ')
      escaped += "\\040";
    else
      escaped.push_back(c);
  }
  return escaped;
}

// Just user, system and idle vary between samples. The other columns are constant, so they add
// nothing to the difference between stat1 and stat2.
std::string stat_text(std::uint64_t user, std::uint64_t system, std::uint64_t idle, std::int64_t boot) {
  return "cpu  " + std::to_string(user) + " 1231 " + std::to_string(system) + " " + std::to_string(idle) +
         " 3221 0 1022 120 0 0\nbtime " + std::to_string(boot) + "\n";
}

std::string meminfo_text(const FixtureScenario& s) {
  // With the default 4026532 kB and 48 percent used, 52 percent is left: 2093796 kB available
  // after the fraction is cut, and a third of that, 697932 kB, as free.
  const std::uint64_t available =
      saturating_u64((1.0 - s.mem_used_percent / 100.0) * static_cast<double>(s.mem_total_kb));
  return "MemTotal:       " + std::to_string(s.mem_total_kb) + " kB\nMemFree:        " + std::to_string(available / 3) +
         " kB\nMemAvailable:   " + std::to_string(available) +
         " kB\nBuffers:          81234 kB\nCached:          912345 kB\nSwapTotal:      " +
         std::to_string(s.swap_total_kb) +
         " kB\nSwapFree:       " + std::to_string(saturating_sub(s.swap_total_kb, s.swap_used_kb)) + " kB\n";
}

std::string mounts_text(const FixtureScenario& s) {
  std::string text =
      "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
      "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
      "/dev/vda1 / ext4 ";
  text += s.root_read_only ? "ro" : "rw";
  text +=
      ",relatime,discard 0 0\n"
      "tmpfs /run tmpfs rw,nosuid,nodev,size=402652k,mode=755 0 0\n"
      "/dev/vda15 /boot/efi vfat rw,relatime,fmask=0077 0 0\n";
  if (s.extra_mount) text += "/dev/vdb " + escape_spaces(*s.extra_mount) + " ext4 rw,relatime 0 0\n";
  return text;
}

std::string fsstat_text(const FixtureScenario& s) {
  // 4 KiB blocks; the byte count wraps at 2^64 like the unsigned arithmetic it stands for.
  const std::uint64_t blocks = (s.disk_total_gib * (std::uint64_t{1} << 30)) / 4096;
  // A twentieth of the blocks is held back: it counts as free but not as available. The used
  // percentage applies to the rest, so that used / (used + available) gives it back. For 80 GiB at
  // 41 percent: 20971520 blocks, 1048576 in reserve, 8168407 used, 12803113 free and 11754537
  // available.
  const std::uint64_t reserve = blocks / 20;
  const std::uint64_t bfree =
      saturating_sub(blocks, saturating_u64(s.disk_used_percent / 100.0 * static_cast<double>(blocks - reserve)));
  const std::uint64_t bavail = saturating_sub(bfree, reserve);
  std::string text = "/\t4096 " + std::to_string(blocks) + " " + std::to_string(bfree) + " " + std::to_string(bavail) +
                     " 5160960 4870123\n/boot/efi\t512 213716 201231 201231 0 0\n";
  if (s.extra_mount) {
    constexpr std::uint64_t kExtraBlocks = 26214400;  // 100 GiB, no reserve
    const std::uint64_t xfree = saturating_sub(
        kExtraBlocks, saturating_u64(s.extra_mount_used_percent / 100.0 * static_cast<double>(kExtraBlocks)));
    text += escape_spaces(*s.extra_mount) + "\t4096 26214400 " + std::to_string(xfree) + " " + std::to_string(xfree) +
            " 6553600 6000000\n";
  }
  return text;
}

std::string services_text(const std::vector<FixtureUnit>& units) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& unit = units[i];
    // Each unit's text already ends in a line feed, so this one makes the blank line that
    // separates units. None follows the last unit.
    if (i > 0) text += "\n";
    const std::string_view sub_state = unit.active_state == "active"   ? "running"
                                       : unit.active_state == "failed" ? "failed"
                                                                       : "dead";
    text += "Id=" + unit.unit + "\nLoadState=" + unit.load_state + "\nActiveState=" + unit.active_state +
            "\nSubState=" + std::string(sub_state) + "\nUnitFileState=enabled\n";
  }
  return text;
}

}  // namespace

FixtureScenario default_fixture_scenario() {
  FixtureScenario s;
  s.hostname = "web-1";
  for (const char* unit :
       {"nginx.service", "php8.3-fpm.service", "mysql.service", "redis-server.service", "supervisor.service"}) {
    s.services.push_back({unit, "loaded", "active"});
  }
  s.cpu_percent = 23.0;
  s.load1 = 0.42;
  s.mem_total_kb = 4'026'532;
  s.mem_used_percent = 48.0;
  s.swap_total_kb = 1'048'572;
  s.swap_used_kb = 0;
  s.disk_used_percent = 41.0;
  s.disk_total_gib = 80;
  s.uptime_secs = 1'234'567;
  s.zombies = 0;
  s.logical_cpus = 2;
  s.root_read_only = false;
  return s;
}

void fixture_section(JsonWriter& w, std::string_view out) {
  w.begin_object();
  write_string_field(w, "out", out);
  write_i64_field(w, "rc", 0);
  w.end_object();
}

std::string build_fixture_collector_output(const FixtureScenario& s) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Derived from the same clock reading as the date section, so date minus boot time equals the
  // uptime exactly.
  const std::int64_t boot = now - static_cast<std::int64_t>(s.uptime_secs);

  // The window is 100 ticks for each CPU. Two CPUs at 23 percent give 200 ticks with 46 busy,
  // split into 32 user and 14 system, which leaves 154 idle. System is taken as the remainder, so
  // the parts still add up to the busy count after the integer division.
  const std::uint64_t window = std::uint64_t{s.logical_cpus} * 100;
  // Rounded before the cast, since a product that lands just under a whole number would otherwise
  // lose a tick.
  const std::uint64_t busy = saturating_u64(std::round(s.cpu_percent / 100.0 * static_cast<double>(window)));
  const std::uint64_t busy_user = busy * 7 / 10;

  JsonWriter w;
  w.begin_object();
  // Has to be the first member: parse_collector_output searches for the opening brace followed
  // directly by this pair, so the output would not be recognised with another member before it.
  write_string_field(w, "schema", "cvn.collector");
  w.key("sections");
  w.begin_object();
  // Keys in ascending byte order.
  w.key("date");
  fixture_section(w, std::to_string(now));
  w.key("fsstat");
  fixture_section(w, fsstat_text(s));
  w.key("hostname");
  fixture_section(w, s.hostname);
  w.key("kernel");
  fixture_section(w, "6.8.0-45-generic");
  w.key("loadavg");
  fixture_section(w, two_decimals(s.load1) + " " + two_decimals(s.load1 * 0.9) + " " + two_decimals(s.load1 * 0.8) +
                         " 1/312 98123");
  w.key("meminfo");
  fixture_section(w, meminfo_text(s));
  w.key("mounts");
  fixture_section(w, mounts_text(s));
  w.key("nproc");
  fixture_section(w, std::to_string(s.logical_cpus));
  w.key("os_release");
  fixture_section(w, "PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nVERSION_ID=\"24.04\"\nID=ubuntu");
  w.key("procs");
  fixture_section(w, "187 " + std::to_string(s.zombies));
  w.key("services");
  fixture_section(w, services_text(s.services));
  w.key("stat1");
  fixture_section(w, stat_text(523412, 98231, 9812331, boot));
  w.key("stat2");
  fixture_section(
      w, stat_text(523412 + busy_user, 98231 + (busy - busy_user), 9812331 + saturating_sub(window, busy), boot));
  w.key("uptime");
  fixture_section(w, std::to_string(s.uptime_secs) + ".55 " + std::to_string(2 * s.uptime_secs) + ".12");
  w.end_object();
  write_i64_field(w, "version", 1);
  w.end_object();
  return w.take();
}

}  // namespace corvane
