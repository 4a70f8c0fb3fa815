/*
 * Checks the demo servers' health data and SSH profiles, which are fixed apart from a CPU figure
 * that moves with time and the profiles' discovery stamp. A scenario is looked up by address,
 * starts from the base scenario and replaces some of its fields. It is then rendered as collector
 * output and parsed again, so the demo data must remain valid input for the real parser. The CPU
 * tests pass in the time to get exact numbers.
 */
#include "demo/demo_fixtures.h"

#include <gtest/gtest.h>

#include "health/collector/collector_output.h"

namespace corvane {
namespace {

// Flattens each unit to text such as "nginx.service:loaded/active", so a single vector comparison
// covers names, both states and order.
std::vector<std::string> unit_names(const FixtureScenario& s) {
  std::vector<std::string> names;
  for (const auto& unit : s.services) names.push_back(unit.unit + ":" + unit.load_state + "/" + unit.active_state);
  return names;
}

// Shared by the base scenario and the two Acme web servers, which keep the base services.
const std::vector<std::string> kBaseUnits = {"nginx.service:loaded/active", "php8.3-fpm.service:loaded/active",
                                             "mysql.service:loaded/active", "redis-server.service:loaded/active",
                                             "supervisor.service:loaded/active"};

TEST(DemoFixtures, BaseScenario) {
  const FixtureScenario s = default_fixture_scenario();
  EXPECT_EQ(s.hostname, "web-1");
  EXPECT_EQ(unit_names(s), kBaseUnits);
  EXPECT_FALSE(s.extra_mount);
  EXPECT_EQ(s.cpu_percent, 23.0);
  EXPECT_EQ(s.load1, 0.42);
  EXPECT_EQ(s.mem_total_kb, 4026532u);
  EXPECT_EQ(s.mem_used_percent, 48.0);
  EXPECT_EQ(s.swap_total_kb, 1048572u);
  EXPECT_EQ(s.swap_used_kb, 0u);
  EXPECT_EQ(s.disk_used_percent, 41.0);
  EXPECT_EQ(s.disk_total_gib, 80u);
  EXPECT_EQ(s.uptime_secs, 1234567u);
  EXPECT_EQ(s.zombies, 0u);
  EXPECT_EQ(s.logical_cpus, 2u);
  EXPECT_FALSE(s.root_read_only);
}

TEST(DemoFixtures, ScenariosByAddressParseBackAsWritten) {
  // The fields in which the demo servers differ, written out for one fixed moment.
  struct Case {
    std::string address;
    std::string hostname;
    std::uint32_t cpus;
    double cpu;  // at a time t with t mod 7 = 3
    double load1;
    double mem;
    double root;
    std::vector<std::string> units;
    std::optional<std::string> extra_mount;
  };
  // For acme-web-1 the CPU figure is 31 + 3 = 34 and for acme-db it is 12 + 3 = 15, the 3 being
  // the remainder of the time. The extra mount of acme-db has a space in its path, so the round
  // trip below also proves that the parser does not split there.
  const std::vector<Case> cases = {
      {"203.0.113.11", "acme-web-1", 4, 34.0, 1.2, 62.0, 54.0, kBaseUnits, std::nullopt},
      {"203.0.113.12", "acme-web-2", 2, 87.0, 3.9, 71.0, 48.0, kBaseUnits, std::nullopt},
      {"203.0.113.13", "acme-db", 8, 15.0, 0.42, 78.0, 83.5, {"mysql.service:loaded/active"}, "/var/lib/mysql data"},
      {"203.0.113.14",
       "acme-worker",
       2,
       44.0,
       0.42,
       52.0,
       41.0,
       {"supervisor.service:loaded/active", "php8.4-fpm.service:loaded/active", "php8.1-fpm.service:loaded/failed"},
       std::nullopt},
      {"198.51.100.21",
       "globex-app",
       4,
       18.0,
       0.42,
       58.0,
       93.2,
       {"nginx.service:loaded/active", "php8.4-fpm.service:loaded/active", "user@example.com:loaded/active"},
       std::nullopt},
      {"198.51.100.22", "globex-cache", 2, 9.0, 0.42, 41.0, 41.0, {"redis-server.service:loaded/active"}, std::nullopt},
      {"10.20.0.5",
       "globex-internal",
       2,
       22.0,
       0.42,
       64.0,
       41.0,
       {"nginx.service:loaded/inactive", "php8.3-fpm.service:loaded/active"},
       std::nullopt},
  };
  const std::int64_t t = 1'700'000'004;  // t mod 7 = 3
  // Guards the table: if someone changes t, this fails first instead of leaving puzzling CPU
  // mismatches.
  ASSERT_EQ(t % 7, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto s = demo_fixture_scenario_at(c.address, t);
    // The lookup gives an empty result for an unknown address, so this must hold before s is used.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->hostname, c.hostname);
    EXPECT_EQ(s->logical_cpus, c.cpus);
    EXPECT_EQ(s->cpu_percent, c.cpu);
    EXPECT_EQ(s->load1, c.load1);
    EXPECT_EQ(s->mem_used_percent, c.mem);
    EXPECT_EQ(s->disk_used_percent, c.root);
    EXPECT_EQ(unit_names(*s), c.units);
    EXPECT_EQ(s->extra_mount, c.extra_mount);
    // The usage figure of the extra mount has a meaning only if the scenario has that mount.
    if (c.extra_mount) {
      EXPECT_EQ(s->extra_mount_used_percent, 67.0);
    }
    // Fields the table leaves alone keep the base values.
    const FixtureScenario base = default_fixture_scenario();
    EXPECT_EQ(s->mem_total_kb, base.mem_total_kb);
    EXPECT_EQ(s->swap_total_kb, base.swap_total_kb);
    EXPECT_EQ(s->disk_total_gib, base.disk_total_gib);
    EXPECT_EQ(s->uptime_secs, base.uptime_secs);

    // What the history and the scripted collector runs depend on: the output parses.
    const auto report = parse_collector_output(build_fixture_collector_output(*s));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->host.hostname, c.hostname);
    ASSERT_TRUE(report->cpu);
    EXPECT_EQ(report->cpu->logical_cpus, c.cpus);
    ASSERT_TRUE(report->root);
    // The percentage has been through text and back, so a small difference is allowed: 83.5 may
    // return as anything from 83.4 to 83.6.
    EXPECT_NEAR(report->root->percent_used, c.root, 0.1);
    ASSERT_TRUE(report->services);
    const bool has_extra = std::ranges::any_of(
        report->filesystems, [](const FilesystemUsage& fs) { return fs.mount_point == "/var/lib/mysql data"; });
    // Works in both directions: the mount must show up for acme-db and must be absent for the
    // other servers.
    EXPECT_EQ(has_extra, c.extra_mount.has_value());
  }
}

TEST(DemoFixtures, TwoServersFollowTheSecondsModuloSeven) {
  // Rounds down to a multiple of seven. 1'700'000'000 leaves 6, so zero is 1'699'999'994 and the
  // offsets below equal the remainders.
  const std::int64_t zero = 1'700'000'000 - (1'700'000'000 % 7);
  EXPECT_EQ(demo_fixture_scenario_at("203.0.113.11", zero)->cpu_percent, 31.0);
  EXPECT_EQ(demo_fixture_scenario_at("203.0.113.11", zero + 6)->cpu_percent, 37.0);
  // Seven seconds later the remainder is 0 again, so the figure drops from 37 back to 31 instead
  // of rising to 38.
  EXPECT_EQ(demo_fixture_scenario_at("203.0.113.11", zero + 7)->cpu_percent, 31.0);
  EXPECT_EQ(demo_fixture_scenario_at("203.0.113.13", zero)->cpu_percent, 12.0);
  EXPECT_EQ(demo_fixture_scenario_at("203.0.113.13", zero + 6)->cpu_percent, 18.0);
  // acme-web-2 shows the same 87 here as at remainder 3 in the table above: its load does not move
  // with time.
  EXPECT_EQ(demo_fixture_scenario_at("203.0.113.12", zero + 6)->cpu_percent, 87.0);
  // This form takes no time argument, so the remainder is not known here and just the bounds 31 +
  // 0 and 31 + 6 can be tested.
  const double now = demo_fixture_scenario("203.0.113.11")->cpu_percent;
  EXPECT_GE(now, 31.0);
  EXPECT_LE(now, 37.0);
}

