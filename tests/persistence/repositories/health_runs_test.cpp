/*
 * Runs the health-run queries against a real database in a temporary directory and checks what
 * comes back, both as C++ records and as JSON text. GoogleTest builds a new fixture for every
 * test, so no rows pass from one test to the next. Tests mostly write through the repository
 * functions and read back through the fetch functions. Rows that those functions would not write,
 * such as fixed start times or odd words, go in as plain SQL first and are then read through the
 * same fetch functions.
 */
#include "persistence/repositories/health_runs.h"

#include <gtest/gtest.h>

#include "support/db_seed.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::must;

class HealthRunsStore : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Opened from the path of dir, so dir has to be declared first. Members are destroyed in reverse
  // order, which drops this handle before the directory goes.
  std::shared_ptr<Database> db = testing::open_test_database(dir.path());

  template <typename F>
  auto step(F&& f) {
    return db->step([&](Connection& c) { return f(c); });
  }
};

TEST_F(HealthRunsStore, NewRunReadsBackRunningAndItsJsonKeepsNulls) {
  const HealthRun run =
      must(step([](Connection& c) { return insert_health_run(c, RunScope::all, std::nullopt, 3, true); }));
  EXPECT_EQ(run.status, RunStatus::running);
  EXPECT_EQ(run.requested, 3);
  EXPECT_EQ(run.completed, 0);
  EXPECT_TRUE(run.is_demo);
  EXPECT_EQ(run.finished_at, std::nullopt);
  JsonWriter w;
  write_health_run(w, run);
  // The whole text is compared, so key order and the written nulls count too. The id and start
  // time are made during the insert and are therefore spliced in from the returned record.
  EXPECT_EQ(w.text(), R"({"id":")" + run.id + R"(","scope":"all","scopeRef":null,"startedAt":")" + run.started_at +
                          R"(","finishedAt":null,"requested":3,"completed":0,"succeeded":0,"failed":0,"cancelled":0,)"
                          R"("skipped":0,"status":"running","isDemo":true})");
}

TEST_F(HealthRunsStore, CountersNeverShrinkAndFinishingTwiceKeepsTheLast) {
  const HealthRun run =
      must(step([](Connection& c) { return insert_health_run(c, RunScope::server, "s1", 3, false); }));
  must(step([&](Connection& c) { return update_health_run_counts(c, run.id, 3, 1, 1, 0, 0); }));
  // Completed and failed go down here while succeeded goes up. Each counter keeps its own maximum:
  // completed max(3, 2) = 3, succeeded max(1, 2) = 2, failed max(1, 0) = 1.
  must(step([&](Connection& c) { return update_health_run_counts(c, run.id, 2, 2, 0, 0, 0); }));
  must(step([&](Connection& c) { return finish_health_run(c, run.id, RunStatus::cancelled); }));
  must(step([&](Connection& c) { return finish_health_run(c, run.id, RunStatus::completed); }));
  const HealthRun read = must(step([&](Connection& c) { return fetch_health_run(c, run.id); }));
  EXPECT_EQ(std::tie(read.completed, read.succeeded, read.failed, read.cancelled, read.skipped),
            std::make_tuple(3, 2, 1, 0, 0));
  EXPECT_EQ(read.status, RunStatus::completed);
  EXPECT_TRUE(read.finished_at.has_value());
  EXPECT_EQ(read.scope_ref, std::optional<std::string>("s1"));
}

