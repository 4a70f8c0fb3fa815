/*
 * Fixes the JSON form of a health report, from write_health_report to read_health_report and back.
 * The writer is strict about key order, while the reader takes any order and skips unknown keys,
 * but refuses missing required parts, wrong types and repeated keys. Optional parts read as absent
 * when null or missing, whereas an empty list of services stays different from no list.
 * full_report feeds both the exact text test and the round trip. The six words for service states
 * are checked on their own at the end.
 */
#include "records/health_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

// Builds a report with every section filled. Most structs are filled by position, so a reordered
// member in a struct can shift values here without a compile error; the exact text test would then
// show it.
HealthReport full_report() {
  HealthReport r;
  r.host = HostInfo{"web-1",
                    "Ubuntu 24.04.1 LTS",
                    "ubuntu",
                    "24.04",
                    "6.8.0-45-generic",
                    1234567,
                    "2024-05-01T09:30:00Z",
                    "2024-05-15T12:26:07Z"};
  r.cpu = CpuMetrics{8, 23.5, 0.25, 0.0, 1000, 0.42, 0.38, 0.34, 0.05};
  // The numbers fit together: 4123168768 total minus 2147483648 available is 1975685120 used,
  // which is 47.92 percent of the total. They are only stored and written, and nothing in these
  // tests recomputes them.
  r.memory = MemoryMetrics{4123168768, 2147483648, 1975685120, 715827882, 47.92, true, 1073737728, 0, 0.0};
  // The percentage is used over used plus available, 33285996544 / 81604378624 = 40.79, and not
  // over the total, which would give 38.75. The blocks that belong to neither part account for the
  // difference.
  FilesystemUsage root{"/",   "/dev/vda1", "ext4", 85899345920, 33285996544, 48318382080,
                       40.79, 5160960,     290837, 5.64,        false};
  r.root = root;
  // The second entry holds the awkward values: a quote and a backslash in the path, absent inode
  // numbers, and the largest unsigned 64-bit total. That total fits neither a signed 64-bit
  // integer nor a double exactly, so any detour through those types would change its digits.
  r.filesystems = {
      root, FilesystemUsage{"/srv/data \"x\"\\", "/dev/vdb", "xfs", std::numeric_limits<std::uint64_t>::max(), 1, 0,
                            100.0, std::nullopt, std::nullopt, std::nullopt, true}};
  // The second service could not be queried, so its state is permission_denied and its three
  // systemd words are absent, which must come out as null.
  r.services = std::vector<ServiceStatus>{
      {"nginx", "nginx.service", "Nginx", ServiceState::running, "active", "running", "enabled"},
      {"postgresql", "postgresql@16-main.service", "PostgreSQL 16-main", ServiceState::permission_denied, std::nullopt,
       std::nullopt, std::nullopt}};
  r.processes = ProcessInfo{187, 3};
  r.metric_errors = {{"services", "systemctl exited with status 1"}, {"uptime", "unparseable /proc/uptime"}};
  return r;
}

