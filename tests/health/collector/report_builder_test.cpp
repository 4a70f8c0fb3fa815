/*
 * These tests feed probe output, keyed by section name, to build_health_report and check the typed
 * report and the list of metric errors that come out. A section carries an exit status and its
 * text; reading it either yields the text or records one error under the section's name. Later
 * steps can add errors of their own under names such as cpu, memory and disk. A failed step leaves
 * its part of the report absent and the others still run, so most tests supply only the sections
 * they need and look at specific errors. One test goes on to the stored check records.
 */
#include "health/collector/report_builder.h"

#include <gtest/gtest.h>

#include "health/runs/check_results.h"

namespace corvane {
namespace {

// Builds sections that all have exit status 0, so a test can concentrate on the text. Failing
// statuses are set by hand in the tests that need them.
Sections ok_sections(std::initializer_list<std::pair<const char*, const char*>> texts) {
  Sections sections;
  for (const auto& [name, out] : texts) sections[name] = Section{0, out};
  return sections;
}

// Flattens each error to "metric: message" in report order, so tests can compare order and wording
// or filter by prefix.
std::vector<std::string> metrics_of(const HealthReport& report) {
  std::vector<std::string> metrics;
  for (const auto& error : report.metric_errors) metrics.push_back(error.metric + ": " + error.message);
  return metrics;
}

TEST(SectionReading, FirstMatchingRowDecides) {
  struct Case {
    std::optional<Section> section;
    std::optional<std::string> text;
    std::string error;
  };
  // The status is judged before the text: -1 with empty output reports the status, not missing
  // data. Status 126 means permission denied whatever the text says, but the words "Permission
  // denied" count only with status 1, as the row with status 2 shows. Accepted text comes back
  // untrimmed.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "section missing"},
      {Section{0, " web-1 \n"}, " web-1 \n", ""},
      {Section{0, " \n\t"}, std::nullopt, "no data returned"},
      {Section{0, ""}, std::nullopt, "no data returned"},
      {Section{126, "some text"}, std::nullopt, "permission denied"},
      {Section{1, "cat: /proc/x: Permission denied"}, std::nullopt, "permission denied"},
      {Section{1, "nope"}, std::nullopt, "probe exited with status 1"},
      {Section{2, "Permission denied"}, std::nullopt, "probe exited with status 2"},
      {Section{-1, ""}, std::nullopt, "probe exited with status -1"},
  };
  for (const auto& c : cases) {
    Sections sections;
    // A case without a section leaves the key out altogether, because a missing section and an
    // empty one give different errors.
    if (c.section) sections["hostname"] = *c.section;
    std::vector<MetricError> errors;
    const auto text = section_error_text(sections, "hostname", errors);
    EXPECT_EQ(text ? std::optional<std::string>(std::string(*text)) : std::nullopt, c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], (MetricError{"hostname", c.error}));
    }
  }
}

TEST(ReportBuilding, NoSectionsGiveFourteenErrorsInStepOrder) {
  const HealthReport report = build_health_report({});
  // The order is part of the contract: errors appear in the order in which the builder works
  // through its steps.
  const std::vector<std::string> names = {"hostname", "kernel", "os_release", "date",   "uptime", "nproc",    "loadavg",
                                          "stat1",    "stat2",  "meminfo",    "mounts", "fsstat", "services", "procs"};
  // The exact count also shows that missing sections do not bring extra cpu, memory or disk errors
  // with them.
  ASSERT_EQ(report.metric_errors.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(report.metric_errors[i], (MetricError{names[i], "section missing"}));
  }
  EXPECT_EQ(report.host, HostInfo{});
  EXPECT_FALSE(report.cpu);
  EXPECT_FALSE(report.memory);
  EXPECT_FALSE(report.root);
  EXPECT_TRUE(report.filesystems.empty());
  // Services are optional while filesystems are a plain list, so only for services can "not known"
  // be told from "none found".
  EXPECT_FALSE(report.services);
  EXPECT_FALSE(report.processes);
  EXPECT_EQ(report.schema_version, 1);
  EXPECT_EQ(report.collector_version, 1);
}

