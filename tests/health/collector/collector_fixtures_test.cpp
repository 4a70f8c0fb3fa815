/*
 * Checks that the text built from a scenario looks like collector output and survives the real
 * parser. The tests start from one base scenario, change some fields, build the text, and then
 * read it as raw JSON sections, as a parsed report, or both. Raw checks pin the exact characters,
 * while report checks show that the chosen percentages and sizes come back unchanged.
 */
#include "health/collector/collector_fixtures.h"

#include <gtest/gtest.h>

#include "health/collector/collector_output.h"
#include "util/json_reader.h"

namespace corvane {
namespace {

// The numbers are picked to come back exact: swap used is a quarter of the total (4 * 262143 =
// 1048572), and load 0.42 over 2 CPUs is 0.21 per core. Changing one means changing the
// expectations that rest on it.
FixtureScenario base_scenario() {
  FixtureScenario s;
  s.hostname = "web-1";
  s.services = {{"nginx.service", "loaded", "active"},
                {"php8.3-fpm.service", "loaded", "active"},
                {"mysql.service", "loaded", "failed"},
                {"redis-server.service", "loaded", "inactive"}};
  s.cpu_percent = 23.0;
  s.load1 = 0.42;
  s.mem_total_kb = 4026532;
  s.mem_used_percent = 48.0;
  s.swap_total_kb = 1048572;
  s.swap_used_kb = 262143;
  s.disk_used_percent = 41.0;
  s.disk_total_gib = 80;
  s.uptime_secs = 1234567;
  s.zombies = 0;
  s.logical_cpus = 2;
  return s;
}

// Uses EXPECT because ASSERT macros can't return from a function that has a result. The sections
// are returned by value, so they outlive the local document.
Json sections_of(const std::string& output) {
  const auto document = parse_json_strict(output);
  EXPECT_TRUE(document);
  return (*document)["sections"];
}

TEST(CollectorFixtures, EnvelopeLayout) {
  const std::string output = build_fixture_collector_output(base_scenario());
  EXPECT_TRUE(output.starts_with(R"({"schema":"cvn.collector","sections":{"date":{"out":")"));
  EXPECT_TRUE(output.ends_with(R"("rc":0}},"version":1})"));
  const Json sections = sections_of(output);
  std::vector<std::string> names;
  for (const auto& [name, section] : sections.items()) {
    names.push_back(name);
    EXPECT_EQ(section["rc"], 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"date", "fsstat", "hostname", "kernel", "loadavg", "meminfo", "mounts",
                                             "nproc", "os_release", "procs", "services", "stat1", "stat2", "uptime"}));
  // The members appear in that order in the text as well, "out" before "rc" in each.
  std::size_t at = 0;
  for (const auto& name : names) {
    // Searching on from the previous match makes a section that is printed too early count as not
    // found.
    const std::size_t found = output.find("\"" + name + "\":{\"out\":", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  // The second and third loads fit 0.9 and 0.8 of load1: 0.378 and 0.336 round to 0.38 and 0.34.
  EXPECT_EQ(sections["loadavg"]["out"], "0.42 0.38 0.34 1/312 98123");
  EXPECT_EQ(sections["uptime"]["out"], "1234567.55 2469134.12");
  EXPECT_EQ(sections["procs"]["out"], "187 0");
  EXPECT_EQ(sections["os_release"]["out"], "PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nVERSION_ID=\"24.04\"\nID=ubuntu");
}

TEST(CollectorFixtures, ParsesBackLikeARealServer) {
  const auto report = parse_collector_output(build_fixture_collector_output(base_scenario()));
  ASSERT_TRUE(report) << collector_error_text(report.error());
  EXPECT_TRUE(report->metric_errors.empty());
  EXPECT_EQ(report->host.hostname, "web-1");
  EXPECT_EQ(report->host.os_id, "ubuntu");
  EXPECT_EQ(report->host.uptime_seconds, 1234567u);
  ASSERT_TRUE(report->host.boot_time && report->host.remote_time_utc);
  ASSERT_TRUE(report->cpu);
  // Exact equality holds because 23% of the 200-tick window is 46 whole ticks, so no rounding is
  // lost.
  EXPECT_EQ(report->cpu->utilization_percent, 23.0);
  EXPECT_EQ(report->cpu->logical_cpus, 2u);
  EXPECT_EQ(report->cpu->load_per_core, 0.21);
  ASSERT_TRUE(report->memory);
  // The product is 4123168768, which still fits 32 unsigned bits; from 4194304 KiB upwards it
  // would wrap and need a 64-bit operand.
  EXPECT_EQ(report->memory->total, 4026532u * 1024);
  EXPECT_EQ(report->memory->percent_used, 48.0);
  EXPECT_EQ(report->memory->swap_percent, 25.0);
  ASSERT_TRUE(report->root);
  EXPECT_EQ(report->root->total, 80ull << 30);
  EXPECT_EQ(report->root->percent_used, 41.0);
  EXPECT_FALSE(report->root->read_only);
  ASSERT_EQ(report->filesystems.size(), 2u);
  EXPECT_EQ(report->filesystems[1].mount_point, "/boot/efi");
  EXPECT_EQ(report->filesystems[1].fs_type, "vfat");
  ASSERT_TRUE(report->services);
  ASSERT_EQ(report->services->size(), 4u);
  // The report orders services by itself: mysql comes first though the scenario lists nginx first.
  // The unit redis-server.service gets the key redis, and its inactive state reads back as stopped
  // with sub-state dead.
  EXPECT_EQ((*report->services)[0].key, "mysql");
  EXPECT_EQ((*report->services)[0].state, ServiceState::failed);
  EXPECT_EQ((*report->services)[0].sub_state, "failed");
  EXPECT_EQ((*report->services)[3].key, "redis");
  EXPECT_EQ((*report->services)[3].state, ServiceState::stopped);
  EXPECT_EQ((*report->services)[3].sub_state, "dead");
  EXPECT_EQ(report->processes, (ProcessInfo{187, 0}));
}

TEST(CollectorFixtures, ScenarioVariants) {
  FixtureScenario s = base_scenario();
  s.services.clear();
  s.cpu_percent = 100.0;
  s.root_read_only = true;
  s.extra_mount = "/srv/my data";
  s.extra_mount_used_percent = 87.5;
  s.zombies = 6;
  const std::string output = build_fixture_collector_output(s);
  const Json sections = sections_of(output);
  EXPECT_EQ(sections["services"]["out"], "");
  const std::string mounts = sections["mounts"]["out"];
  EXPECT_NE(mounts.find("/dev/vda1 / ext4 ro,relatime,discard 0 0\n"), std::string::npos);
  // The mount table separates fields by spaces, so the space in the path must be written as \040;
  // the parser turns it back into a space below.
  EXPECT_NE(mounts.find("/dev/vdb /srv/my\\040data ext4 rw,relatime 0 0\n"), std::string::npos);
  // 26214400 blocks of 4096 bytes are 100 GiB, and 3276800 free blocks are an eighth of that,
  // which gives the 87.5% used.
  EXPECT_NE(sections["fsstat"]["out"].get<std::string>().find(
                "/srv/my\\040data\t4096 26214400 3276800 3276800 6553600 6000000\n"),
            std::string::npos);

  const auto report = parse_collector_output(output);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->cpu->utilization_percent, 100.0);
  EXPECT_TRUE(report->root->read_only);
  // An empty services section that exited with 0 means no services were found, so the list is
  // present but empty.
  ASSERT_TRUE(report->services);
  EXPECT_TRUE(report->services->empty());
  ASSERT_EQ(report->filesystems.size(), 3u);
  EXPECT_EQ(report->filesystems[2].mount_point, "/srv/my data");
  EXPECT_EQ(report->filesystems[2].device, "/dev/vdb");
  EXPECT_EQ(report->filesystems[2].percent_used, 87.5);
  EXPECT_EQ(report->processes->zombies, 6u);
}

TEST(CollectorFixtures, CpuWindow) {
  FixtureScenario s = base_scenario();
  s.cpu_percent = 0.0;
  Json sections = sections_of(build_fixture_collector_output(s));
  // The first 48 characters hold the whole aggregate cpu line. With no load, idle alone moves, by
  // 200 ticks from 9812331 to 9812531.
  EXPECT_EQ(sections["stat1"]["out"].get<std::string>().substr(0, 48),
            "cpu  523412 1231 98231 9812331 3221 0 1022 120 0");
  EXPECT_EQ(sections["stat2"]["out"].get<std::string>().substr(0, 48),
            "cpu  523412 1231 98231 9812531 3221 0 1022 120 0");
  // 33.3% of 200 ticks is 66.6, rounded to 67: 46 user, 21 system, 133 idle.
  s.cpu_percent = 33.3;
  sections = sections_of(build_fixture_collector_output(s));
  EXPECT_EQ(sections["stat2"]["out"].get<std::string>().substr(0, 48),
            "cpu  523458 1231 98252 9812464 3221 0 1022 120 0");
  s.cpu_percent = 150.0;  // more busy ticks than the window: idle does not grow
  sections = sections_of(build_fixture_collector_output(s));
  // The spaces on both sides make the match a whole field, equal to the idle count of the first
  // sample.
  EXPECT_NE(sections["stat2"]["out"].get<std::string>().find(" 9812331 "), std::string::npos);
}

TEST(CollectorFixtures, LoadDecimalsRoundTheExactValue) {
  FixtureScenario s = base_scenario();
  s.load1 = 1.125;  // exact tie: to the even digit
  EXPECT_EQ(sections_of(build_fixture_collector_output(s))["loadavg"]["out"], "1.12 1.01 0.90 1/312 98123");
  s.load1 = 2.675;  // really 2.67499999...
  // The space after 2.67 is part of the check: it proves that the number ends after two decimals.
  EXPECT_EQ(sections_of(build_fixture_collector_output(s))["loadavg"]["out"].get<std::string>().substr(0, 5), "2.67 ");
}

}  // namespace
}  // namespace corvane