TEST(HealthReportJson, FullReportHasEveryKeyInOrder) {
  // The pieces are joined by the compiler without any blanks, so the line breaks are not part of
  // the text. The root filesystem appears twice, once on its own and once in the list, because the
  // report holds both.
  const std::string expected =
      R"({"schemaVersion":1,"collectorVersion":1,)"
      R"("host":{"hostname":"web-1","osPrettyName":"Ubuntu 24.04.1 LTS","osId":"ubuntu","osVersionId":"24.04",)"
      R"("kernel":"6.8.0-45-generic","uptimeSeconds":1234567,"bootTime":"2024-05-01T09:30:00Z",)"
      R"("remoteTimeUtc":"2024-05-15T12:26:07Z"},)"
      R"("cpu":{"logicalCpus":8,"utilizationPercent":23.5,"iowaitPercent":0.25,"stealPercent":0.0,"sampleMs":1000,)"
      R"("load1":0.42,"load5":0.38,"load15":0.34,"loadPerCore":0.05},)"
      R"("memory":{"total":4123168768,"available":2147483648,"used":1975685120,"free":715827882,)"
      R"("percentUsed":47.92,"usesMemAvailable":true,"swapTotal":1073737728,"swapUsed":0,"swapPercent":0.0},)"
      R"("root":{"mountPoint":"/","device":"/dev/vda1","fsType":"ext4","total":85899345920,"used":33285996544,)"
      R"("available":48318382080,"percentUsed":40.79,"inodesTotal":5160960,"inodesUsed":290837,)"
      R"("inodesPercent":5.64,"readOnly":false},)"
      R"("filesystems":[{"mountPoint":"/","device":"/dev/vda1","fsType":"ext4","total":85899345920,)"
      R"("used":33285996544,"available":48318382080,"percentUsed":40.79,"inodesTotal":5160960,)"
      R"("inodesUsed":290837,"inodesPercent":5.64,"readOnly":false},)"
      R"({"mountPoint":"/srv/data \"x\"\\","device":"/dev/vdb","fsType":"xfs","total":18446744073709551615,)"
      R"("used":1,"available":0,"percentUsed":100.0,"inodesTotal":null,"inodesUsed":null,"inodesPercent":null,)"
      R"("readOnly":true}],)"
      R"("services":[{"key":"nginx","unit":"nginx.service","displayName":"Nginx","state":"running",)"
      R"("activeState":"active","subState":"running","unitFileState":"enabled"},)"
      R"({"key":"postgresql","unit":"postgresql@16-main.service","displayName":"PostgreSQL 16-main",)"
      R"("state":"permission_denied","activeState":null,"subState":null,"unitFileState":null}],)"
      R"("processes":{"total":187,"zombies":3},)"
      R"("metricErrors":[{"metric":"services","message":"systemctl exited with status 1"},)"
      R"({"metric":"uptime","message":"unparseable /proc/uptime"}]})";
  // Comparing the complete text makes any added, renamed or moved key fail here, so a change of
  // the form has to be made on purpose.
  EXPECT_EQ(write_health_report(full_report()), expected);
}

TEST(HealthReportJson, SparseReportWritesNullsAndEmptyLists) {
  // A default report still has the host object with all its keys, and filesystems and metricErrors
  // as lists. The other five parts are optional and become null.
  HealthReport sparse;
  EXPECT_EQ(write_health_report(sparse),
            R"({"schemaVersion":1,"collectorVersion":1,"host":{"hostname":null,"osPrettyName":null,"osId":null,)"
            R"("osVersionId":null,"kernel":null,"uptimeSeconds":null,"bootTime":null,"remoteTimeUtc":null},)"
            R"("cpu":null,"memory":null,"root":null,"filesystems":[],"services":null,"processes":null,)"
            R"("metricErrors":[]})");
  // An empty list of services has to differ from none: the first is written as [], the second as
  // null.
  sparse.services = std::vector<ServiceStatus>{};
  sparse.cpu = CpuMetrics{};
  // A section that is present but has no readings is an object with null members, not null itself.
  sparse.processes = ProcessInfo{};
  const std::string text = write_health_report(sparse);
  EXPECT_NE(text.find(R"("services":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("processes":{"total":null,"zombies":null})"), std::string::npos);
}

// Reads each report back and compares it as a whole. This finds places where reader and writer
// disagree, which a check of the written text alone would miss.
TEST(HealthReportJson, RoundTripsFullAndSparseReports) {
  HealthReport sparse;
  HealthReport empty_services;
  // Without this report, a reader that turned [] into an absent list would go unnoticed.
  empty_services.services = std::vector<ServiceStatus>{};
  for (const auto& report : {full_report(), sparse, empty_services}) {
    const auto back = read_health_report(write_health_report(report));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, report);
  }
}

TEST(HealthReportJson, ReadsKeysInAnyOrderAndSkipsUnknownOnes) {
  // Unknown keys appear at four places: beside the main parts, inside host, in a filesystem and in
  // a service. Their values are nested objects and arrays in part, so the reader must step over a
  // complete value and not just one token.
  const auto back = read_health_report(
      R"(  {"metricErrors":[],"extra":{"deep":[1,{"x":null}]},"filesystems":[{"readOnly":true,"mountPoint":"/",)"
      R"("device":"d","fsType":"ext4","total":1,"used":0,"available":1,"percentUsed":7,"future":"x"}],)"
      R"("host":{"kernel":"k","newField":5},"collectorVersion":1,"schemaVersion":-3,)"
      R"("services":[{"unit":"a.service","key":"a","displayName":"A","state":"failed","more":[]}]} )");
  ASSERT_TRUE(back) << back.error().to_string();
  // Even -3 is accepted: the reader returns the version as it stands and does not judge it, so
  // whoever depends on a version has to compare it.
  EXPECT_EQ(back->schema_version, -3);
  EXPECT_EQ(back->host.kernel, "k");
  EXPECT_FALSE(back->host.hostname);
  EXPECT_FALSE(back->cpu);
  ASSERT_EQ(back->filesystems.size(), 1u);
  EXPECT_EQ(back->filesystems[0].percent_used, 7.0);  // an integer reads as a double
  EXPECT_TRUE(back->filesystems[0].read_only);
  // The list is optional, so its presence has to be confirmed before it is dereferenced.
  ASSERT_TRUE(back->services);
  EXPECT_EQ((*back->services)[0].state, ServiceState::failed);
}