TEST(ReportBuilding, HostFacts) {
  // The os_release text covers nested quotes, an empty value, a line without an equals sign and
  // blanks around key and value. In stat1 the unreadable "btime soon" is passed over, the next
  // btime is used and the one after it is ignored.
  const auto report = build_health_report(ok_sections({
      {"hostname", " web-1\n"},
      {"kernel", "6.8.0-45-generic\n"},
      {"os_release", "PRETTY_NAME=\"'Ubuntu 24.04.1 LTS'\"\nVERSION_ID=\nnot a pair\n ID = \"ubuntu\" "},
      {"date", " 1715775967\n"},
      {"uptime", "1234567.99 2469135.12"},
      {"stat1", "btime soon\nbtime 1714540800\nbtime 1\n"},
  }));
  EXPECT_EQ(report.host.hostname, "web-1");
  EXPECT_EQ(report.host.kernel, "6.8.0-45-generic");
  EXPECT_EQ(report.host.os_pretty_name, "Ubuntu 24.04.1 LTS");
  // A key with an empty value gives an empty string, not an absent one.
  EXPECT_EQ(report.host.os_version_id, "");
  EXPECT_EQ(report.host.os_id, "ubuntu");
  EXPECT_EQ(report.host.remote_time_utc, "2024-05-15T12:26:07Z");
  // The fraction is cut off, not rounded: 1234567.99 becomes 1234567.
  EXPECT_EQ(report.host.uptime_seconds, 1234567u);
  EXPECT_EQ(report.host.boot_time, "2024-05-01T05:20:00Z");
}

TEST(ReportBuilding, UnreadableHostValues) {
  struct Case {
    std::string uptime;
    std::optional<std::uint64_t> seconds;
    bool error;
  };
  // "inf" and "nan" are spellings a float parser may accept, yet they must not become a number of
  // seconds. Negative uptimes are refused too, but "-0" counts as zero.
  const std::vector<Case> cases = {
      {"-5.2 1", std::nullopt, true}, {"abc 1", std::nullopt, true}, {"inf 1", std::nullopt, true},
      {"nan", std::nullopt, true},    {"-0 1", 0u, false},           {"7 1", 7u, false},
  };
  for (const auto& c : cases) {
    Sections sections;
    sections["uptime"] = Section{0, c.uptime};
    sections["date"] = Section{0, "999999999999999"};  // beyond year 9999: no text, no error
    // This btime is a readable number that cannot be shown as a date. Unlike the unreadable "btime
    // soon" in HostFacts, it stops the search, so the good line after it is not used.
    sections["stat1"] = Section{0, "btime 99999999999999\nbtime 1714540800\n"};
    const auto report = build_health_report(sections);
    EXPECT_EQ(report.host.uptime_seconds, c.seconds) << c.uptime;
    // The sections left out add errors of their own, so only the uptime error is counted.
    const bool has_error =
        std::ranges::count(report.metric_errors, MetricError{"uptime", "unparseable /proc/uptime"}) == 1;
    EXPECT_EQ(has_error, c.error) << c.uptime;
    EXPECT_FALSE(report.host.remote_time_utc);
    EXPECT_FALSE(report.host.boot_time) << "an unrepresentable btime ends the search";
  }
}

TEST(ReportBuilding, CpuFromTwoSamples) {
  auto sections = ok_sections({
      {"nproc", "4\n"},
      {"loadavg", "2.5 1.0 0.5 1/100 42"},
      {"stat1", "cpu  100 0 50 800 10 0 0 5\nbtime 1714540800"},
      {"stat2", "cpu  160 0 70 900 20 0 0 10 0 0"},
  });
  const auto report = build_health_report(sections);
  ASSERT_TRUE(report.cpu);
  EXPECT_EQ(report.cpu->logical_cpus, 4u);
  // The counters sum to 965 and then 1160, so 195 ticks passed. Idle grew by 100 and iowait by 10,
  // which leaves 85 busy ticks: 85 / 195 = 43.59 percent. Iowait therefore counts as not busy,
  // while steal counts as busy.
  EXPECT_EQ(report.cpu->utilization_percent, 43.59);
  // The shares use the same 195 ticks: 10 / 195 for iowait and 5 / 195 for steal.
  EXPECT_EQ(report.cpu->iowait_percent, 5.13);
  EXPECT_EQ(report.cpu->steal_percent, 2.56);
  // No section carries a sampling time, so this figure comes from the builder and is not measured
  // from the input.
  EXPECT_EQ(report.cpu->sample_ms, 1000u);
  EXPECT_EQ(report.cpu->load1, 2.5);
  EXPECT_EQ(report.cpu->load15, 0.5);
  EXPECT_EQ(report.cpu->load_per_core, 0.63);  // 0.625 rounds away from zero
  for (const auto& error : report.metric_errors) EXPECT_NE(error.metric, "cpu");
}

