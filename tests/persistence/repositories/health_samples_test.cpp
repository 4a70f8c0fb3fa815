/*
 * Checks how health samples and their errors are stored, listed, read back and written as JSON,
 * using a real database for all but the record defaults and the JSON form. The fixture seeds an
 * account, a server and a run, and the tests build samples against those rows, insert them, and
 * compare what the fetch functions return. Several tests then damage or delete rows with plain
 * SQL, to fix which faults are replaced by defaults, which fail the query, and what goes when a
 * parent row is deleted. Triggers and damaged rows stay within one test, because each has its own
 * database.
 */
#include "persistence/repositories/health_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "health/collector/collector_fixtures.h"
#include "health/collector/collector_output.h"
#include "health/evaluation/evaluate_health.h"
#include "records/settings.h"
#include "support/db_seed.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::must;

class HealthSamplesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The return type is spelled out because CVN_TRY can leave early with an error and the plain
    // return {} gives the compiler nothing to deduce from.
    must(db->step([](Connection& c) -> Result<void> {
      testing::seed_account(c, "acct", "Acme");
      testing::seed_server(c, "s1", "acct", "web-1", 1);
      CVN_TRY(
          c.execute("INSERT INTO health_runs (id, scope, started_at, requested, status) VALUES ('run-1', 'all', 'x', "
                    "1, 'running')"));
      return {};
    }));
  }

  template <typename F>
  auto step(F&& f) {
    return db->step([&](Connection& c) { return f(c); });
  }

  // Builds a sample in memory only; the caller inserts it. Status and the CPU figure follow the
  // successful flag, so a failed sample is unreachable and has no CPU reading. Each call makes a
  // new sample, and tests tell samples with equal times apart by id.
  HealthSample sample_at(const std::string& when, bool successful) {
    HealthSample s = new_health_sample("run-1", "s1", false);
    s.sampled_at = when;
    s.successful = successful;
    s.status = successful ? HealthStatus::healthy : HealthStatus::unreachable;
    if (successful) s.cpu_percent = 12.5;
    return s;
  }

  // Must stay ahead of db, which opens its file under this path and is destroyed before it.
  testing::TempDir dir;
  std::shared_ptr<Database> db = testing::open_test_database(dir.path());
};

TEST_F(HealthSamplesStore, NewSampleDefaults) {
  const HealthSample s = new_health_sample("run-1", "s1", true);
  EXPECT_EQ(s.run_id, std::optional<std::string>("run-1"));
  EXPECT_FALSE(s.successful);
  EXPECT_EQ(s.status, HealthStatus::unknown);
  EXPECT_EQ(s.schema_version, 1);
  EXPECT_EQ(s.evaluation, empty_evaluation());
  EXPECT_EQ(s.report, std::nullopt);
  EXPECT_TRUE(s.is_demo);
  // 24 characters is the length of a UTC time with milliseconds, as in 2024-05-01T09:30:00.250Z:
  // ten for the date, twelve for the time, plus T and Z.
  EXPECT_EQ(s.sampled_at.size(), 24u);
}

TEST_F(HealthSamplesStore, FullSampleRoundTripWithReportAndError) {
  HealthSample s = sample_at("2024-05-01T09:30:00.250Z", true);
  // The largest 64-bit integer cannot be held exactly by a double, so any detour through floating
  // point on the way in or out would change it and fail the comparison below.
  s.mem_total = std::numeric_limits<std::int64_t>::max();
  s.load1 = 0.42;
  s.evaluation = Evaluation{HealthStatus::warning, "Disk 85%", {{"disk", RuleLevel::warning, "Disk 85%", 85.0, 80.0}}};
  HealthReport report;
  report.host.hostname = "web-1";
  s.report = report;
  // The error row depends on the pair being given, not on the sample having failed: this sample is
  // successful and still gets one.
  must(step([&](Connection& c) { return insert_health_sample(c, s, std::pair<std::string, std::string>{"k", "d"}); }));

  const auto latest = must(step([](Connection& c) { return fetch_latest_sample_with_report(c, "s1", false); }));
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, s);
  const auto errors = must(step([](Connection& c) { return fetch_server_errors(c, "s1", 10); }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sample_id, std::optional<std::string>(s.id));
  // The error is given no time or run of its own; both come from the sample it was stored with.
  EXPECT_EQ(errors[0].occurred_at, s.sampled_at);
  EXPECT_EQ(errors[0].run_id, std::optional<std::string>("run-1"));
  EXPECT_EQ(must(step([](Connection& c) { return fetch_run_errors(c, "run-1"); })).size(), 1u);
  // Lists never carry reports.
  const auto listed = must(step([](Connection& c) { return fetch_server_samples(c, "s1", false, 10); }));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].report, std::nullopt);
}

