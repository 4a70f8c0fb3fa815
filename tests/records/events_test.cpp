/*
 * Fixes the JSON of the progress events of a health run and of the events of a live session.
 * Absent values usually keep their key and are written as null, but storageError disappears
 * altogether when there is none. The progress test changes one object step by step, so each
 * expected text depends on the steps before it. The live test covers both kinds of event, a sample
 * and a status.
 */
#include "records/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace corvane {
namespace {

TEST(EventPayloads, ProgressWithNothingInFlight) {
  // The succeeded, failed and cancelled counts are not set and must be written as 0.
  HealthRunProgress progress{.run_id = "r1",
                             .scope = RunScope::all,
                             .status = RunStatus::running,
                             .requested = 3,
                             .completed = 1,
                             .skipped = 1,
                             .in_flight = {},
                             .last_result = std::nullopt,
                             .is_demo = false,
                             .storage_error = std::nullopt};
  // lastResult stays as null, but there is no storageError key at all, although both are empty
  // here.
  EXPECT_EQ(write_health_run_progress(progress),
            R"({"runId":"r1","scope":"all","status":"running","requested":3,"completed":1,"succeeded":0,"failed":0,)"
            R"("cancelled":0,"skipped":1,"inFlight":[],"lastResult":null,"isDemo":false})");
  // The counts keep their earlier values; only the parts set here may change in the text.
  progress.in_flight = {{"s1", "web-1"}};
  progress.last_result = LastCheckResult{"s2", "db \"1\"", HealthStatus::warning, true, "Disk 85%"};
  progress.is_demo = true;
  EXPECT_EQ(write_health_run_progress(progress),
            R"({"runId":"r1","scope":"all","status":"running","requested":3,"completed":1,"succeeded":0,"failed":0,)"
            R"("cancelled":0,"skipped":1,"inFlight":[{"serverId":"s1","serverName":"web-1"}],)"
            R"("lastResult":{"serverId":"s2","serverName":"db \"1\"","status":"warning","successful":true,)"
            R"("message":"Disk 85%"},"isDemo":true})");
  // isDemo is still true from the step before. Checking the end of the text shows that
  // storageError comes last, after isDemo.
  progress.last_result.reset();
  progress.storage_error = "The readings could not be stored: \"disk\" full";
  EXPECT_TRUE(write_health_run_progress(progress).ends_with(
      R"("lastResult":null,"isDemo":true,"storageError":"The readings could not be stored: \"disk\" full"})"));
}

TEST(EventPayloads, LiveSampleNullsAndStatus) {
  LiveSample sample;
  sample.t = 12;
  // NaN and infinity have no JSON form and become null, as unset readings do. Within perCore the
  // null keeps its place, so { 1.0, infinity } gives [1.0,null] and later cores would not move up.
  sample.load1 = std::nan("");
  sample.per_core = {1.0, std::numeric_limits<double>::infinity()};
  sample.mem_total = 1024;
  sample.top_cpu = {{"nginx", std::numeric_limits<double>::infinity(), 2.5, 0}};
  // The kind is not a member set here: it follows from which type the event holds, Sample here and
  // Status below.
  EXPECT_EQ(write_live_event({LiveEvent::Sample{"sess", sample}}),
            R"({"kind":"sample","sessionId":"sess","sample":{"t":12,"cpuPercent":null,"iowaitPercent":null,)"
            R"("perCore":[1.0,null],"load1":null,"load5":null,"load15":null,"memTotal":1024,"memUsed":null,)"
            R"("memPercent":null,"swapTotal":null,"swapUsed":null,"netRxBps":null,"netTxBps":null,)"
            R"("diskReadBps":null,"diskWriteBps":null,"topCpu":[{"name":"nginx","cpu":null,"mem":2.5,"count":0}],)"
            R"("topMem":[]}})");
  // Without a message or hint both keys are still written, as null.
  EXPECT_EQ(write_live_event({LiveEvent::Status{"sess", "ended", std::nullopt, std::nullopt}}),
            R"({"kind":"status","sessionId":"sess","state":"ended","message":null,"hint":null})");
}

}  // namespace
}  // namespace corvane