TEST(ReportBuilding, CpuFailures) {
  struct Case {
    std::optional<std::string> stat1, stat2;
    std::vector<std::string> cpu_errors;  // stat1, stat2 and cpu errors, in order
  };
  const std::string sample = "cpu  100 0 50 800 10 0 0 5";
  // If only one sample is missing, a cpu error joins the section error; if both are missing, the
  // section errors stand alone. The tick cases start from a total of 965: the second sample may
  // match it, fall to 955, or rise to 1065 while idle drops from 800 to 700. The last shows that a
  // growing total is not enough.
  const std::vector<Case> cases = {
      {std::nullopt, sample, {"stat1: section missing", "cpu: unparseable /proc/stat"}},
      {std::nullopt, std::nullopt, {"stat1: section missing", "stat2: section missing"}},
      {sample, sample, {"cpu: too few /proc/stat ticks between samples"}},
      {sample, "cpu  100 0 50 790 20 0 0 5", {"cpu: too few /proc/stat ticks between samples"}},  // same total
      {sample, "cpu  90 0 50 800 10 0 0 5", {"cpu: too few /proc/stat ticks between samples"}},
      {sample, "cpu  300 0 50 700 10 0 0 5", {"cpu: too few /proc/stat ticks between samples"}},  // idle backwards
      {sample, "cpu 1 2 3", {"cpu: unparseable /proc/stat"}},
  };
  for (const auto& c : cases) {
    // The core count is supplied so that a CPU record exists even when both samples fail.
    Sections sections = ok_sections({{"nproc", "2"}});
    if (c.stat1) sections["stat1"] = Section{0, *c.stat1};
    if (c.stat2) sections["stat2"] = Section{0, *c.stat2};
    const auto report = build_health_report(sections);
    std::vector<std::string> cpu_errors;
    for (const auto& line : metrics_of(report)) {
      // The prefix "stat" catches stat1 and stat2 alike; errors from the other absent sections are
      // left out of the comparison.
      if (line.starts_with("stat") || line.starts_with("cpu:")) cpu_errors.push_back(line);
    }
    EXPECT_EQ(cpu_errors, c.cpu_errors) << c.stat1.value_or("-") << " / " << c.stat2.value_or("-");
    // nproc alone keeps the CPU record, with the time figures absent together.
    ASSERT_TRUE(report.cpu);
    EXPECT_FALSE(report.cpu->utilization_percent);
    EXPECT_FALSE(report.cpu->iowait_percent);
    EXPECT_FALSE(report.cpu->steal_percent);
    EXPECT_FALSE(report.cpu->sample_ms);
  }
}

TEST(ReportBuilding, CpuRecordPresence) {
  // nproc 0 is no count and no error; with nothing else the record is absent.
  auto report = build_health_report(ok_sections({{"nproc", "0"}, {"loadavg", "x y z"}}));
  EXPECT_FALSE(report.cpu);
  for (const auto& error : report.metric_errors) EXPECT_NE(error.metric, "nproc");
  report = build_health_report(ok_sections({{"nproc", "0"}, {"loadavg", "1 2 3"}}));
  ASSERT_TRUE(report.cpu);
  EXPECT_FALSE(report.cpu->logical_cpus);
  // Load per core needs a core count above zero, but the plain loads are kept without one.
  EXPECT_FALSE(report.cpu->load_per_core);
  EXPECT_EQ(report.cpu->load5, 2.0);
}

TEST(ReportBuilding, LoadsThatAreNotFiniteAreAbsent) {
  // The words for infinity and not-a-number must get through the number parser here. If it refused
  // them, parse_three_numbers would fail as a whole and the good 1.5 would be lost too; instead
  // each load is dropped on its own.
  const auto report = build_health_report(ok_sections({{"nproc", "2"}, {"loadavg", "infinity nan 1.5 1/100 42"}}));
  ASSERT_TRUE(report.cpu);
  EXPECT_EQ(report.cpu->load1, std::nullopt);
  EXPECT_EQ(report.cpu->load5, std::nullopt);
  EXPECT_EQ(report.cpu->load15, 1.5);
  // This figure is derived from load1, so it is absent along with it.
  EXPECT_EQ(report.cpu->load_per_core, std::nullopt);
  // What is stored is what the report shows.
  const CheckRecords records = build_check_records(CheckOutcome{CheckOutcome::Collected{report, 900, 30}},
                                                   Evaluation{HealthStatus::healthy, "ok", {}}, "run", "srv", false);
  EXPECT_EQ(records.sample.load1, std::nullopt);
  EXPECT_EQ(records.sample.load5, std::nullopt);
  EXPECT_EQ(records.sample.load15, 1.5);
}