TEST_F(HealthSamplesStore, FailedErrorInsertLeavesNeitherRow) {
  // ABORT undoes only the statement that fired the trigger and leaves an open transaction open.
  // The sample row is therefore gone afterwards only if the insert as a whole is rolled back.
  must(step([](Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER refuse_errors BEFORE INSERT ON health_errors BEGIN SELECT RAISE(ABORT, 'no errors today'); "
        "END");
  }));
  const HealthSample s = sample_at("2024-05-01T09:30:00.000Z", false);
  const auto stored = step(
      [&](Connection& c) { return insert_health_sample(c, s, std::pair<std::string, std::string>{"ssh_error", "x"}); });
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, ErrorKind::database);
  EXPECT_NE(stored.error().message.find("no errors today"), std::string::npos);
  EXPECT_TRUE(must(step([](Connection& c) { return fetch_server_samples(c, "s1", false, 10); })).empty());
  // Autocommit being on shows that the failed insert left no transaction open, which later work on
  // this connection would otherwise fall into.
  EXPECT_TRUE(db->step([](Connection& c) { return Result<bool>(c.autocommit()); }).value());
}

TEST_F(HealthSamplesStore, NewestFirstWithRowidBreakingTiesAndSuccessfulOnly) {
  const HealthSample first = sample_at("2024-05-01T09:00:00.000Z", true);
  const HealthSample tie = sample_at("2024-05-01T09:00:00.000Z", true);
  const HealthSample failed = sample_at("2024-05-01T10:00:00.000Z", false);
  // Insertion order matters here: first and tie carry the same time, so only the rowid separates
  // them. The later insert has the higher rowid and is listed ahead, giving failed, tie, first.
  for (const auto* s : {&first, &tie, &failed})
    must(step([&](Connection& c) { return insert_health_sample(c, *s, std::nullopt); }));

  const auto all = must(step([](Connection& c) { return fetch_server_samples(c, "s1", false, 10); }));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, failed.id);
  EXPECT_EQ(all[1].id, tie.id);
  EXPECT_EQ(all[2].id, first.id);
  const auto good = must(step([](Connection& c) { return fetch_server_samples(c, "s1", true, 10); }));
  ASSERT_EQ(good.size(), 2u);
  EXPECT_EQ(good[0].id, tie.id);
  // A limit of zero means no rows, not an unlimited list.
  EXPECT_TRUE(must(step([](Connection& c) { return fetch_server_samples(c, "s1", false, 0); })).empty());
  // The flag decides whether failures count: without it the 10:00 failure is the latest, with it
  // the 09:00 tie is. A server with no samples gives an empty optional, not an error.
  EXPECT_EQ(must(step([](Connection& c) { return fetch_latest_sample_with_report(c, "s1", false); }))->id, failed.id);
  EXPECT_EQ(must(step([](Connection& c) { return fetch_latest_sample_with_report(c, "s1", true); }))->id, tie.id);
  EXPECT_EQ(must(step([](Connection& c) { return fetch_latest_sample_with_report(c, "nobody", false); })),
            std::nullopt);
}

TEST_F(HealthSamplesStore, UnreadableJsonColumnsAreSubstitutedAndTypedColumnsFailTheQuery) {
  const HealthSample s = sample_at("2024-05-01T09:00:00.000Z", true);
  must(step([&](Connection& c) { return insert_health_sample(c, s, std::nullopt); }));
  // Covers empty text, a JSON null, an object without the report's fields, a cut-off object and
  // text after a complete value. Each reads as no report, so being valid JSON is not enough.
  for (const std::string report : {"", "null", "{}", "{\"host\":", "{} trailing"}) {
    must(step([&](Connection& c) {
      // No WHERE is needed, since the table holds one row. The status word differs from a known
      // one only by its capital letter and reads as unknown.
      return c.execute("UPDATE health_samples SET report_json = ?1, evaluation_json = 'not json', status = 'Healthy'",
                       report);
    }));
    const auto latest = must(step([](Connection& c) { return fetch_latest_sample_with_report(c, "s1", false); }));
    ASSERT_TRUE(latest) << report;
    EXPECT_EQ(latest->report, std::nullopt) << report;
    EXPECT_EQ(latest->evaluation, empty_evaluation());
    EXPECT_EQ(latest->status, HealthStatus::unknown);
  }
  // Comes after the loop because it makes the row unreadable for good. Text in a numeric column
  // has no substitute, so the query fails.
  must(step([](Connection& c) { return c.execute("UPDATE health_samples SET duration_ms = 'slow'"); }));
  const auto broken = step([](Connection& c) { return fetch_server_samples(c, "s1", false, 10); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::database);
}

TEST_F(HealthSamplesStore, ParsedAndEvaluatedReportSurvivesTheStore) {
  // Follows a report through the whole chain: collector text is built from the scenario, parsed,
  // evaluated, stored and read back. The mount point with a space must come through both the
  // parser and the stored JSON unbroken.
  FixtureScenario scenario;
  scenario.hostname = "web-1";
  scenario.services = {{"nginx.service", "loaded", "active"}, {"mysql.service", "loaded", "failed"}};
  scenario.extra_mount = "/srv/my data";
  scenario.extra_mount_used_percent = 91.5;
  scenario.cpu_percent = 23.0;
  scenario.load1 = 0.42;
  scenario.mem_total_kb = 4026532;
  scenario.mem_used_percent = 48.0;
  scenario.swap_total_kb = 1048572;
  scenario.disk_used_percent = 41.0;
  scenario.disk_total_gib = 80;
  scenario.uptime_secs = 1234567;
  scenario.logical_cpus = 2;
  const auto report = parse_collector_output(build_fixture_collector_output(scenario));
  ASSERT_TRUE(report);
  HealthSample s = sample_at("2024-05-01T09:30:00.250Z", true);
  s.report = *report;
  // The expectation says mysql while the scenario's unit is mysql.service, and that unit is marked
  // failed.
  s.evaluation =
      evaluate_health(*report, Thresholds{}, std::vector<ServiceExpectation>{{"mysql", Expectation::required}});
  // The sample has a status of its own next to the one inside the evaluation, so it is copied to
  // keep the two equal.
  s.status = s.evaluation.status;
  must(step([&](Connection& c) { return insert_health_sample(c, s, std::nullopt); }));

  const auto latest = must(step([](Connection& c) { return fetch_latest_sample_with_report(c, "s1", true); }));
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, s);
  EXPECT_EQ(latest->status, HealthStatus::critical);
  ASSERT_TRUE(latest->report && latest->report->services);
  EXPECT_EQ(latest->report->filesystems.back().mount_point, "/srv/my data");
}