TEST_F(HealthRunsStore, UnknownIdsAndOrdering) {
  const auto missing = step([](Connection& c) { return fetch_health_run(c, "nope"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), health_run_not_found());
  // Updating or finishing an id that has no row counts as success, while fetching one is an error.
  // Callers cannot learn from these two calls whether the run exists.
  EXPECT_TRUE(step([](Connection& c) { return update_health_run_counts(c, "nope", 1, 1, 1, 1, 1); }));
  EXPECT_TRUE(step([](Connection& c) { return finish_health_run(c, "nope", RunStatus::completed); }));
  EXPECT_TRUE(must(step([](Connection& c) { return fetch_health_runs(c, 10); })).empty());
  EXPECT_EQ(must(step([](Connection& c) { return fetch_running_health_run(c); })), std::nullopt);

  // The start times share one fixed-width form, so their text order is also their time order. The
  // newest run is completed, which lets the checks below tell the newest run from the newest
  // running one.
  for (const auto& [id, started, status] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"a", "2024-05-01T09:00:00.000Z", "running"},
                                                                      {"b", "2024-05-01T10:00:00.000Z", "running"},
                                                                      {"c", "2024-05-01T11:00:00.000Z", "completed"}}) {
    must(step([&](Connection& c) {
      return c.execute(
          "INSERT INTO health_runs (id, scope, started_at, requested, status) VALUES (?1, 'all', ?2, 1, ?3)", id,
          started, status);
    }));
  }
  const auto newest = must(step([](Connection& c) { return fetch_health_runs(c, 1); }));
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].id, "c");
  EXPECT_EQ(must(step([](Connection& c) { return fetch_health_runs(c, 10); })).size(), 3u);
  // Run c is newer but completed, so it is passed over, and b wins over a by its later start.
  EXPECT_EQ(must(step([](Connection& c) { return fetch_running_health_run(c); }))->id, "b");
}

// Each scope is written as its word and read back as it; a word no version writes is kept and
// answered as it is.
TEST_F(HealthRunsStore, ScopeWordsReadAsTheirScopeAndAnyOtherWordAsStored) {
  struct Case {
    std::optional<RunScope> written;  // none: the word below is put in the column
    std::string stored;
    std::optional<RunScope> read;
  };
  const std::vector<Case> cases = {
      {RunScope::server, "server", RunScope::server},
      {RunScope::selected, "selected", RunScope::selected},
      {RunScope::company, "company", RunScope::company},
      {RunScope::all, "all", RunScope::all},
      {std::nullopt, "All", std::nullopt},
      {std::nullopt, "servers", std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  // Kept across iterations on purpose: cases without a scope to write overwrite the row of the
  // last inserted run. At least one inserting case must therefore come first in the table.
  std::string id;
  for (const Case& c : cases) {
    if (c.written) {
      id = must(step([&](Connection& conn) { return insert_health_run(conn, *c.written, std::nullopt, 1, false); })).id;
    } else {
      must(step([&](Connection& conn) {
        return conn.execute("UPDATE health_runs SET scope = ?2 WHERE id = ?1", id, c.stored);
      }));
    }
    const auto column = must(step([&](Connection& conn) {
      return conn.query_optional(
          "SELECT scope FROM health_runs WHERE id = ?1", [](Row& row) { return row.text(0); }, id);
    }));
    EXPECT_EQ(column, c.stored);
    const HealthRun run = must(step([&](Connection& conn) { return fetch_health_run(conn, id); }));
    // Matching is exact, so "All" and "servers" give no known scope, yet word() still returns them
    // unchanged.
    EXPECT_EQ(run.scope.known(), c.read) << c.stored;
    EXPECT_EQ(run.scope.word(), c.stored);
    JsonWriter w;
    write_health_run(w, run);
    EXPECT_NE(w.text().find(R"("scope":")" + c.stored + R"(",)"), std::string::npos) << w.text();
  }
}

TEST_F(HealthRunsStore, UnreadableRowFailsTheList) {
  // The insert has to succeed with a word in the requested column, so that the fault only appears
  // on reading. One such row fails the whole list instead of being left out of it.
  must(step([](Connection& c) {
    return c.execute(
        "INSERT INTO health_runs (id, scope, started_at, requested, status) VALUES ('x', 'all', 'now', 'many', "
        "'done')");
  }));
  const auto listed = step([](Connection& c) { return fetch_health_runs(c, 10); });
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ErrorKind::database);
}

}  // namespace
}  // namespace corvane