TEST(HealthReportJson, NullAndMissingOptionalPartsReadAsAbsent) {
  // The braces are left out so that each variant can add its own members. For the same reason the
  // second variant begins with a comma.
  const std::string base = R"("schemaVersion":1,"collectorVersion":1,"host":{},"filesystems":[],"metricErrors":[])";
  for (const std::string& extra :
       {std::string(), std::string(R"(,"cpu":null,"memory":null,"root":null,"services":null,"processes":null)")}) {
    // The first variant leaves the five optional parts out and the second sets them to null; both
    // must give the same absent parts.
    const auto back = read_health_report("{" + base + extra + "}");
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_FALSE(back->cpu);
    EXPECT_FALSE(back->memory);
    EXPECT_FALSE(back->root);
    EXPECT_FALSE(back->services);
    EXPECT_FALSE(back->processes);
  }
}

TEST(HealthReportJson, RefusesWhatTheFormDoesNotAllow) {
  // The closing brace is missing on purpose, so each case can append its own member before closing
  // the object.
  const std::string head = R"({"schemaVersion":1,"collectorVersion":1,"host":{},"filesystems":[],"metricErrors":[])";
  // Cases that bring their own host start from this text. With the other one they would repeat the
  // host key and be refused for that, whatever their own content.
  const std::string no_host = R"({"schemaVersion":1,"collectorVersion":1,"filesystems":[],"metricErrors":[])";
  // A filesystem with just the required members; the inode numbers may be missing. It is used by
  // the control check at the end.
  const std::string fs_ok =
      R"({"mountPoint":"/","device":"d","fsType":"t","total":1,"used":1,"available":1,"percentUsed":1,"readOnly":false})";
  // The first string only names the case in a failure. 4294967296 is 2^32, one more than an
  // unsigned 32-bit number holds. A version of 1.0 is refused although a percentage may be written
  // as 7: integers are taken for doubles, but not the other way round. The last case shows that a
  // skipped value must still be well-formed JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"null", "null"},
      {"empty object", "{}"},
      {"truncated", head.substr(0, head.size() - 5)},
      {"trailing text", head + "} x"},
      {"two objects", head + "}{}"},
      {"missing host", R"({"schemaVersion":1,"collectorVersion":1,"filesystems":[],"metricErrors":[]})"},
      {"host null", R"({"schemaVersion":1,"collectorVersion":1,"host":null,"filesystems":[],"metricErrors":[]})"},
      {"filesystems null",
       R"({"schemaVersion":1,"collectorVersion":1,"host":{},"filesystems":null,"metricErrors":[]})"},
      {"missing metricErrors", R"({"schemaVersion":1,"collectorVersion":1,"host":{},"filesystems":[]})"},
      {"version as float",
       R"({"schemaVersion":1.0,"collectorVersion":1,"host":{},"filesystems":[],"metricErrors":[]})"},
      {"duplicate key", head + R"(,"cpu":null,"cpu":null})"},
      {"duplicate nested key", no_host + R"(,"host":{"kernel":"a","kernel":"b"}})"},
      {"logicalCpus beyond 32 bits", head + R"(,"cpu":{"logicalCpus":4294967296}})"},
      {"negative total",
       head +
           R"(,"memory":{"total":-1,"available":0,"used":0,"percentUsed":0,"usesMemAvailable":true,"swapTotal":0,"swapUsed":0}})"},
      {"fractional total",
       head +
           R"(,"memory":{"total":1.5,"available":0,"used":0,"percentUsed":0,"usesMemAvailable":true,"swapTotal":0,"swapUsed":0}})"},
      {"memory without total",
       head +
           R"(,"memory":{"available":0,"used":0,"percentUsed":0,"usesMemAvailable":true,"swapTotal":0,"swapUsed":0}})"},
      {"memory percent null",
       head +
           R"(,"memory":{"total":1,"available":0,"used":0,"percentUsed":null,"usesMemAvailable":true,"swapTotal":0,"swapUsed":0}})"},
      {"bool as number",
       head +
           R"(,"root":{"mountPoint":"/","device":"d","fsType":"t","total":1,"used":1,"available":1,"percentUsed":1,"readOnly":0}})"},
      {"filesystem without readOnly",
       R"({"schemaVersion":1,"collectorVersion":1,"host":{},"metricErrors":[],"filesystems":[{"mountPoint":"/","device":"d","fsType":"t","total":1,"used":1,"available":1,"percentUsed":1}]})"},
      {"state in capitals", head + R"(,"services":[{"key":"a","unit":"a","displayName":"A","state":"Running"}]})"},
      {"unknown state", head + R"(,"services":[{"key":"a","unit":"a","displayName":"A","state":"runnin"}]})"},
      {"service without state", head + R"(,"services":[{"key":"a","unit":"a","displayName":"A"}]})"},
      {"cpu as array", head + R"(,"cpu":[1,2]})"},
      {"services as object", head + R"(,"services":{}})"},
      {"metric error without message",
       R"({"schemaVersion":1,"collectorVersion":1,"host":{},"filesystems":[],"metricErrors":[{"metric":"x"}]})"},
      {"hostname as number", no_host + R"(,"host":{"hostname":5}})"},
      {"uptime string", no_host + R"(,"host":{"uptimeSeconds":"5"}})"},
      {"unknown key with broken value", head + R"(,"extra":[1,}})"},
  };
  // EXPECT is used so that one wrongly accepted text does not hide the cases after it.
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(read_health_report(text)) << name;
  }
  // The control cases add a correct root and a correct host to the same beginnings. If those
  // beginnings were themselves unreadable, the refusals above would prove nothing.
  EXPECT_TRUE(read_health_report(head + "," + R"("root":)" + fs_ok + "}")) << "control case";
  EXPECT_TRUE(read_health_report(no_host + R"(,"host":{"hostname":"h","uptimeSeconds":5}})")) << "control case";
}