TEST(DemoFixtures, OnlyTheSevenExactAddressesHaveAScenario) {
  // The first two belong to acme-legacy and globex-staging, which exist as demo servers and
  // profiles but have no scenario. The others are near misses: empty, padded with a blank, a host
  // name, the private address of acme-web-1, and a shortened form of a valid address that a prefix
  // match would accept.
  for (const char* address : {"203.0.113.15", "198.51.100.24", "", "203.0.113.11 ", " 203.0.113.11", "acme-web-1",
                              "10.10.0.11", "203.0.113.1"}) {
    EXPECT_FALSE(demo_fixture_scenario(address)) << '"' << address << '"';
  }
}

TEST(DemoFixtures, NineProfilesInOrder) {
  const auto profiles = demo_ssh_profiles();
  // Fatal, because the loop runs to profiles.size() and a longer list would index past the nine
  // expected rows.
  ASSERT_EQ(profiles.size(), 9u);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"acme-web-1", "203.0.113.11", "dizoz"},
      {"acme-web-2", "203.0.113.12", "dizoz"},
      {"acme-db", "203.0.113.13", "dizoz"},
      {"acme-worker", "203.0.113.14", "dizoz"},
      {"acme-legacy", "203.0.113.15", "dizoz"},
      {"globex-app", "198.51.100.21", "dizoz"},
      {"globex-cache", "198.51.100.22", "dizoz"},
      {"globex-internal", "10.20.0.5", "dizoz"},
      {"globex-staging-root", "198.51.100.24", "root"},
  };
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const SshProfile& p = profiles[i];
    SCOPED_TRACE(p.alias);
    EXPECT_EQ(p.alias, std::get<0>(expected[i]));
    EXPECT_EQ(p.effective_host, std::get<1>(expected[i]));
    EXPECT_EQ(p.effective_user, std::get<2>(expected[i]));
    // Index 7 is globex-internal, the server without a public address, and it is the one profile
    // that goes through a jump host.
    EXPECT_EQ(p.proxy_jump, i == 7 ? std::optional<std::string>("globex-bastion") : std::nullopt);
    EXPECT_EQ(p.config_file, "~/.ssh/config (demo)");
    EXPECT_EQ(p.effective_port, 22);
    EXPECT_EQ(p.identity_files, std::vector<std::string>{"~/.ssh/id_ed25519"});
    EXPECT_EQ(p.identities_only, true);
    EXPECT_FALSE(p.has_proxy_command);
    EXPECT_FALSE(p.identity_agent);
    EXPECT_FALSE(p.resolve_error);
    // The stamp is tested by shape and not by value: 24 characters ending in Z is the length of a
    // UTC timestamp with milliseconds.
    EXPECT_EQ(p.discovered_at.size(), 24u) << p.discovered_at;
    EXPECT_TRUE(p.discovered_at.ends_with("Z"));
  }
  // A fresh list each time: changing one leaves the next call alone.
  auto first = demo_ssh_profiles();
  first[0].alias = "changed";
  EXPECT_EQ(demo_ssh_profiles()[0].alias, "acme-web-1");
}

}  // namespace
}  // namespace corvane