TEST_F(HealthSamplesStore, StoredJsonOfTheWrongStorageClassFailsTheQuery) {
  must(step([&](Connection& c) {
    return insert_health_sample(c, sample_at("2024-05-01T09:00:00.000Z", true), std::nullopt);
  }));
  // Text that cannot be read is substituted; a value that is not text at all (the TEXT columns turn
  // numbers into text, but keep blobs) is a database fault.
  for (const char* update : {"UPDATE health_samples SET report_json = x'7b7d'",
                             "UPDATE health_samples SET report_json = NULL, evaluation_json = x'7b7d'"}) {
    // Both updates hit the same row, so the blob from the first is still in report_json when the
    // second runs. The second sets that column to NULL, leaving evaluation_json as the only
    // possible cause of the failure.
    must(step([&](Connection& c) { return c.execute(update); }));
    const auto latest = step([](Connection& c) { return fetch_latest_sample_with_report(c, "s1", false); });
    ASSERT_FALSE(latest) << update;
    EXPECT_EQ(latest.error().kind, ErrorKind::database) << update;
  }
}

TEST_F(HealthSamplesStore, ErrorsOutliveTheirRunButNotTheirSample) {
  const HealthSample s = sample_at("2024-05-01T09:00:00.000Z", false);
  must(step([&](Connection& c) {
    return insert_health_sample(c, s, std::pair<std::string, std::string>{"collector_parse", "d"});
  }));
  // Only the run is deleted here; the database itself clears the run id on the sample and on the
  // error. Deleting the sample further down removes the error with it.
  must(step([](Connection& c) { return c.execute("DELETE FROM health_runs WHERE id = 'run-1'"); }));
  const auto kept = must(step([](Connection& c) { return fetch_server_errors(c, "s1", 10); }));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].run_id, std::nullopt);
  JsonWriter w;
  write_health_errors_field(w, "errors", kept);
  EXPECT_NE(w.text().find(R"("runId":null,"sampleId":")" + s.id + "\""), std::string::npos);
  EXPECT_EQ(must(step([](Connection& c) { return fetch_server_samples(c, "s1", false, 10); }))[0].run_id, std::nullopt);
  must(step([&](Connection& c) { return c.execute("DELETE FROM health_samples WHERE id = ?1", s.id); }));
  EXPECT_TRUE(must(step([](Connection& c) { return fetch_server_errors(c, "s1", 10); })).empty());
}

TEST_F(HealthSamplesStore, JsonFormWritesNullsForAbsentAndNonFinite) {
  HealthSample s = sample_at("2024-05-01T09:00:00.000Z", true);
  // JSON has no way to write infinity, so it has to come out as null, just like an absent value.
  s.cpu_percent = std::numeric_limits<double>::infinity();
  s.run_id.reset();
  JsonWriter w;
  write_health_sample(w, s);
  const Json parsed = Json::parse(w.text());
  // Absent values keep their keys, so the count stays at 29 whatever is missing. Adding a field to
  // the JSON form means changing this number.
  EXPECT_EQ(parsed.size(), 29u);
  EXPECT_EQ(parsed["cpuPercent"], nullptr);
  EXPECT_EQ(parsed["runId"], nullptr);
  EXPECT_EQ(parsed["report"], nullptr);
  EXPECT_EQ(parsed["status"], "healthy");
  // Position 1 is right after the opening brace, so id must be the first key. This is checked on
  // the raw text, where the written order can be seen.
  EXPECT_EQ(w.text().find("\"id\""), 1u);
}

}  // namespace
}  // namespace corvane