TEST(HealthReportJson, NonFiniteDoublesAreWrittenAsNull) {
  HealthReport report;
  report.cpu = CpuMetrics{};
  // load1 is optional and percent_used is required. Both are written as null when they are not
  // finite, but only the optional one can be read back that way.
  report.cpu->load1 = std::numeric_limits<double>::infinity();
  report.memory = MemoryMetrics{};
  report.memory->percent_used = std::nan("");
  const std::string text = write_health_report(report);
  EXPECT_NE(text.find(R"("load1":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("percentUsed":null)"), std::string::npos);
  // A required double written as null cannot be read back.
  EXPECT_FALSE(read_health_report(text));
  // With this one value finite the same report can be read again, so the null in percentUsed alone
  // made it unreadable. One such number costs the complete report, and code that fills the memory
  // section must keep it finite.
  report.memory->percent_used = 1.0;
  const auto back = read_health_report(write_health_report(report));
  ASSERT_TRUE(back);
  // The infinite load is not restored; it comes back as absent.
  EXPECT_FALSE(back->cpu->load1);
}

TEST(ServiceStateWords, SixWordsBothWays) {
  // Each pair is checked in both directions, so a word changed on one side only is caught. A new
  // state has to be added to this list by hand.
  const std::vector<std::pair<ServiceState, std::string>> words = {
      {ServiceState::running, "running"}, {ServiceState::stopped, "stopped"},
      {ServiceState::failed, "failed"},   {ServiceState::not_installed, "not_installed"},
      {ServiceState::unknown, "unknown"}, {ServiceState::permission_denied, "permission_denied"}};
  for (const auto& [state, word] : words) {
    EXPECT_EQ(service_state_word(state), word);
    EXPECT_EQ(parse_service_state(word), state);
  }
  // A word that does not match gives no state at all, and not ServiceState::unknown, which has its
  // own word. Here the blank in place of the underscore is enough to refuse it.
  EXPECT_FALSE(parse_service_state("not installed"));
  EXPECT_FALSE(parse_service_state(""));
}

}  // namespace
}  // namespace corvane
