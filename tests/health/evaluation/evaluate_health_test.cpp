/*
 * Checks how a parsed health report becomes an evaluation: a list of rules with levels, one
 * overall status and a summary line. Most tests start from calm_report, push one or a few figures
 * over a limit, call evaluate_health with thresholds and service expectations, and compare the
 * rules found by metric name. Warnings and criticals raise the status and enter the summary, while
 * advisories do neither. threshold_rule and failed_check_evaluation are also tested directly, and
 * one test sends the output of the real collector script through parsing, evaluation and the
 * stored JSON form.
 */
#include "health/evaluation/evaluate_health.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <locale>
#include <sstream>

#include "health/collector/collector_output.h"
#include "health/collector/collector_script.h"

namespace corvane {
namespace {

// A report whose every figure sits well inside the default thresholds.
HealthReport calm_report() {
  HealthReport r;
  r.cpu = CpuMetrics{};
  r.cpu->logical_cpus = 4;
  r.cpu->utilization_percent = 42.0;
  // Stays under the default load advisory of 1.5, so the calm report yields no load rule.
  r.cpu->load_per_core = 0.5;
  r.memory = MemoryMetrics{};
  r.memory->percent_used = 50.0;
  FilesystemUsage root;
  root.mount_point = "/";
  root.percent_used = 41.0;
  r.root = root;
  // The root mount is held twice, as r.root and as a list entry. A test that changes only r.root
  // leaves the list copy at 41%, which shows that the root usage rule reads r.root.
  r.filesystems = {root};
  // An empty list means the services were read and none was found. Without a list, required
  // services would give the "Cannot verify" warning instead of "is not installed".
  r.services = std::vector<ServiceStatus>{};
  r.processes = ProcessInfo{187, 0};
  return r;
}

// Leaving out inodes gives a mount without an inode figure, and such a mount gets no inode rule.
FilesystemUsage mount(std::string point, double percent, bool read_only = false,
                      std::optional<double> inodes = std::nullopt) {
  FilesystemUsage fs;
  fs.mount_point = std::move(point);
  fs.percent_used = percent;
  fs.read_only = read_only;
  fs.inodes_percent = inodes;
  return fs;
}

// The messages checked below name a service by its unit without the ".service" ending, so
// redis-server.service appears as "redis-server". That is why the tests care about key, unit and
// state and leave the remaining fields blank.
ServiceStatus service(std::string key, std::string unit, ServiceState state) {
  return ServiceStatus{std::move(key), std::move(unit), "", state, std::nullopt, std::nullopt, std::nullopt};
}

// Keeps the entries in the order given, duplicates included, because one case depends on which
// entry of a key comes first. Any word can be stored, so a case can also pass one that is not a
// known expectation, such as "maybe".
std::vector<ServiceExpectation> expect(std::initializer_list<std::pair<const char*, const char*>> entries) {
  std::vector<ServiceExpectation> list;
  for (const auto& [key, word] : entries) list.push_back({key, StoredExpectation(word)});
  return list;
}

// The rules of one metric prefix ("service:", "disk:/var", ...), as "level|message".
std::vector<std::string> rules_of(const Evaluation& e, std::string_view prefix) {
  // Matching by prefix means that "disk:/" also finds "disk:/var", so a root case passes only if
  // no other disk rule was made. An empty prefix returns the whole list.
  std::vector<std::string> found;
  for (const auto& r : e.rules) {
    if (r.metric.starts_with(prefix)) found.push_back(std::string(rule_level_word(r.level)) + "|" + r.message);
  }
  return found;
}

// Needs the exact metric name and returns the first match, which matters when root has both a
// usage and a read-only rule. The pointer leads into e.rules, so the evaluation has to outlive it.
const RuleResult* find_rule(const Evaluation& e, std::string_view metric) {
  for (const auto& r : e.rules) {
    if (r.metric == metric) return &r;
  }
  return nullptr;
}

// The level comes from the exact value and not from the rounded text: 79.99 prints as 80.0% and is
// still ok, and 94.99 prints as 95.0% and is still a warning. An ok rule reports the warning limit
// as its threshold, here 80, and only a critical one reports 95. NaN compares false with both
// limits and therefore ends up ok.
TEST(ThresholdRule, AtBelowAndAboveEachLimit) {
  struct Case {
    double value;
    RuleLevel level;
    double threshold;
    std::string message;
  };
  const std::vector<Case> cases = {
      {42.0, RuleLevel::ok, 80.0, "CPU 42.0% (1s snapshot)"},
      {79.99, RuleLevel::ok, 80.0, "CPU 80.0% (1s snapshot)"},
      {80.0, RuleLevel::warning, 80.0, "CPU 80.0% ≥ warning 80% (1s snapshot)"},
      {80.01, RuleLevel::warning, 80.0, "CPU 80.0% ≥ warning 80% (1s snapshot)"},
      {94.99, RuleLevel::warning, 80.0, "CPU 95.0% ≥ warning 80% (1s snapshot)"},
      {95.0, RuleLevel::critical, 95.0, "CPU 95.0% ≥ critical 95% (1s snapshot)"},
      {100.0, RuleLevel::critical, 95.0, "CPU 100.0% ≥ critical 95% (1s snapshot)"},
      {std::nan(""), RuleLevel::ok, 80.0, ""},
  };
  for (const auto& c : cases) {
    const RuleResult r = threshold_rule("cpu", "CPU", " (1s snapshot)", c.value, 80.0, 95.0);
    EXPECT_EQ(r.metric, "cpu");
    EXPECT_EQ(r.level, c.level) << c.value;
    EXPECT_EQ(r.threshold, c.threshold) << c.value;
    // The NaN row has no message to compare, since only its level and threshold are of interest.
    if (!c.message.empty()) {
      EXPECT_EQ(r.message, c.message);
    }
    // The value is present in each row, even when it is NaN.
    ASSERT_TRUE(r.value);
  }
}

// A tie goes to the even last digit, so 85.25 prints as 85.2 and 91.25 as 91.2, where rounding
// half up would give 85.3 and 91.3.
TEST(ThresholdRule, DecimalsRoundTheExactValueTiesToEven) {
  // 85.25 and 91.25 are exact ties at one decimal; 92.5 and 93.5 at none.
  EXPECT_EQ(threshold_rule("m", "Memory", "", 85.25, 85, 95).message, "Memory 85.2% ≥ warning 85%");
  EXPECT_EQ(threshold_rule("m", "Memory", "", 91.25, 85, 95).message, "Memory 91.2% ≥ warning 85%");
  EXPECT_EQ(threshold_rule("m", "Memory", "", 85.35, 85, 95).message, "Memory 85.3% ≥ warning 85%");  // 85.349999...
  // The limit is printed without decimals and follows the same tie rule: 92.5 becomes 92, while
  // 93.5 in the next check becomes 94.
  EXPECT_EQ(threshold_rule("m", "Disk", "", 93.0, 92.5, 99).message, "Disk 93.0% ≥ warning 92%");
  EXPECT_EQ(threshold_rule("m", "Disk", "", 94.0, 80, 93.5).message, "Disk 94.0% ≥ critical 94%");
}

// CPU, memory and root disk each give a rule even when they are fine. Load, swap, inodes, other
// mounts, services and processes stay silent until they have something to report, which leaves
// exactly three rules here.
TEST(Evaluation, CalmReportIsHealthy) {
  const Evaluation e = evaluate_health(calm_report(), Thresholds{}, {});
  ASSERT_EQ(e.rules.size(), 3u);
  EXPECT_EQ(e.rules[0], (RuleResult{"cpu", RuleLevel::ok, "CPU 42.0% (1s snapshot)", 42.0, 80.0}));
  EXPECT_EQ(e.rules[1], (RuleResult{"memory", RuleLevel::ok, "Memory 50.0%", 50.0, 85.0}));
  EXPECT_EQ(e.rules[2], (RuleResult{"disk:/", RuleLevel::ok, "Root disk 41.0%", 41.0, 80.0}));
  EXPECT_EQ(e.status, HealthStatus::healthy);
  EXPECT_EQ(e.summary, "All available indicators within thresholds");
}

TEST(Evaluation, EachThresholdAtItsBoundary) {
  struct Case {
    std::string name;
    // Receives the calm report and the default thresholds and edits them in place, so a case can
    // move a limit as well as a figure.
    std::function<void(HealthReport&, Thresholds&)> change;
    std::string metric;
    std::optional<std::string> rule;  // "level|message", none when no rule of that metric
    HealthStatus status;
  };
  // Limits are inclusive: 84.99 passes and 85.0 warns. Rows without a rule expect complete silence
  // for that metric, unlike memory and root, which still expect their ok text. Swap, load and
  // zombie advisories leave the status healthy.
  const std::vector<Case> cases = {
      {"memory below", [](auto& r, auto&) { r.memory->percent_used = 84.99; }, "memory", "ok|Memory 85.0%",
       HealthStatus::healthy},
      {"memory at warning", [](auto& r, auto&) { r.memory->percent_used = 85.0; }, "memory",
       "warning|Memory 85.0% ≥ warning 85%", HealthStatus::warning},
      {"memory at critical", [](auto& r, auto&) { r.memory->percent_used = 95.0; }, "memory",
       "critical|Memory 95.0% ≥ critical 95%", HealthStatus::critical},
      {"root below", [](auto& r, auto&) { r.root->percent_used = 79.99; }, "disk:/", "ok|Root disk 80.0%",
       HealthStatus::healthy},
      {"root at warning", [](auto& r, auto&) { r.root->percent_used = 80.0; }, "disk:/",
       "warning|Root disk 80.0% ≥ warning 80%", HealthStatus::warning},
      {"root above critical", [](auto& r, auto&) { r.root->percent_used = 90.5; }, "disk:/",
       "critical|Root disk 90.5% ≥ critical 90%", HealthStatus::critical},
      {"mount below", [](auto& r, auto&) { r.filesystems.push_back(mount("/var", 79.99)); }, "disk:/var", std::nullopt,
       HealthStatus::healthy},
      {"mount at warning", [](auto& r, auto&) { r.filesystems.push_back(mount("/var", 80.0)); }, "disk:/var",
       "warning|Disk /var 80.0% ≥ warning 80%", HealthStatus::warning},
      {"mount at critical", [](auto& r, auto&) { r.filesystems.push_back(mount("/var", 90.0)); }, "disk:/var",
       "critical|Disk /var 90.0% ≥ critical 90%", HealthStatus::critical},
      {"inodes below", [](auto& r, auto&) { r.filesystems.push_back(mount("/var", 1, false, 84.99)); },
       "inodes:", std::nullopt, HealthStatus::healthy},
      {"inodes at warning", [](auto& r, auto&) { r.filesystems.push_back(mount("/var", 1, false, 85.0)); },
       "inodes:", "warning|Inodes /var 85.0% ≥ warning 85%", HealthStatus::warning},
      {"inodes at critical", [](auto& r, auto&) { r.filesystems.push_back(mount("/var", 1, false, 95.0)); },
       "inodes:", "critical|Inodes /var 95.0% ≥ critical 95%", HealthStatus::critical},
      {"swap below", [](auto& r, auto&) { r.memory->swap_percent = 49.99; }, "swap", std::nullopt,
       HealthStatus::healthy},
      {"swap at advisory", [](auto& r, auto&) { r.memory->swap_percent = 50.0; }, "swap",
       "advisory|Swap 50.0% in use (advisory ≥ 50%)", HealthStatus::healthy},
      {"swap 60 without critical", [](auto& r, auto&) { r.memory->swap_percent = 60.0; }, "swap",
       "advisory|Swap 60.0% in use (advisory ≥ 50%)", HealthStatus::healthy},
      {"swap 60 with critical 55",
       [](auto& r, auto& t) {
         // With the default thresholds 60% swap gives just an advisory. Setting a critical limit
         // of 55 turns the same figure into a critical rule, and the status follows.
         r.memory->swap_percent = 60.0;
         t.swap_critical = 55.0;
       },
       "swap", "critical|Swap 60.0% ≥ critical 55%", HealthStatus::critical},
      {"swap below set critical",
       [](auto& r, auto& t) {
         // Just under the limit that was set, the rule falls back to the advisory. The text says
         // 55.0% because 54.99 is rounded for display only.
         r.memory->swap_percent = 54.99;
         t.swap_critical = 55.0;
       },
       "swap", "advisory|Swap 55.0% in use (advisory ≥ 50%)", HealthStatus::healthy},
      {"load below", [](auto& r, auto&) { r.cpu->load_per_core = 1.49; }, "load", std::nullopt, HealthStatus::healthy},
      {"load at advisory", [](auto& r, auto&) { r.cpu->load_per_core = 1.5; }, "load",
       "advisory|1-min load is 1.50× logical cores (advisory ≥ 1.50×)", HealthStatus::healthy},
      {"load above",
       [](auto& r, auto& t) {
         // Load is printed with two decimals, so 3.257 becomes 3.26, and the limit in the message
         // is the one set here instead of the default 1.50.
         r.cpu->load_per_core = 3.257;
         t.load_per_core_advisory = 0.75;
       },
       "load", "advisory|1-min load is 3.26× logical cores (advisory ≥ 0.75×)", HealthStatus::healthy},
      {"zombies four", [](auto& r, auto&) { r.processes->zombies = 4; }, "processes", std::nullopt,
       HealthStatus::healthy},
      {"zombies five", [](auto& r, auto&) { r.processes->zombies = 5; }, "processes", "advisory|5 zombie processes",
       HealthStatus::healthy},
      {"zombies unknown", [](auto& r, auto&) { r.processes->zombies.reset(); }, "processes", std::nullopt,
       HealthStatus::healthy},
  };
  for (const auto& c : cases) {
    // Both objects are built anew for each case, so a change made by one row cannot leak into the
    // next.
    HealthReport report = calm_report();
    Thresholds thresholds;
    c.change(report, thresholds);
    const Evaluation e = evaluate_health(report, thresholds, {});
    const auto found = rules_of(e, c.metric);
    if (c.rule) {
      // Comparing the whole vector also fails when the metric has a second rule, not just when the
      // text differs.
      EXPECT_EQ(found, std::vector<std::string>{*c.rule}) << c.name;
    } else {
      EXPECT_TRUE(found.empty()) << c.name << ": " << (found.empty() ? "" : found[0]);
    }
    EXPECT_EQ(e.status, c.status) << c.name;
  }
}

// Each rule carries the limit that decided it. Swap at 60 has passed both the advisory limit of 50
// and the critical limit of 55, and reports 55. The zombie count is an integer in the report but
// appears as 7.0 against 5.0 in the rule.
TEST(Evaluation, RuleValuesAndThresholds) {
  HealthReport report = calm_report();
  report.memory->swap_percent = 60.0;
  report.cpu->load_per_core = 2.0;
  report.processes->zombies = 7;
  Thresholds thresholds;
  thresholds.swap_critical = 55.0;
  const Evaluation e = evaluate_health(report, thresholds, {});
  EXPECT_EQ(*find_rule(e, "swap"), (RuleResult{"swap", RuleLevel::critical, "Swap 60.0% ≥ critical 55%", 60.0, 55.0}));
  EXPECT_EQ(find_rule(e, "load")->value, 2.0);
  EXPECT_EQ(find_rule(e, "load")->threshold, 1.5);
  EXPECT_EQ(*find_rule(e, "processes"), (RuleResult{"processes", RuleLevel::advisory, "7 zombie processes", 7.0, 5.0}));
  // Order: cpu, load, memory, swap, root, other disks, inodes, services, processes.
  std::vector<std::string> metrics;
  for (const auto& r : e.rules) metrics.push_back(r.metric);
  EXPECT_EQ(metrics, (std::vector<std::string>{"cpu", "load", "memory", "swap", "disk:/", "processes"}));
}

// A read-only root is critical, whereas a read-only mount elsewhere is a warning. Being read-only
// adds a rule of its own, so root keeps its ok usage rule beside it.
TEST(Evaluation, ReadOnlyMountsAndOtherFilesystems) {
  HealthReport report = calm_report();
  report.root->read_only = true;
  // The "/" entry is read-only here as well, yet the root message is expected once, because the
  // pass over other disks skips that entry. /boot at 12% and /tmp with 50% of its inodes used give
  // no rule.
  report.filesystems = {mount("/", 41, true, 90.0), mount("/boot", 12.0), mount("/var", 85.0),
                        mount("/data", 10.0, true), mount("/tmp", 10.0, false, 50.0)};
  const Evaluation e = evaluate_health(report, Thresholds{}, {});
  EXPECT_EQ(rules_of(e, "disk:"),
            (std::vector<std::string>{"ok|Root disk 41.0%", "critical|Root filesystem is mounted read-only",
                                      "warning|Disk /var 85.0% ≥ warning 80%", "warning|/data is mounted read-only"}));
  // A read-only rule compares no figure with a limit, so it has no value.
  EXPECT_EQ(find_rule(e, "disk:/data")->value, std::nullopt);
  // The inode pass includes "/" and reads the list, not the root record.
  EXPECT_EQ(rules_of(e, "inodes:"), (std::vector<std::string>{"warning|Inodes / 90.0% ≥ warning 85%"}));
  EXPECT_EQ(find_rule(e, "inodes:/")->threshold, 85.0);
  // Only the root rule is critical, and it outweighs the three warnings. The summary leaves out
  // the ok rule for root usage.
  EXPECT_EQ(e.status, HealthStatus::critical);
  EXPECT_EQ(e.summary,
            "Root filesystem is mounted read-only; Disk /var 85.0% ≥ warning 80%; /data is mounted read-only; "
            "Inodes / 90.0% ≥ warning 85%");
}

// Two kinds of rule can arise. A required key with no running unit gives one rule named after the
// key, and a failed unit gives one named after the unit. The failed unit is critical if its key is
// required and nothing runs for it, as with mysql. It is a warning if another unit of the key
// runs, as with php8.3-fpm, or if nothing is expected of the key.
TEST(Evaluation, ServicesAgainstExpectations) {
  struct Case {
    std::string name;
    // No value means that the service list could not be read, which differs from a list with no
    // entries.
    std::optional<std::vector<ServiceStatus>> services;
    std::vector<ServiceExpectation> expected;
    std::vector<std::string> rules;  // "metric|level|message"
  };
  // If permission denied is the only state found, a missing required service is just a warning,
  // because its real state is not known. Stopped or unknown units make it critical, and the
  // message lists them in report order. A not_installed entry counts the same as no entry. Without
  // a service list, a single warning names the required keys and skips the ignored ones.
  const std::vector<Case> cases = {
      {"required php-fpm, one running and one failed",
       std::vector{service("php-fpm", "php8.2-fpm.service", ServiceState::failed),
                   service("php-fpm", "php8.3-fpm.service", ServiceState::running)},
       expect({{"php-fpm", "required"}}),
       {"service:php8.2-fpm.service|warning|php8.2-fpm is in a failed state"}},
      {"required mysql only failed",
       std::vector{service("mysql", "mysql.service", ServiceState::failed)},
       expect({{"mysql", "required"}}),
       {"service:mysql|critical|Required service mysql is not running (mysql failed)",
        "service:mysql.service|critical|mysql is in a failed state"}},
      {"required redis permission denied",
       std::vector{service("redis", "redis-server.service", ServiceState::permission_denied)},
       expect({{"redis", "required"}}),
       {"service:redis|warning|Required service redis is not running (redis-server permission denied)"}},
      {"required with stopped and unknown",
       std::vector{service("redis", "redis.service.service", ServiceState::unknown),
                   service("redis", "redis-server.service", ServiceState::stopped)},
       expect({{"redis", "required"}}),
       {"service:redis|critical|Required service redis is not running (redis unknown, redis-server stopped)"}},
      {"required nginx missing",
       std::vector<ServiceStatus>{},
       expect({{"nginx", "required"}}),
       {"service:nginx|critical|Required service nginx is not installed"}},
      {"required nginx only not installed",
       std::vector{service("nginx", "nginx.service", ServiceState::not_installed)},
       expect({{"nginx", "required"}}),
       {"service:nginx|critical|Required service nginx is not installed"}},
      {"ignored failed service",
       std::vector{service("mysql", "mysql.service", ServiceState::failed)},
       expect({{"mysql", "ignored"}}),
       {}},
      {"failed service without expectation",
       std::vector{service("mysql", "mysql.service", ServiceState::failed)},
       {},
       {"service:mysql.service|warning|mysql is in a failed state"}},
      {"unknown expectation word counts as none",
       std::vector{service("mysql", "mysql.service", ServiceState::failed)},
       expect({{"mysql", "maybe"}}),
       {"service:mysql.service|warning|mysql is in a failed state"}},
      {"first entry of a key counts",
       std::vector{service("nginx", "nginx.service", ServiceState::failed)},
       expect({{"nginx", "ignored"}, {"nginx", "required"}}),
       {}},
      {"running required service",
       std::vector{service("nginx", "nginx.service", ServiceState::running)},
       expect({{"nginx", "required"}}),
       {}},
      {"no service list with required keys",
       std::nullopt,
       expect({{"nginx", "required"}, {"redis", "ignored"}, {"php-fpm", "required"}}),
       {"services|warning|Cannot verify required services (nginx, php-fpm): systemctl unavailable"}},
      {"no service list without required keys", std::nullopt, expect({{"redis", "ignored"}}), {}},
  };
  for (const auto& c : cases) {
    HealthReport report = calm_report();
    report.services = c.services;
    const Evaluation e = evaluate_health(report, Thresholds{}, c.expected);
    std::vector<std::string> found;
    for (const auto& r : e.rules) {
      // The prefix has no colon so that it catches the general "services" rule as well as the
      // "service:" ones.
      if (r.metric.starts_with("service")) {
        found.push_back(r.metric + "|" + std::string(rule_level_word(r.level)) + "|" + r.message);
        // Service rules rest on a state and not on a measurement, so they have neither value nor
        // threshold.
        EXPECT_FALSE(r.value || r.threshold) << c.name;
      }
    }
    EXPECT_EQ(found, c.rules) << c.name;
  }
}

// CPU utilisation, memory and root disk are all missing, so the status is unknown even though the
// mysql rules are critical. The rules are still produced, with an info entry for each unreadable
// metric, but the summary gives the general explanation instead of joining them.
TEST(Evaluation, UnknownWhenNoCoreMetricIsReadable) {
  HealthReport report;
  report.cpu = CpuMetrics{};
  report.cpu->load_per_core = 2.0;  // a CPU record without utilisation still gets its load rule
  report.services = std::vector{service("mysql", "mysql.service", ServiceState::failed)};
  const Evaluation e = evaluate_health(report, Thresholds{}, expect({{"mysql", "required"}}));
  EXPECT_EQ(e.status, HealthStatus::unknown);
  EXPECT_EQ(e.summary, "Connected, but no core metrics (CPU, memory, disk) were readable");
  EXPECT_EQ(rules_of(e, ""), (std::vector<std::string>{
                                 "info|CPU utilization unavailable",
                                 "advisory|1-min load is 2.00× logical cores (advisory ≥ 1.50×)",
                                 "info|Memory metrics unavailable",
                                 "info|Root disk usage unavailable",
                                 "critical|Required service mysql is not running (mysql failed)",
                                 "critical|mysql is in a failed state",
                             }));
  EXPECT_FALSE(e.rules[0].value || e.rules[0].threshold);

  // With memory readable the levels decide as usual.
  report.memory = MemoryMetrics{};
  // One readable core metric is enough to leave the unknown status. Memory at 10% is itself ok, so
  // the critical status comes from the mysql rules.
  report.memory->percent_used = 10.0;
  const Evaluation with_memory = evaluate_health(report, Thresholds{}, expect({{"mysql", "required"}}));
  EXPECT_EQ(with_memory.status, HealthStatus::critical);
  EXPECT_EQ(with_memory.summary, "Required service mysql is not running (mysql failed); mysql is in a failed state");
  // An empty report: unknown as well.
  EXPECT_EQ(evaluate_health(HealthReport{}, Thresholds{}, {}).status, HealthStatus::unknown);
}

// The summary follows the order of the rules and not their severity, so the CPU warning stands
// before the memory critical. The status takes the highest level found.
TEST(Evaluation, SummaryJoinsWarningsAndCriticalsInRuleOrder) {
  HealthReport report = calm_report();
  report.cpu->utilization_percent = 85.0;
  // Well above the advisory limit, yet absent from the expected summary, because advisories are
  // not joined into it.
  report.cpu->load_per_core = 4.0;
  report.memory->percent_used = 96.0;
  report.filesystems.push_back(mount("/var", 81.0));
  const Evaluation e = evaluate_health(report, Thresholds{}, {});
  EXPECT_EQ(e.status, HealthStatus::critical);
  EXPECT_EQ(e.summary,
            "CPU 85.0% ≥ warning 80% (1s snapshot); Memory 96.0% ≥ critical 95%; Disk /var 81.0% ≥ warning 80%");
}

// Comma as decimal separator, as a German locale has it.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3, not the digit, which asks for groups of three digits. A stream
  // using this locale would write 1234.5 with two decimals as "1.234,50".
  std::string do_grouping() const override { return "\3"; }
};

TEST(Evaluation, NumbersIgnoreTheGlobalLocale) {
  // The new locale takes ownership of the facet and deletes it with its last user, so no delete is
  // needed. The facet replaces the standard number punctuation, and the old global locale is kept
  // for restoring.
  const std::locale previous = std::locale::global(std::locale(std::locale("C.UTF-8"), new CommaDecimals));
  // A stream copies the global locale when it is constructed, so this one has to be created after
  // the switch.
  std::ostringstream naive;
  naive << std::fixed << std::setprecision(1) << 91.25;
  HealthReport report = calm_report();
  report.memory->percent_used = 91.25;
  // Large enough to need a thousands separator, so grouping would show up in the message as well
  // as the decimal comma.
  report.cpu->load_per_core = 1234.5;
  const Evaluation e = evaluate_health(report, Thresholds{}, {});
  // Restored before the checks, so that neither their output nor later tests run under the comma
  // locale.
  std::locale::global(previous);
  EXPECT_EQ(naive.str(), "91,2") << "the locale is in effect for stream formatting";
  EXPECT_EQ(find_rule(e, "memory")->message, "Memory 91.2% ≥ warning 85%");
  EXPECT_EQ(find_rule(e, "load")->message, "1-min load is 1234.50× logical cores (advisory ≥ 1.50×)");
  EXPECT_EQ(e.summary, "Memory 91.2% ≥ warning 85%");
}

// The error kind becomes the metric of the single rule, and the message serves as both rule text
// and summary. The status is passed through as given.
TEST(FailedCheckEvaluation, OneCriticalRuleNamedAfterTheKind) {
  const Evaluation e = failed_check_evaluation(HealthStatus::unreachable, "ssh_unavailable", "Connection timed out.");
  EXPECT_EQ(
      e, (Evaluation{HealthStatus::unreachable,
                     "Connection timed out.",
                     {{"ssh_unavailable", RuleLevel::critical, "Connection timed out.", std::nullopt, std::nullopt}}}));
}

TEST(Evaluation, RealCollectorOnThisMachine) {
  // Quoting the here-document marker keeps the outer shell from expanding "$" and backquotes, so
  // the inner sh receives the script unchanged. The closing marker is recognised only at the start
  // of a line, so the script text has to end with a newline.
  const std::string command = "sh -s <<'CVN_END'\n" + std::string(collector_script()) + "CVN_END\n";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[65536];
  // fread may deliver the output in several pieces, so they are appended until it returns 0.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);

  const auto report = parse_collector_output(output);
  ASSERT_TRUE(report) << collector_error_text(report.error());
  // An app server with PHP and MySQL requires mysql, nginx and php-fpm, the three keys named in
  // the warning below.
  Server app;
  app.server_type = "app";
  app.php_version = "8.3";
  app.database_type = "mysql";
  const auto expected = expected_services(app, {});
  const Evaluation e = evaluate_health(*report, Thresholds{}, expected);

  // Stops the test before the optionals are dereferenced below. With these figures present the
  // status cannot be unknown.
  ASSERT_TRUE(report->cpu && report->cpu->utilization_percent && report->memory && report->root);
  EXPECT_NE(e.status, HealthStatus::unknown);
  // The machine's figures vary from run to run, so the rules are compared with the parsed report
  // and not with fixed numbers.
  EXPECT_EQ(find_rule(e, "cpu")->value, report->cpu->utilization_percent);
  EXPECT_EQ(find_rule(e, "memory")->value, report->memory->percent_used);
  EXPECT_EQ(find_rule(e, "disk:/")->value, report->root->percent_used);
  // No systemd here: the service list is missing, so the required services cannot be verified.
  ASSERT_FALSE(report->services);
  const RuleResult* services = find_rule(e, "services");
  ASSERT_NE(services, nullptr);
  EXPECT_EQ(services->message, "Cannot verify required services (mysql, nginx, php-fpm): systemctl unavailable");
  // The services warning alone rules out healthy, however idle the machine is. Its text is
  // searched for within the summary, because a busy or full machine may add entries of its own.
  EXPECT_NE(e.status, HealthStatus::healthy);
  EXPECT_NE(e.summary.find(services->message), std::string::npos);
  // The evaluation survives its stored form.
  EXPECT_EQ(parse_evaluation_json(evaluation_to_json(e)).value(), e);
}

}  // namespace
}  // namespace corvane
