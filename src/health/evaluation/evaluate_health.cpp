/*
 * Judges a health report by running a fixed sequence of checks that append to one list of rules:
 * CPU, load, memory, swap, disks, inodes, services, zombie processes. The status and the summary
 * are then derived from that list alone, except that a report without CPU, memory and root disk
 * figures is unknown whatever the rules say. The order of the checks is the order in which
 * findings appear in the summary, so moving a block changes the text users see.
 */
#include "health/evaluation/evaluate_health.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

namespace {

// Inclusive: 5 zombies raise the advisory, 4 do not.
constexpr std::uint64_t kZombieThreshold = 5;

// A fixed number of decimals of the double's exact value, a tie to the even digit; the same in
// every locale.
std::string decimals(double value, int places) {
  // The largest double has 309 digits before the point; with a sign, the point and the one or two
  // decimals used here it fits, which is why the result's error code is not looked at.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
  return std::string(buffer, result.ptr);
}

std::string_view state_in_words(ServiceState state) {
  switch (state) {
    case ServiceState::running: return "running";
    case ServiceState::stopped: return "stopped";
    case ServiceState::failed: return "failed";
    case ServiceState::not_installed: return "not installed";
    case ServiceState::unknown: return "unknown";
    case ServiceState::permission_denied: return "permission denied";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

// Strips the suffix repeatedly, so "a.service.service" becomes "a".
std::string_view without_service_suffix(std::string_view unit) {
  while (unit.ends_with(".service")) unit.remove_suffix(std::string_view(".service").size());
  return unit;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// Value and threshold stay empty for findings that do not come from comparing a number, such as a
// missing service.
RuleResult rule(std::string metric, RuleLevel level, std::string message, std::optional<double> value = std::nullopt,
                std::optional<double> threshold = std::nullopt) {
  return RuleResult{std::move(metric), level, std::move(message), value, threshold};
}

// The expectation word that counts for a key: that of its first entry.
std::optional<StoredExpectation> expectation_for(std::span<const ServiceExpectation> expected, std::string_view key) {
  const auto it = std::ranges::find(expected, key, &ServiceExpectation::service_key);
  if (it == expected.end()) return std::nullopt;
  return it->expectation;
}

// Keys whose first entry is "required", in list order.
std::vector<std::string> required_keys(std::span<const ServiceExpectation> expected) {
  std::vector<std::string> keys;
  for (const auto& e : expected) {
    // Both tests are needed when a key occurs twice. With nginx first as ignored and then as
    // required, the second entry is required but the first one's word counts, so nginx is left
    // out. The last test keeps a repeated key from being reported twice.
    if (e.expectation == Expectation::required && expectation_for(expected, e.service_key) == Expectation::required &&
        std::ranges::find(keys, e.service_key) == keys.end()) {
      keys.push_back(e.service_key);
    }
  }
  return keys;
}

// Yields at most one rule per required key, though several units may share a key. One running unit
// satisfies it: with one php-fpm unit stopped and another running, nothing is reported.
void judge_required_services(const std::vector<ServiceStatus>& services, std::span<const ServiceExpectation> expected,
                             std::vector<RuleResult>& rules) {
  for (const auto& key : required_keys(expected)) {
    std::vector<const ServiceStatus*> kept;
    for (const auto& s : services) {
      if (s.key == key && s.state != ServiceState::not_installed) kept.push_back(&s);
    }
    // Covers both a key with no unit in the list and a key whose units are all marked not
    // installed.
    if (kept.empty()) {
      rules.push_back(rule("service:" + key, RuleLevel::critical, "Required service " + key + " is not installed"));
      continue;
    }
    if (std::ranges::any_of(kept, [](const ServiceStatus* s) { return s->state == ServiceState::running; })) continue;
    std::vector<std::string> described;
    bool stopped_or_failed = false;
    for (const ServiceStatus* s : kept) {
      described.push_back(std::string(without_service_suffix(s->unit)) + " " + std::string(state_in_words(s->state)));
      // Unknown and permission denied mean the state could not be established, so they alone give
      // only a warning. One unit known to be stopped or failed makes it critical: "stopped" beside
      // "unknown" is critical.
      if (s->state != ServiceState::unknown && s->state != ServiceState::permission_denied) stopped_or_failed = true;
    }
    rules.push_back(rule("service:" + key, stopped_or_failed ? RuleLevel::critical : RuleLevel::warning,
                         "Required service " + key + " is not running (" + join(described, ", ") + ")"));
  }
}

// Reports by unit, not by key, and also covers services nobody set an expectation for. A required
// service whose only unit failed therefore appears twice: under its key from
// judge_required_services and under its unit name here.
void judge_failed_units(const std::vector<ServiceStatus>& services, std::span<const ServiceExpectation> expected,
                        std::vector<RuleResult>& rules) {
  for (const auto& s : services) {
    // Empty when the key has no expectation. An empty optional equals neither word below, so such
    // a failed unit is reported, as a warning.
    const auto expectation = expectation_for(expected, s.key);
    if (expectation == Expectation::ignored || s.state != ServiceState::failed) continue;
    // Another running unit of the same key means the service is still provided, which lowers a
    // required key's failed unit from critical to warning.
    const bool key_running = std::ranges::any_of(services, [&](const ServiceStatus& other) {
      return other.key == s.key && other.state == ServiceState::running;
    });
    const RuleLevel level =
        expectation == Expectation::required && !key_running ? RuleLevel::critical : RuleLevel::warning;
    rules.push_back(
        rule("service:" + s.unit, level, std::string(without_service_suffix(s.unit)) + " is in a failed state"));
  }
}

}  // namespace

RuleResult threshold_rule(std::string_view metric, std::string_view label, std::string_view suffix, double value,
                          double warning, double critical) {
  const std::string shown = std::string(label) + " " + decimals(value, 1) + "%";
  if (value >= critical) {
    return rule(std::string(metric), RuleLevel::critical,
                shown + " ≥ critical " + decimals(critical, 0) + "%" + std::string(suffix), value, critical);
  }
  if (value >= warning) {
    return rule(std::string(metric), RuleLevel::warning,
                shown + " ≥ warning " + decimals(warning, 0) + "%" + std::string(suffix), value, warning);
  }
  return rule(std::string(metric), RuleLevel::ok, shown + std::string(suffix), value, warning);
}

Evaluation evaluate_health(const HealthReport& report, const Thresholds& t,
                           std::span<const ServiceExpectation> expected) {
  std::vector<RuleResult> rules;
  // For checks repeated per filesystem, where an ok rule for each mount would only lengthen the
  // list. CPU, memory and root disk are pushed directly and so leave a rule even when ok.
  const auto add_unless_ok = [&](RuleResult r) {
    if (r.level != RuleLevel::ok) rules.push_back(std::move(r));
  };

  const bool has_cpu_utilization = report.cpu && report.cpu->utilization_percent;
  if (has_cpu_utilization) {
    rules.push_back(threshold_rule("cpu", "CPU", " (1s snapshot)", *report.cpu->utilization_percent, t.cpu_warning,
                                   t.cpu_critical));
  } else {
    rules.push_back(rule("cpu", RuleLevel::info, "CPU utilization unavailable"));
  }

  // Advisory at most: a high load by itself does not change the overall status.
  if (report.cpu && report.cpu->load_per_core && *report.cpu->load_per_core >= t.load_per_core_advisory) {
    const double load = *report.cpu->load_per_core;
    rules.push_back(rule("load", RuleLevel::advisory,
                         "1-min load is " + decimals(load, 2) + "× logical cores (advisory ≥ " +
                             decimals(t.load_per_core_advisory, 2) + "×)",
                         load, t.load_per_core_advisory));
  }

  if (!report.memory) {
    rules.push_back(rule("memory", RuleLevel::info, "Memory metrics unavailable"));
  } else {
    rules.push_back(
        threshold_rule("memory", "Memory", "", report.memory->percent_used, t.memory_warning, t.memory_critical));
    // Missing swap figures add no rule, unlike missing memory figures. The critical limit is
    // optional; without it swap can reach no more than an advisory.
    if (const auto swap = report.memory->swap_percent) {
      if (t.swap_critical && *swap >= *t.swap_critical) {
        rules.push_back(rule("swap", RuleLevel::critical,
                             "Swap " + decimals(*swap, 1) + "% ≥ critical " + decimals(*t.swap_critical, 0) + "%", swap,
                             t.swap_critical));
      } else if (*swap >= t.swap_advisory) {
        rules.push_back(
            rule("swap", RuleLevel::advisory,
                 "Swap " + decimals(*swap, 1) + "% in use (advisory ≥ " + decimals(t.swap_advisory, 0) + "%)", swap,
                 t.swap_advisory));
      }
    }
  }

  if (!report.root) {
    rules.push_back(rule("disk:/", RuleLevel::info, "Root disk usage unavailable"));
  } else {
    rules.push_back(
        threshold_rule("disk:/", "Root disk", "", report.root->percent_used, t.disk_warning, t.disk_critical));
    // Comes on top of the usage rule, so "disk:/" can occur twice in the list. A read-only root is
    // critical, while other read-only mounts get a warning.
    if (report.root->read_only)
      rules.push_back(rule("disk:/", RuleLevel::critical, "Root filesystem is mounted read-only"));
  }

  for (const auto& fs : report.filesystems) {
    // The root was judged above from report.root; without this skip a full root would be reported
    // twice.
    if (fs.mount_point == "/") continue;
    add_unless_ok(threshold_rule("disk:" + fs.mount_point, "Disk " + fs.mount_point, "", fs.percent_used,
                                 t.disk_warning, t.disk_critical));
    if (fs.read_only)
      rules.push_back(rule("disk:" + fs.mount_point, RuleLevel::warning, fs.mount_point + " is mounted read-only"));
  }
  // A separate pass keeps the inode findings after all disk findings. The root is not skipped
  // here, since its inodes are judged nowhere else.
  for (const auto& fs : report.filesystems) {
    if (!fs.inodes_percent) continue;
    add_unless_ok(threshold_rule("inodes:" + fs.mount_point, "Inodes " + fs.mount_point, "", *fs.inodes_percent,
                                 t.inode_warning, t.inode_critical));
  }

  // An absent list differs from an empty one. With an empty list each required service is reported
  // as not installed, which is critical; with no list nothing can be said about them, so one
  // warning names them all.
  if (report.services) {
    judge_required_services(*report.services, expected, rules);
    judge_failed_units(*report.services, expected, rules);
  } else if (const auto keys = required_keys(expected); !keys.empty()) {
    rules.push_back(rule("services", RuleLevel::warning,
                         "Cannot verify required services (" + join(keys, ", ") + "): systemctl unavailable"));
  }

  if (report.processes && report.processes->zombies && *report.processes->zombies >= kZombieThreshold) {
    const std::uint64_t zombies = *report.processes->zombies;
    rules.push_back(rule("processes", RuleLevel::advisory, std::to_string(zombies) + " zombie processes",
                         static_cast<double>(zombies), static_cast<double>(kZombieThreshold)));
  }

  Evaluation evaluation;
  RuleLevel highest = RuleLevel::ok;
  std::vector<std::string> findings;
  for (const auto& r : rules) {
    // Relies on the declaration order of RuleLevel: ok must be lowest, critical highest, and info
    // and advisory below warning, or a mere advisory would hide a warning.
    highest = std::max(highest, r.level);
    if (r.level == RuleLevel::warning || r.level == RuleLevel::critical) findings.push_back(r.message);
  }
  // Info and advisory rules leave the status healthy, and they are kept out of the summary too.
  evaluation.status = highest == RuleLevel::critical  ? HealthStatus::critical
                      : highest == RuleLevel::warning ? HealthStatus::warning
                                                      : HealthStatus::healthy;
  // Overrides even a critical service finding, which then shows only in the rules and not in the
  // summary.
  if (!report.memory && !report.root && !has_cpu_utilization) {
    evaluation.status = HealthStatus::unknown;
    evaluation.summary = "Connected, but no core metrics (CPU, memory, disk) were readable";
  } else {
    evaluation.summary = findings.empty() ? "All available indicators within thresholds" : join(findings, "; ");
  }
  // Moved last, since the loop above still reads the rules; the findings are copies of the
  // messages.
  evaluation.rules = std::move(rules);
  return evaluation;
}

Evaluation failed_check_evaluation(HealthStatus status, std::string_view kind, std::string_view message) {
  return Evaluation{status, std::string(message), {rule(std::string(kind), RuleLevel::critical, std::string(message))}};
}

}  // namespace corvane
