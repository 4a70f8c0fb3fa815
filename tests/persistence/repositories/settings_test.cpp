/*
 * Checks loading and saving of the application settings against an SQLite file opened in a
 * temporary directory. A test usually plants a raw document in the app_settings table or saves
 * through store_settings, then loads with fetch_settings and compares the settings, the fallback
 * flag, the stored row and the log. Comparing the row before and after a call shows whether that
 * call wrote. A LogCapture has to exist before the load whose warnings it counts.
 */
#include "persistence/repositories/settings.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// The lookup uses this target and the message together. If the logging code changes either one,
// the check for two warnings fails, but the checks for zero would still pass.
constexpr std::string_view kWarnTarget = "corvane_lib::persistence::repositories::settings";
constexpr std::string_view kWarnMessage = "stored settings were invalid or corrupted; using defaults";

struct StoredRow {
  std::string value_json;
  std::string updated_at;
  bool operator==(const StoredRow&) const = default;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(dir_ / "corvane.sqlite");
    ASSERT_TRUE(db) << db.error().message;
    db_ = *db;
  }

  // Writes around store_settings, so a document that a save would refuse can still be stored.
  // Replacing under one fixed key lets a loop plant document after document without adding rows. A
  // failed assertion here leaves only this helper, not the test that called it.
  void put_raw(const std::string& value_json) {
    ASSERT_TRUE(db_->step([&](Connection& c) {
      return c.execute(
          "INSERT OR REPLACE INTO app_settings (key, value_json, updated_at) VALUES ('app_settings', ?1, ?2)",
          value_json, "2024-01-01T00:00:00.000Z");
    }));
  }

  std::vector<StoredRow> rows() {
    auto all = db_->step([](Connection& c) {
      return c.query_all("SELECT key, value_json, updated_at FROM app_settings ORDER BY key", [](Row& r) {
        EXPECT_EQ(r.text(0), "app_settings");
        return StoredRow{r.text(1), r.text(2)};
      });
    });
    EXPECT_TRUE(all);
    return all ? *all : std::vector<StoredRow>{};
  }

  // Also checks the level and the empty field list of what it finds, so a test that compares only
  // the count still covers the form of the warnings.
  std::size_t warnings(const testing::LogCapture& capture) {
    const auto found = capture.find(std::string(kWarnTarget), std::string(kWarnMessage));
    for (const auto& record : found) {
      EXPECT_EQ(record.level, LogLevel::warn);
      EXPECT_TRUE(record.fields.empty());
    }
    return found.size();
  }

  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(SettingsStoreTest, EmptyTableGivesDefaultsAndWritesNothing) {
  testing::LogCapture capture;
  auto loaded = fetch_settings(*db_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, LoadedSettings{});
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(warnings(capture), 0u);
}

TEST_F(SettingsStoreTest, SaveCreatesOneRowAndSavingAgainMovesItsTime) {
  ASSERT_TRUE(store_settings(*db_, AppSettings{}));
  const auto first = rows();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].value_json, app_settings_to_json(AppSettings{}));
  // Only the width can be known in advance. Times of equal width, here 24 characters, can also be
  // ordered by comparing their text, as is done after the second save.
  EXPECT_EQ(first[0].updated_at.size(), std::string("2024-01-01T00:00:00.000Z").size());

  AppSettings changed;
  changed.concurrency = 7;
  changed.thresholds.swap_critical = 90.0;
  changed.preferred_terminal = "ghostty";
  ASSERT_TRUE(store_settings(*db_, changed));
  const auto second = rows();
  ASSERT_EQ(second.size(), 1u);
  // Equality is allowed because both saves can fall within the same millisecond.
  EXPECT_GE(second[0].updated_at, first[0].updated_at);
  auto loaded = fetch_settings(*db_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (LoadedSettings{changed, false}));
}

TEST_F(SettingsStoreTest, InvalidSaveLeavesTheRowAsItWas) {
  put_raw(R"({"concurrency":6})");
  const auto before = rows();
  AppSettings bad;
  // One above the upper limit of 60. The planted row carries an old time, so even a rewrite of the
  // same JSON with a new time would show in the comparison.
  bad.ssh_command_timeout_secs = 61;
  auto saved = store_settings(*db_, bad);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), AppError::validation("SSH command timeout must be 5-60 seconds."));
  EXPECT_EQ(rows(), before);
}

