#include "demo/demo_fixtures.h"

#include <chrono>

#include "util/time.h"

namespace corvane {

namespace {

// Every unit gets the load state "loaded", even a failed one; only the active state varies.
std::vector<FixtureUnit> loaded(std::initializer_list<std::pair<const char*, const char*>> units) {
  std::vector<FixtureUnit> list;
  for (const auto& [unit, active_state] : units) list.push_back({unit, "loaded", active_state});
  return list;
}

}  // namespace

SshProfile demo_ssh_profile(std::string alias, std::string effective_host, std::string effective_user,
                            std::optional<std::string> proxy_jump) {
  SshProfile profile;
  profile.alias = std::move(alias);
  profile.config_file = "~/.ssh/config (demo)";
  profile.effective_host = std::move(effective_host);
  profile.effective_user = std::move(effective_user);
  profile.effective_port = 22;
  profile.identity_files = {"~/.ssh/id_ed25519"};
  profile.identities_only = true;
  profile.proxy_jump = std::move(proxy_jump);
  profile.has_proxy_command = false;
  // Each profile reads the clock for itself, so the stamps within one list can differ.
  profile.discovered_at = now_rfc3339();
  return profile;
}

std::vector<SshProfile> demo_ssh_profiles() {
  return {
      demo_ssh_profile("acme-web-1", "203.0.113.11", "dizoz", std::nullopt),
      demo_ssh_profile("acme-web-2", "203.0.113.12", "dizoz", std::nullopt),
      demo_ssh_profile("acme-db", "203.0.113.13", "dizoz", std::nullopt),
      demo_ssh_profile("acme-worker", "203.0.113.14", "dizoz", std::nullopt),
      demo_ssh_profile("acme-legacy", "203.0.113.15", "dizoz", std::nullopt),
      demo_ssh_profile("globex-app", "198.51.100.21", "dizoz", std::nullopt),
      demo_ssh_profile("globex-cache", "198.51.100.22", "dizoz", std::nullopt),
      demo_ssh_profile("globex-internal", "10.20.0.5", "dizoz", "globex-bastion"),
      demo_ssh_profile("globex-staging-root", "198.51.100.24", "root", std::nullopt),
  };
}

std::optional<FixtureScenario> demo_fixture_scenario(std::string_view address) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return demo_fixture_scenario_at(address, now.time_since_epoch().count());
}

// Adding 7 and taking the remainder again keeps the wobble in 0 to 6 for times before the epoch
// too: -1 % 7 is -1 in C++, which becomes 6. At 1000 seconds the wobble is 6, which puts
// acme-web-1 at 37 % CPU and acme-db at 18 %.
std::optional<FixtureScenario> demo_fixture_scenario_at(std::string_view address, std::int64_t epoch_seconds) {
  // Whole seconds modulo 7, so the two busy servers' CPU wanders between checks.
  const double wobble = static_cast<double>(((epoch_seconds % 7) + 7) % 7);
  // Whatever a branch leaves alone keeps its default: the two web servers keep the default
  // services, and only acme-db sets the extra mount.
  FixtureScenario s = default_fixture_scenario();
  const auto set = [&s](const char* hostname, std::uint32_t cpus, double cpu, double load1, double mem, double root) {
    s.hostname = hostname;
    s.logical_cpus = cpus;
    s.cpu_percent = cpu;
    s.load1 = load1;
    s.mem_used_percent = mem;
    s.disk_used_percent = root;
  };
  if (address == "203.0.113.11") {
    set("acme-web-1", 4, 31.0 + wobble, 1.2, 62.0, 54.0);
  } else if (address == "203.0.113.12") {
    set("acme-web-2", 2, 87.0, 3.9, 71.0, 48.0);
  } else if (address == "203.0.113.13") {
    set("acme-db", 8, 12.0 + wobble, 0.42, 78.0, 83.5);
    s.services = loaded({{"mysql.service", "active"}});
    s.extra_mount = "/var/lib/mysql data";
    s.extra_mount_used_percent = 67.0;
  } else if (address == "203.0.113.14") {
    set("acme-worker", 2, 44.0, 0.42, 52.0, 41.0);
    s.services =
        loaded({{"supervisor.service", "active"}, {"php8.4-fpm.service", "active"}, {"php8.1-fpm.service", "failed"}});
  } else if (address == "198.51.100.21") {
    set("globex-app", 4, 18.0, 0.42, 58.0, 93.2);
    s.services =
        loaded({{"nginx.service", "active"}, {"php8.4-fpm.service", "active"}, {"user@example.com", "active"}});
  } else if (address == "198.51.100.22") {
    set("globex-cache", 2, 9.0, 0.42, 41.0, 41.0);
    s.services = loaded({{"redis-server.service", "active"}});
  } else if (address == "10.20.0.5") {
    set("globex-internal", 2, 22.0, 0.42, 64.0, 41.0);
    s.services = loaded({{"nginx.service", "inactive"}, {"php8.3-fpm.service", "active"}});
  } else {
    return std::nullopt;
  }
  return s;
}

}  // namespace corvane