TEST(ReportBuilding, MemoryAndItsError) {
  auto report = build_health_report(ok_sections({{"meminfo", "MemTotal: 100 kB\nMemAvailable: 25 kB\n"}}));
  ASSERT_TRUE(report.memory);
  EXPECT_EQ(report.memory->percent_used, 75.0);
  report = build_health_report(ok_sections({{"meminfo", "MemTotal: 0 kB\n"}}));
  EXPECT_FALSE(report.memory);
  // The section itself was read, so the error is filed under "memory" and not under the section
  // name "meminfo".
  EXPECT_EQ(std::ranges::count(report.metric_errors, MetricError{"memory", "unparseable /proc/meminfo"}), 1);
}

TEST(ReportBuilding, FilesystemsOnePerDeviceRootFirst) {
  // Rows sharing a device collapse to the one with the shortest mount point, and the first wins a
  // tie, so /srv/d beats /srv/long/data and /srv/e. Rows are dropped when they have no tab, too
  // few numbers, a zero block size or zero blocks. Thus the first row for "my\040disk" falls away
  // and the second is used.
  const auto report = build_health_report(ok_sections({
      {"mounts",
       "/dev/vda1 / ext4 rw,relatime 0 0\n"
       "/dev/vda1 /var/lib/docker ext4 rw 0 0\n"
       "/dev/vdb /srv/long/data xfs rw 0 0\n"
       "/dev/vdb /srv/d xfs ro 0 0\n"
       "/dev/vdb /srv/e xfs rw 0 0\n"
       "/dev/vdc /mnt/my\\040disk ext4 ro,relatime 0 0\n"
       "/dev/old /mnt/my\\040disk ext4 rw 0 0\n"},
      {"fsstat",
       "/var/lib/docker\t4096 100 50 40 10 5\n"
       "/srv/long/data\t4096 100 100 100 0 0\n"
       "/\t4096 1000 250 200 1000 900\n"
       "/srv/d\t4096 100 25 25 0 0\n"
       "/srv/e\t4096 100 25 25 0 0\n"
       "/mnt/my\\040disk\t1024 0 0 0 0 0\n"
       "/mnt/my\\040disk\t1024 200 100 100 0 0\n"
       "/unknown\t512 10 5 5 0 0\n"
       "no tab 4096 1 1 1 1 1\n"
       "/few\t4096 1 1\n"
       "/zero\t0 10 5 5 0 0\n"},
  }));
  std::vector<std::string> points;
  for (const auto& fs : report.filesystems) points.push_back(fs.mount_point);
  // Root leads and the others are in alphabetical order, although both inputs name /srv/d before
  // /mnt/my disk.
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/mnt/my disk", "/srv/d", "/unknown"}));

  const FilesystemUsage& root = report.filesystems[0];
  EXPECT_EQ(root.device, "/dev/vda1");
  EXPECT_EQ(root.fs_type, "ext4");
  // The numbers after the tab are block size, total, free and available blocks, then total and
  // free inodes. Here 1000 blocks of 4096 bytes make 4096000.
  EXPECT_EQ(root.total, 4096000u);
  EXPECT_EQ(root.used, 3072000u);
  EXPECT_EQ(root.available, 819200u);
  // The 50 blocks that are free but not available (250 - 200) are left out of the divisor, so the
  // result is above the plain 75 percent of 750 / 1000.
  EXPECT_EQ(root.percent_used, 78.95);  // 750 / (750 + 200)
  EXPECT_EQ(root.inodes_total, 1000u);
  EXPECT_EQ(root.inodes_used, 100u);
  EXPECT_EQ(root.inodes_percent, 10.0);
  ASSERT_TRUE(report.root);
  EXPECT_EQ(*report.root, root);

  // The last mount entry of a mount point gives device, type and the read-only flag.
  EXPECT_EQ(report.filesystems[1].device, "/dev/old");
  EXPECT_FALSE(report.filesystems[1].read_only);
  // A total of zero inodes is reported as absent, not as zero.
  EXPECT_FALSE(report.filesystems[1].inodes_total);
  // The flag belongs to the mount point that was kept, not to the device: the other two mounts of
  // /dev/vdb are writable.
  EXPECT_TRUE(report.filesystems[2].read_only);
  EXPECT_EQ(report.filesystems[2].percent_used, 75.0);
  // A row with no matching mount entry is kept, with device and type left empty.
  EXPECT_EQ(report.filesystems[3].device, "");
  EXPECT_EQ(report.filesystems[3].fs_type, "");
}