TEST_F(SettingsStoreTest, PartialAndUnknownKeysLoadWithoutTheFlag) {
  // A null swapCritical counts as not set, while a null cpuWarning is rejected in the next test.
  // Unknown keys are ignored at the top level and inside thresholds.
  put_raw(R"({"concurrency":6,"someday":{"a":1},"thresholds":{"swapCritical":null,"later":true}})");
  testing::LogCapture capture;
  auto loaded = fetch_settings(*db_);
  ASSERT_TRUE(loaded);
  AppSettings expected;
  expected.concurrency = 6;
  EXPECT_EQ(*loaded, (LoadedSettings{expected, false}));
  EXPECT_EQ(warnings(capture), 0u);
}

TEST_F(SettingsStoreTest, CorruptedOrInvalidDocumentsFallBackToDefaults) {
  // One bad part discards the whole document. The cases cover wrong types, a repeated key, values
  // out of range, a warning level equal to its critical level (95 and 95), text that is not one
  // JSON object, and a theme word in the wrong case.
  for (const char* stored :
       {R"({"concurrency":4.5})", R"({"concurrency":-1})", R"({"concurrency":"4"})", R"({"theme":null})",
        R"({"thresholds":{"cpuWarning":null}})", R"({"concurrency":4,"concurrency":5})", R"({"concurrency":11})",
        R"({"thresholds":{"cpuWarning":95,"cpuCritical":95}})", R"({"thresholds":{"swapCritical":120}})",
        R"(not json at all)", R"({"concurrency":4} trailing)", R"("text")", R"({"theme":"Dark"})", ""}) {
    SCOPED_TRACE(stored);
    put_raw(stored);
    const auto before = rows();
    testing::LogCapture capture;
    // The second load shows that the first neither repaired the row nor silenced the warning.
    for (int load = 0; load < 2; ++load) {
      auto loaded = fetch_settings(*db_);
      ASSERT_TRUE(loaded);
      EXPECT_EQ(*loaded, (LoadedSettings{AppSettings{}, true}));
    }
    EXPECT_EQ(warnings(capture), 2u);  // one per load
    EXPECT_EQ(rows(), before);
  }
}

TEST_F(SettingsStoreTest, ANextSaveReplacesACorruptedDocument) {
  put_raw("{{{");
  AppSettings settings;
  settings.theme = Theme::dark;
  ASSERT_TRUE(store_settings(*db_, settings));
  auto loaded = fetch_settings(*db_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (LoadedSettings{settings, false}));
}

TEST_F(SettingsStoreTest, StoredValueOfTheWrongStorageClassFailsTheQuery) {
  ASSERT_TRUE(db_->step([](Connection& c) {
    // The literal stores a blob where text is expected. That counts as a failed query, not as a
    // corrupted document, so the caller gets an error instead of defaults.
    return c.execute("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('app_settings', x'7b7d', 't')");
  }));
  testing::LogCapture capture;
  auto loaded = fetch_settings(*db_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ErrorKind::database);
  EXPECT_EQ(capture.find("corvane_lib::error", "database error").size(), 1u);
  EXPECT_EQ(warnings(capture), 0u);
}

TEST_F(SettingsStoreTest, PoisonedLockRefusesLoadAndSave) {
  // The exception passes through step to the caller and leaves the lock poisoned for the calls
  // below.
  EXPECT_THROW((void)db_->step([](Connection&) -> Result<void> { throw std::logic_error("x"); }), std::logic_error);
  EXPECT_EQ(fetch_settings(*db_).error(), database_lock_poisoned());
  AppSettings invalid;
  invalid.concurrency = 0;
  // Settings meant to fail validation still give the lock error, so that error comes first.
  EXPECT_EQ(store_settings(*db_, invalid).error(), database_lock_poisoned());
}

}  // namespace
}  // namespace corvane
