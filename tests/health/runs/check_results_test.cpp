/*
 * Feeds hand-made check outcomes to build_check_records and compares the sample, error and
 * connectivity that come back; no server and no database take part. The first test takes one
 * collected outcome, one collector failure and five connection failures through the same call. The
 * second pins the word each failure kind is stored under, both in the error and in the metric of
 * the evaluation's rule. The third pins how collector_error_kind turns a parse error into one of
 * those kinds.
 */
#include "health/runs/check_results.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane {
namespace {

TEST(CheckRecords, EachOutcomeBecomesItsSampleErrorAndConnectivity) {
  HealthReport report;
  CpuMetrics cpu;
  // The report's parts are filled with values that differ from each other, so a column taken from
  // the wrong field shows up.
  cpu.logical_cpus = 4;
  cpu.utilization_percent = 12.5;
  cpu.sample_ms = 250;
  cpu.load1 = 0.5;
  report.cpu = cpu;
  FilesystemUsage root;
  root.mount_point = "/";
  // The report's total is unsigned and the sample's column is signed. The largest unsigned value
  // must come out as 9223372036854775807, the largest signed one, and not wrap round to -1.
  root.total = std::numeric_limits<std::uint64_t>::max();
  root.used = 10;
  report.root = root;
  report.host.uptime_seconds = 99;
  // The evaluation is handed in ready-made. A critical status says something about the server, not
  // about the check, so the sample below is still a successful one.
  const Evaluation evaluation{HealthStatus::critical, "Disk full", {}};

  const CheckRecords collected =
      build_check_records(CheckOutcome{CheckOutcome::Collected{report, 1200, 35}}, evaluation, "run", "srv", true);
  EXPECT_TRUE(collected.sample.successful);
  EXPECT_EQ(collected.sample.status, HealthStatus::critical);
  EXPECT_EQ(collected.sample.duration_ms, 1200);
  EXPECT_EQ(collected.sample.ssh_latency_ms, std::optional<std::int64_t>(35));
  EXPECT_EQ(collected.sample.cpu_count, std::optional<std::int64_t>(4));
  EXPECT_EQ(collected.sample.root_total, std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(collected.sample.mem_total, std::nullopt);  // no memory part: the memory columns stay empty
  EXPECT_EQ(collected.sample.uptime_seconds, std::optional<std::int64_t>(99));
  EXPECT_EQ(collected.sample.report, std::optional<HealthReport>(report));
  EXPECT_EQ(collected.error, std::nullopt);
  EXPECT_EQ(collected.connectivity.state, ConnectivityState::connected);
  EXPECT_EQ(collected.connectivity.host_key, HostKeyState::trusted);
  EXPECT_TRUE(collected.sample.is_demo);

  // The login worked and only the collector failed, hence "connected" with its latency of 40. No
  // evaluation is handed in, so the records must come with one of their own.
  const CheckRecords collector =
      build_check_records(CheckOutcome{CheckOutcome::CollectorFailed{CheckFailureKind::collector_parse,
                                                                     "The collector output was malformed: x", 900, 40}},
                          std::nullopt, "run", "srv", false);
  EXPECT_FALSE(collector.sample.successful);
  EXPECT_EQ(collector.sample.status, HealthStatus::unknown);
  EXPECT_EQ(collector.sample.ssh_latency_ms, std::optional<std::int64_t>(40));
  EXPECT_EQ(collector.error, (std::optional<std::pair<std::string, std::string>>{
                                 {"collector_parse", "The collector output was malformed: x"}}));
  EXPECT_EQ(collector.connectivity.state, ConnectivityState::connected);
  // The connection has nothing to report here: the collector's message goes to the error alone.
  EXPECT_EQ(collector.connectivity.last_error, std::nullopt);
  // An ASSERT, because the next lines index the first rule and an empty list would be read out of
  // bounds.
  ASSERT_EQ(collector.sample.evaluation.rules.size(), 1u);
  EXPECT_EQ(collector.sample.evaluation.rules[0].metric, "collector_parse");
  EXPECT_EQ(collector.sample.evaluation.rules[0].level, RuleLevel::critical);
  EXPECT_EQ(collector.sample.report, std::nullopt);
  EXPECT_EQ(collector.sample.cpu_percent, std::nullopt);

  // One connection failure and what must be stored for it. An empty host_key means that the
  // failure leaves the host key state unset.
  struct Case {
    CheckOutcome::ConnectionFailed failure;
    HealthStatus status;
    std::string detail;
    std::optional<HostKeyState> host_key;
  };
  // The detail is the message, the hint and, if there is any, ssh's own text in brackets:
  // "Refused.", "Check the port." and "refused" give "Refused. Check the port. (ssh: refused)".
  // With an empty ssh text the brackets are left out.
  const std::vector<Case> failures = {
      {{"Unknown key.", "Approve it.", SshFailureKind::host_key_unknown, ConnectivityState::host_key_unknown, "", 5},
       HealthStatus::unreachable,
       "Unknown key. Approve it.",
       HostKeyState::untrusted},
      {{"Changed key.", "Verify.", SshFailureKind::host_key_mismatch, ConnectivityState::host_key_mismatch, "WARNING",
        5},
       HealthStatus::unreachable,
       "Changed key. Verify. (ssh: WARNING)",
       HostKeyState::mismatch},
      {{"Refused.", "Check the port.", SshFailureKind::connection_refused, ConnectivityState::unreachable, "refused",
        5},
       HealthStatus::unreachable,
       "Refused. Check the port. (ssh: refused)",
       std::nullopt},
      {{"Bad port.", "Review this server's SSH settings.", CheckFailureKind::configuration,
        ConnectivityState::unsupported_configuration, "", 0},
       HealthStatus::unknown,
       "Bad port. Review this server's SSH settings.",
       std::nullopt},
      // A message that ends in an operating-system text gets its full stop before the hint.
      {{"Could not start /usr/bin/ssh: No such file or directory", "Install the OpenSSH client.",
        CheckFailureKind::ssh_unavailable, ConnectivityState::error, "", 0},
       HealthStatus::unreachable,
       "Could not start /usr/bin/ssh: No such file or directory. Install the OpenSSH client.",
       std::nullopt},
  };
  for (const auto& c : failures) {
    // The expected word comes from failure_kind_word itself; the next test compares the words with
    // literals.
    const std::string kind(failure_kind_word(c.failure.kind));
    SCOPED_TRACE(kind);
    const CheckRecords failed = build_check_records(CheckOutcome{c.failure}, std::nullopt, "run", "srv", false);
    EXPECT_EQ(failed.sample.status, c.status);
    // Three of the failures took 5 ms, yet a duration without a login is no latency.
    EXPECT_EQ(failed.sample.ssh_latency_ms, std::nullopt);
    EXPECT_EQ(failed.error->first, kind);
    EXPECT_EQ(failed.error->second, c.detail);
    EXPECT_EQ(failed.connectivity.state, c.failure.state);
    // Connectivity and the evaluation's summary take the bare message; the hint and ssh's text
    // appear in the error's detail only.
    EXPECT_EQ(failed.connectivity.last_error, std::optional<std::string>(c.failure.message));
    EXPECT_EQ(failed.connectivity.host_key, c.host_key);
    EXPECT_EQ(failed.sample.evaluation.summary, c.failure.message);
  }
}

// Each failure is stored and evaluated under its word, the one the interface names.
TEST(CheckRecords, FailureKindsAreStoredAsTheirWords) {
  // A connection failure's kind can come from either enum, so both are represented.
  const std::vector<std::pair<ConnectionFailureKind, std::string>> connection = {
      {CheckFailureKind::configuration, "configuration"}, {CheckFailureKind::ssh_unavailable, "ssh_unavailable"},
      {SshFailureKind::timed_out, "timed_out"},           {SshFailureKind::host_key_revoked, "host_key_revoked"},
      {SshFailureKind::remote_error, "remote_error"},
  };
  for (const auto& [kind, word] : connection) {
    SCOPED_TRACE(word);
    const CheckOutcome::ConnectionFailed failure{"m", "h", kind, ConnectivityState::error, "", 1};
    const CheckRecords records = build_check_records(CheckOutcome{failure}, std::nullopt, "run", "srv", false);
    // Stops here when there is no error, since the next line reads through the optional.
    ASSERT_TRUE(records.error);
    EXPECT_EQ(records.error->first, word);
    ASSERT_EQ(records.sample.evaluation.rules.size(), 1u);
    EXPECT_EQ(records.sample.evaluation.rules[0].metric, word);
  }
  const std::vector<std::pair<CheckFailureKind, std::string>> collector = {
      {CheckFailureKind::collector_no_output, "collector_no_output"},
      {CheckFailureKind::collector_version, "collector_version"},
      {CheckFailureKind::collector_parse, "collector_parse"},
      {CheckFailureKind::collector_timeout, "collector_timeout"},
  };
  for (const auto& [kind, word] : collector) {
    SCOPED_TRACE(word);
    const CheckRecords records = build_check_records(
        CheckOutcome{CheckOutcome::CollectorFailed{kind, "m", 1, std::nullopt}}, std::nullopt, "run", "srv", false);
    ASSERT_TRUE(records.error);
    EXPECT_EQ(records.error->first, word);
    ASSERT_EQ(records.sample.evaluation.rules.size(), 1u);
    EXPECT_EQ(records.sample.evaluation.rules[0].metric, word);
  }
}

// Only an empty output and an unsupported version have kinds of their own. Output without an
// envelope and a malformed one are both stored as collector_parse.
TEST(CheckRecords, CollectorErrorKinds) {
  EXPECT_EQ(collector_error_kind({CollectorParseError::Empty{}}), CheckFailureKind::collector_no_output);
  EXPECT_EQ(collector_error_kind({CollectorParseError::NotFound{}}), CheckFailureKind::collector_parse);
  EXPECT_EQ(collector_error_kind({CollectorParseError::Malformed{"x"}}), CheckFailureKind::collector_parse);
  EXPECT_EQ(collector_error_kind({CollectorParseError::UnsupportedVersion{2}}), CheckFailureKind::collector_version);
}

}  // namespace
}  // namespace corvane