TEST(ReportBuilding, EqualLengthMountPointsKeepTheFirst) {
  const auto report = build_health_report(ok_sections({
      {"mounts", "/dev/sda /bb ext4 rw 0 0\n/dev/sda /aa ext4 rw 0 0\n/dev/sda / ext4 rw 0 0\n"},
      {"fsstat", "/bb\t4096 10 5 5 0 0\n/aa\t4096 10 5 5 0 0\n"},
  }));
  ASSERT_EQ(report.filesystems.size(), 1u);
  // /bb wins by coming first, although /aa sorts before it.
  EXPECT_EQ(report.filesystems[0].mount_point, "/bb");
  // "/" is listed in mounts but has no fsstat row, and sizes come only from fsstat. Root is
  // therefore absent and a disk error says so.
  EXPECT_FALSE(report.root);
  EXPECT_EQ(metrics_of(report).back(), "procs: section missing");
  EXPECT_EQ(std::ranges::count(report.metric_errors, MetricError{"disk", "root filesystem not reported"}), 1);
}

TEST(ReportBuilding, FilesystemArithmeticSaturatesAndGuardsZero) {
  const auto report = build_health_report(ok_sections({
      {"fsstat", "/\t4294967296 4294967296 0 0 5 9\n/empty\t4096 10 10 0 0 0\n"},
  }));
  ASSERT_EQ(report.filesystems.size(), 2u);
  // 2^32 blocks of 2^32 bytes make 2^64, one more than fits; wrapping would turn a full disk into
  // a size of zero.
  EXPECT_EQ(report.filesystems[0].total, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(report.filesystems[0].used, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(report.filesystems[0].percent_used, 100.0);
  EXPECT_EQ(report.filesystems[0].inodes_used, 0u);    // more free than total counts as all free
  EXPECT_EQ(report.filesystems[1].percent_used, 0.0);  // nothing used, nothing available
}

TEST(ReportBuilding, NoFsstatTextLeavesOnlyTheSectionError) {
  Sections sections;
  // White space alone counts as no data even with status 0. No disk error follows, in contrast to
  // the test above, where fsstat had text but no root row.
  sections["fsstat"] = Section{0, "\n"};
  const auto report = build_health_report(sections);
  EXPECT_TRUE(report.filesystems.empty());
  EXPECT_FALSE(report.root);
  EXPECT_EQ(std::ranges::count(report.metric_errors, MetricError{"fsstat", "no data returned"}), 1);
  for (const auto& error : report.metric_errors) EXPECT_NE(error.metric, "disk");
}

TEST(ReportBuilding, ServicesSection) {
  struct Case {
    std::int64_t rc;
    std::string out;
    std::optional<std::size_t> count;
    std::string error;
  };
  // Services do not follow the general section rules. Empty output with status 0 is a valid empty
  // list, 126 gives the systemctl message instead of "permission denied", and with any failing
  // status here the output is ignored, even if it holds a usable unit.
  const std::vector<Case> cases = {
      {0, "", 0u, ""},
      {0, "Id=nginx.service\nLoadState=loaded\nActiveState=active", 1u, ""},
      {127, "", std::nullopt, "systemctl not available on this host"},
      {1, "Id=nginx.service\nActiveState=active", std::nullopt, "systemctl exited with status 1"},
      {126, "", std::nullopt, "systemctl exited with status 126"},
  };
  for (const auto& c : cases) {
    Sections sections;
    sections["services"] = Section{c.rc, c.out};
    const auto report = build_health_report(sections);
    // The optional count keeps an empty service list (0) apart from an absent one.
    EXPECT_EQ(report.services ? std::optional<std::size_t>(report.services->size()) : std::nullopt, c.count) << c.rc;
    const auto service_errors =
        std::ranges::count_if(report.metric_errors, [](const MetricError& e) { return e.metric == "services"; });
    if (c.error.empty()) {
      EXPECT_EQ(service_errors, 0);
    } else {
      EXPECT_EQ(std::ranges::count(report.metric_errors, MetricError{"services", c.error}), 1) << c.rc;
    }
  }
}

TEST(ReportBuilding, ProcessCounts) {
  // Both numbers are needed for a record; one alone, or a bad second one, leaves it absent.
  EXPECT_EQ(build_health_report(ok_sections({{"procs", "187 3\n"}})).processes, (ProcessInfo{187, 3}));
  EXPECT_FALSE(build_health_report(ok_sections({{"procs", "187"}})).processes);
  EXPECT_FALSE(build_health_report(ok_sections({{"procs", "187 x"}})).processes);
  const auto report = build_health_report(ok_sections({{"procs", "187"}}));
  // Malformed counts are dropped silently: an error under "procs" would come from reading the
  // section, which succeeded here.
  for (const auto& error : report.metric_errors) EXPECT_NE(error.metric, "procs");
}

}  // namespace
}  // namespace corvane
