/*
 * These tests run SQL through Connection against a new on-disk SQLite database per test, and check
 * typed column reads, parameter binding, statement limits and transaction outcomes. The fixture
 * opens the database and fills a table of mixed storage classes; each test then passes reader
 * callbacks or transaction bodies to the connection and inspects the Result it gets back. Failures
 * are checked through the error's kind or message and, in some tests, through the log entries
 * captured while the call ran. The transaction tests also query the tables afterwards, since a
 * returned error alone would not prove that the writes were undone.
 */
#include "persistence/connection.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/json_writer.h"

namespace corvane {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so tests can use c() without
  // checking that connection_ holds a value.
  void SetUp() override {
    auto opened = Connection::open((dir_ / "test.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message;
    connection_.emplace(std::move(*opened));
    // Column v has no declared type, so SQLite converts nothing on insert and '12' in row 9 stays
    // text. Row 6 is text that is not valid UTF-8: c3 opens a two-byte sequence, but 28 cannot
    // continue it. Tests refer to these rows by id and one counts all nine, so changing them here
    // changes expected results below.
    ASSERT_TRUE(c().execute_batch(R"sql(
      CREATE TABLE mixed (id INTEGER PRIMARY KEY, v);
      INSERT INTO mixed (id, v) VALUES (1, 'text'), (2, 42), (3, 2.5), (4, NULL), (5, x'00ff'),
                                       (6, CAST(x'c328' AS TEXT)), (7, -3), (8, 0), (9, '12');
      CREATE TABLE items (name TEXT NOT NULL UNIQUE);
    )sql"));
  }

  Connection& c() { return *connection_; }

  // Declared before connection_ so that it is destroyed after it: the connection is gone before
  // the directory object that holds its file.
  testing::TempDir dir_;
  std::optional<Connection> connection_;
};

// One column read against each storage class: which combinations pass and what they give.
TEST_F(ConnectionTest, TypedReadsEnforceStorageClasses) {
  struct Case {
    int id;
    std::string read;
    bool ok;
    std::string value;  // the value read, as text; "none" for an absent optional
  };
  // Reads do not convert between text and numbers: '12' fails as i64. An integer may be read as
  // f64 (42 gives 42.0), but 2.5 is refused as i64 rather than truncated. Negative values fail as
  // u64, a flag is true for any nonzero integer including -3, and NULL passes only through the
  // opt_ reads.
  const std::vector<Case> cases = {
      {1, "text", true, "text"},     {2, "text", false, ""},     {4, "text", false, ""},
      {5, "text", false, ""},        {6, "text", false, ""},     {1, "opt_text", true, "text"},
      {4, "opt_text", true, "none"}, {2, "opt_text", false, ""}, {2, "i64", true, "42"},
      {3, "i64", false, ""},         {9, "i64", false, ""},      {4, "i64", false, ""},
      {4, "opt_i64", true, "none"},  {1, "opt_i64", false, ""},  {7, "u64", false, ""},
      {2, "u64", true, "42"},        {7, "opt_u64", false, ""},  {3, "f64", true, "2.5"},
      {2, "f64", true, "42.0"},      {1, "f64", false, ""},      {4, "opt_f64", true, "none"},
      {2, "flag", true, "1"},        {7, "flag", true, "1"},     {8, "flag", true, "0"},
      {3, "flag", false, ""},        {1, "flag", false, ""},     {4, "opt_flag", true, "none"},
      {9, "opt_flag", false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.id) + " " + test.read);
    testing::LogCapture capture;
    // The result has two layers: the outer one says whether the query and read succeeded, the
    // inner one whether a row was found. That is why the value is reached with two dereferences. A
    // NULL column still yields a row, which the reader turns into "none".
    auto value = c().query_optional(
        "SELECT v FROM mixed WHERE id = ?1",
        [&](Row& row) -> std::string {
          // Picks the formatting by the contained type at compile time. Doubles need their own
          // branch because std::to_string would give 42.000000 where the table expects 42.0; a
          // bool falls to the last branch and prints as 1 or 0.
          auto show = [](const auto& opt) {
            if (!opt) return std::string("none");
            if constexpr (std::is_same_v<std::decay_t<decltype(*opt)>, std::string>) {
              return *opt;
            } else if constexpr (std::is_same_v<std::decay_t<decltype(*opt)>, double>) {
              return format_json_double(*opt);
            } else {
              return std::to_string(*opt);
            }
          };
          if (test.read == "text") return row.text(0);
          if (test.read == "opt_text") return show(row.opt_text(0));
          if (test.read == "i64") return std::to_string(row.i64(0));
          if (test.read == "opt_i64") return show(row.opt_i64(0));
          if (test.read == "u64") return std::to_string(row.u64(0));
          if (test.read == "opt_u64") return show(row.opt_u64(0));
          // Wrapped in an optional only to share the double formatting in show.
          if (test.read == "f64") return show(std::optional<double>(row.f64(0)));
          if (test.read == "opt_f64") return show(row.opt_f64(0));
          if (test.read == "flag") return std::to_string(row.flag(0) ? 1 : 0);
          // Reached by "opt_flag", and also by any read name not matched above, so a new kind of
          // read needs its own line before this one.
          return show(row.opt_flag(0));
        },
        test.id);
    ASSERT_EQ(value.has_value(), test.ok) << (value ? **value : value.error().message);
    if (test.ok) {
      EXPECT_EQ(**value, test.value);
      EXPECT_TRUE(capture.find("corvane_lib::error", "database error").empty());
    } else {
      EXPECT_EQ(value.error().kind, ErrorKind::database);
      EXPECT_TRUE(value.error().message.starts_with("Local database error: ")) << value.error().message;
      EXPECT_NE(value.error().message.find("name: v"), std::string::npos) << value.error().message;
      // The capture is created anew for each case, so exactly one entry means that this one
      // failure was logged once.
      EXPECT_EQ(capture.find("corvane_lib::error", "database error").size(), 1u);
    }
  }
}

TEST_F(ConnectionTest, QueryAllFailsWholeOnTheFirstBadRow) {
  auto texts =
      c().query_all("SELECT v FROM mixed WHERE id IN (1, 2, 6) ORDER BY id", [](Row& row) { return row.text(0); });
  ASSERT_FALSE(texts);
  // Row 1 reads well and row 2 holds the integer 42, so naming Integer shows that the query
  // stopped there and not at the malformed text of row 6. The text already read from row 1 is not
  // returned.
  EXPECT_NE(texts.error().message.find("Invalid column type Integer at index: 0"), std::string::npos)
      << texts.error().message;

  auto fine =
      c().query_all("SELECT v FROM mixed WHERE id IN (2, 7, 8) ORDER BY id", [](Row& row) { return row.i64(0); });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, (std::vector<std::int64_t>{42, -3, 0}));
}

TEST_F(ConnectionTest, ReaderErrorsAndRowFaultsStopTheQuery) {
  int calls = 0;
  auto result = c().query_each("SELECT id FROM mixed ORDER BY id", [&](Row& row) -> Result<void> {
    ++calls;
    // Ids arrive as 1, 2, 3, so the third call fails and calls must stay at 3 although six rows
    // remain. The caller gets the reader's own error back unchanged.
    if (row.i64(0) == 3) return fail(AppError::validation("stop here"));
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::validation("stop here"));
  EXPECT_EQ(calls, 3);

  // Finding no row is a success holding an empty optional, not an error.
  auto none = c().query_optional("SELECT v FROM mixed WHERE id = 99", [](Row& row) { return row.text(0); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(ConnectionTest, ParametersBindByPositionAndMustMatch) {
  const std::optional<std::string> absent;
  const std::optional<std::int64_t> seven = 7;
  // The columns are untyped so that typeof reports the storage class as it was bound, with no
  // conversion by the column.
  ASSERT_TRUE(c().execute("CREATE TABLE p (a, b, c, d, e, f)"));
  auto inserted = c().execute("INSERT INTO p VALUES (?1, ?2, ?3, ?4, ?5, ?6)", std::string("s"), std::string_view("v"),
                              true, 1.25, absent, seven);
  ASSERT_TRUE(inserted) << inserted.error().message;
  EXPECT_EQ(*inserted, 1);
  auto row = c().query_optional("SELECT typeof(a), typeof(b), c, d, typeof(e), f FROM p", [](Row& r) {
    return r.text(0) + r.text(1) + std::to_string(r.i64(2)) + std::to_string(r.f64(3)) + r.text(4) +
           std::to_string(r.i64(5));
  });
  ASSERT_TRUE(row);
  // In column order: "text", "text", 1 for true, 1.250000, "null" for the absent optional, and 7.
  EXPECT_EQ(**row, "texttext11.250000null7");

  // Capture starts after the successful insert, so the two entries counted at the end belong to
  // the two mismatched calls below.
  testing::LogCapture capture;
  auto too_few = c().execute("INSERT INTO p (a, b) VALUES (?1, ?2)", 1);
  ASSERT_FALSE(too_few);
  EXPECT_EQ(too_few.error().message,
            "Local database error: Wrong number of parameters passed to query. Got 1, needed 2");
  auto too_many = c().execute("DELETE FROM p WHERE a = ?1", 1, 2);
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().message.find("Got 2, needed 1"), std::string::npos);
  EXPECT_EQ(capture.find("corvane_lib::error", "database error").size(), 2u);
}

TEST_F(ConnectionTest, SqlParamsFillConsecutivePositions) {
  const SqlParams ids = {std::int64_t{2}, std::int64_t{7}, std::int64_t{8}};
  // The -5 takes ?1 and the three ids spread over ?2 to ?4, so one SqlParams argument fills
  // several positions. All three values exceed -5, so a shifted binding would change the result.
  auto values = c().query_all(
      "SELECT v FROM mixed WHERE v > ?1 AND id IN (?2, ?3, ?4) ORDER BY id", [](Row& row) { return row.i64(0); }, -5,
      ids);
  ASSERT_TRUE(values) << values.error().message;
  EXPECT_EQ(*values, (std::vector<std::int64_t>{42, -3, 0}));
}

TEST_F(ConnectionTest, ExecuteRefusesRowsAndSecondStatements) {
  auto rows = c().execute("SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message.find("Execute returned results"), std::string::npos);
  auto two = c().execute("DELETE FROM items; DELETE FROM mixed");
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().message.find("Multiple statements"), std::string::npos);
  // All nine rows remaining shows that the second DELETE never ran.
  auto count = c().query_optional("SELECT COUNT(*) FROM mixed", [](Row& row) { return row.i64(0); });
  ASSERT_TRUE(count);
  EXPECT_EQ(**count, 9);
  // A trailing semicolon is still one statement.
  EXPECT_TRUE(c().execute("DELETE FROM items WHERE name = ?1;", "x"));
}

TEST_F(ConnectionTest, FailingStatementInsideTransactionLeavesNothing) {
  auto result = c().transaction([](Connection& tx) -> Result<void> {
    CVN_TRY(tx.execute("INSERT INTO items (name) VALUES (?1)", "a"));
    CVN_TRY(tx.execute("INSERT INTO items (name) VALUES (?1)", "b"));
    // Breaks the UNIQUE constraint, so the two inserts that had already succeeded must be undone
    // as well.
    CVN_TRY(tx.execute("INSERT INTO items (name) VALUES (?1)", "a"));
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::database);
  EXPECT_NE(result.error().message.find("UNIQUE constraint failed: items.name"), std::string::npos);
  EXPECT_TRUE(c().autocommit());
  auto count = c().query_optional("SELECT COUNT(*) FROM items", [](Row& row) { return row.i64(0); });
  EXPECT_EQ(**count, 0);
}

TEST_F(ConnectionTest, FailedCommitIsRolledBackAndReported) {
  ASSERT_TRUE(c().execute_batch(R"sql(
    PRAGMA foreign_keys = ON;
    CREATE TABLE parent (id TEXT PRIMARY KEY);
    CREATE TABLE child (parent_id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);
  )sql"));
  auto result = c().transaction([](Connection& tx) -> Result<int> {
    CVN_TRY(tx.execute("INSERT INTO items (name) VALUES ('kept?')"));
    CVN_TRY(tx.execute("INSERT INTO child (parent_id) VALUES ('missing')"));
    return 5;
  });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("FOREIGN KEY constraint failed"), std::string::npos) << result.error().message;
  // SQLite leaves the transaction open when a deferred constraint fails the commit, so being back
  // in autocommit mode shows that a rollback followed.
  EXPECT_TRUE(c().autocommit());
  auto count = c().query_optional("SELECT (SELECT COUNT(*) FROM items) + (SELECT COUNT(*) FROM child)",
                                  [](Row& row) { return row.i64(0); });
  EXPECT_EQ(**count, 0);

  // The same connection must be able to begin and commit again after the failed commit.
  auto ok = c().transaction([](Connection& tx) -> Result<int> {
    CVN_TRY(tx.execute("INSERT INTO items (name) VALUES ('kept')"));
    return 5;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  EXPECT_TRUE(c().autocommit());
}

// A transaction inside another is a savepoint: its failure undoes its own writes alone, and what
// it wrote stands or falls with the outer transaction.
TEST_F(ConnectionTest, NestedTransactionsAreSavepointsOfTheOuterOne) {
  const auto names = [&] {
    return *c().query_all("SELECT name FROM items ORDER BY name", [](Row& row) { return row.text(0); });
  };
  auto result = c().transaction([](Connection& tx) -> Result<void> {
    CVN_TRY(tx.execute("INSERT INTO items (name) VALUES ('outer')"));
    auto failed = tx.transaction([](Connection& inner) -> Result<void> {
      CVN_TRY(inner.execute("INSERT INTO items (name) VALUES ('undone')"));
      // Collides with the outer transaction's uncommitted row, which the inner one can see. Only
      // 'undone' is removed; 'outer' stays.
      CVN_TRY(inner.execute("INSERT INTO items (name) VALUES ('outer')"));
      return {};
    });
    // The failure is held in a variable instead of passed to CVN_TRY, so the outer body carries
    // on. EXPECT is needed here because the ASSERT macros return without a value, which this
    // lambda's return type does not allow.
    EXPECT_FALSE(failed);
    EXPECT_FALSE(tx.autocommit());
    auto kept = tx.transaction([](Connection& inner) -> Result<int> {
      CVN_TRY(inner.execute("INSERT INTO items (name) VALUES ('inner')"));
      return 7;
    });
    EXPECT_TRUE(kept && *kept == 7);
    EXPECT_FALSE(tx.autocommit());
    return {};
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(names(), (std::vector<std::string>{"inner", "outer"}));

  auto undone = c().transaction([](Connection& tx) -> Result<void> {
    CVN_TRY(tx.transaction([](Connection& inner) -> Result<void> {
      CVN_TRY(inner.execute("INSERT INTO items (name) VALUES ('gone with the outer')"));
      return {};
    }));
    // The inner transaction has already succeeded by now, yet its row must vanish with the outer
    // one, leaving the names from the first half.
    return fail(AppError::validation("outer fails"));
  });
  EXPECT_FALSE(undone);
  EXPECT_TRUE(c().autocommit());
  EXPECT_EQ(names(), (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(ConnectionTest, ThrowingTransactionBodyRollsBack) {
  // The exception must reach the caller, and the insert made before it must be gone with no
  // transaction left open.
  EXPECT_THROW((void)c().transaction([](Connection& tx) -> Result<void> {
    (void)tx.execute("INSERT INTO items (name) VALUES ('x')");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(c().autocommit());
  auto count = c().query_optional("SELECT COUNT(*) FROM items", [](Row& row) { return row.i64(0); });
  EXPECT_EQ(**count, 0);
}

TEST_F(ConnectionTest, ExecuteWithTextParamWantsExactlyOneParameter) {
  ASSERT_TRUE(c().execute("INSERT INTO items (name) VALUES ('a'), ('b')"));
  auto changed = execute_with_text_param(c(), "UPDATE items SET name = name || ?1", "!");
  ASSERT_TRUE(changed);
  // Both rows match, and the single parameter is applied to each: 'a' becomes 'a!' and 'b' becomes
  // 'b!'.
  EXPECT_EQ(*changed, 2);
  EXPECT_FALSE(execute_with_text_param(c(), "UPDATE items SET name = ?1 WHERE name = ?2", "x"));
  // Has the one parameter required, but is refused all the same because it is a query that returns
  // a row.
  EXPECT_FALSE(execute_with_text_param(c(), "SELECT ?1", "x"));
}

}  // namespace
}  // namespace corvane
