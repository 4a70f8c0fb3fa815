#include "records/settings.h"

#include <functional>

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr std::string_view kDefaultJson =
    R"({"thresholds":{"cpuWarning":80.0,"cpuCritical":95.0,"memoryWarning":85.0,"memoryCritical":95.0,)"
    R"("diskWarning":80.0,"diskCritical":90.0,"swapAdvisory":50.0,"swapCritical":null,"inodeWarning":85.0,)"
    R"("inodeCritical":95.0,"loadPerCoreAdvisory":1.5},"concurrency":4,"staleAfterHours":24,)"
    R"("sshConnectTimeoutSecs":10,"sshCommandTimeoutSecs":15,"theme":"system","onboardingCompleted":false,)"
    R"("autoCheckUpdates":true,"preferredTerminal":"terminal"})";

std::expected<AppSettings, JsonError> read_text(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json) return std::unexpected(json.error());
  return read_app_settings(*json);
}

TEST(AppSettings, DefaultsWriteTheExactDocumentAndPassValidation) {
  EXPECT_EQ(app_settings_to_json(AppSettings{}), kDefaultJson);
  EXPECT_TRUE(validate_settings(AppSettings{}));
  auto back = read_text(kDefaultJson);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, AppSettings{});
}

TEST(AppSettings, WriterUsesShortestDoublesAndNullForNonFinite) {
  AppSettings s;
  s.thresholds.cpu_warning = 72.25;
  s.thresholds.swap_critical = 97.0;
  s.thresholds.load_per_core_advisory = std::numeric_limits<double>::infinity();
  s.theme = Theme::dark;
  const std::string json = app_settings_to_json(s);
  EXPECT_NE(json.find(R"("cpuWarning":72.25,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("swapCritical":97.0,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("loadPerCoreAdvisory":null})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("theme":"dark")"), std::string::npos) << json;
}

TEST(AppSettings, ReaderFillsDefaultsAndIgnoresUnknownKeys) {
  auto only = read_text(R"({"concurrency":8,"extra":[1,{"x":null}],"thresholds":{"cpuWarning":70,"nope":"x"}})");
  ASSERT_TRUE(only) << only.error().to_string();
  AppSettings expected;
  expected.concurrency = 8;
  expected.thresholds.cpu_warning = 70.0;
  EXPECT_EQ(*only, expected);

  auto swap = read_text(R"({"thresholds":{"swapCritical":20.5}})");
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->thresholds.swap_critical, 20.5);
  auto swap_null = read_text(R"({"thresholds":{"swapCritical":null,"diskWarning":-3}})");
  ASSERT_TRUE(swap_null);
  EXPECT_EQ(swap_null->thresholds.swap_critical, std::nullopt);
  EXPECT_EQ(swap_null->thresholds.disk_warning, -3.0);
}

TEST(AppSettings, ArrayFormReadsFieldsByPosition) {
  auto short_array = read_text(R"([{"cpuWarning":60}, 6, 48])");
  ASSERT_TRUE(short_array) << short_array.error().to_string();
  AppSettings expected;
  expected.thresholds.cpu_warning = 60.0;
  expected.concurrency = 6;
  expected.stale_after_hours = 48;
  EXPECT_EQ(*short_array, expected);

  auto full =
      read_text(R"([[70, 90, 80, 90, 75, 85, 40, 99, 80, 90, 2.0], 2, 12, 5, 20, "light", true, false, "kitty"])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->thresholds.swap_critical, 99.0);
  EXPECT_EQ(full->thresholds.load_per_core_advisory, 2.0);
  EXPECT_EQ(full->preferred_terminal, "kitty");
  EXPECT_TRUE(full->onboarding_completed);
  EXPECT_FALSE(full->auto_check_updates);

  EXPECT_FALSE(read_text(R"([{}, 4, 24, 10, 15, "system", false, true, "terminal", 1])"));
  EXPECT_FALSE(read_text(R"([[1,2,3,4,5,6,7,8,9,10,11,12]])"));
}

TEST(AppSettings, ReaderRefusesWrongKinds) {
  for (const char* text :
       {R"({"concurrency":4.0})", R"({"concurrency":4.5})", R"({"concurrency":-1})", R"({"concurrency":"4"})",
        R"({"concurrency":4294967296})", R"({"concurrency":null})", R"({"theme":null})", R"({"preferredTerminal":3})",
        R"({"onboardingCompleted":1})", R"({"thresholds":{"cpuWarning":null}})",
        R"({"thresholds":{"cpuWarning":"80"}})", R"({"thresholds":{"swapCritical":true}})", R"({"thresholds":5})",
        R"({"thresholds":null})", R"("settings")", R"(null)", R"(7)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_text(text));
  }
  auto widest = read_text(R"({"concurrency":4294967295})");
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->concurrency, 4294967295u);
}

// A theme word is read as it is sent: the reader keeps any string, validation refuses all but the
// three, and the document written back holds the word byte for byte.
TEST(AppSettings, ThemeWordsReadAsTheirThemeAndAnyOtherIsKeptForValidation) {
  struct Case {
    std::string json_word;  // as written inside the JSON string
    std::string word;       // the bytes it stands for
    std::optional<Theme> theme;
  };
  const std::vector<Case> cases = {{"system", "system", Theme::system},
                                   {"light", "light", Theme::light},
                                   {"dark", "dark", Theme::dark},
                                   {"Dark", "Dark", std::nullopt},
                                   {"dark ", "dark ", std::nullopt},
                                   {"", "", std::nullopt},
                                   {R"(dark\u0000)", std::string("dark\0", 5), std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json_word);
    const auto read = read_text(R"({"theme":")" + c.json_word + R"("})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->theme.known(), c.theme);
    EXPECT_EQ(read->theme.word(), c.word);
    const auto valid = validate_settings(*read);
    EXPECT_EQ(valid.has_value(), c.theme.has_value());
    if (!valid) {
      EXPECT_EQ(valid.error(), AppError::validation("Theme must be system, light or dark."));
    }
    EXPECT_NE(app_settings_to_json(*read).find(R"("theme":")" + c.json_word + R"(",)"), std::string::npos);
  }
}

TEST(AppSettings, KeyMatchersAreExact) {
  EXPECT_EQ(match_app_settings_field("thresholds"), 0u);
  EXPECT_EQ(match_app_settings_field("preferredTerminal"), 8u);
  EXPECT_EQ(match_app_settings_field("Concurrency"), std::nullopt);
  EXPECT_EQ(match_thresholds_field("cpuWarning"), 0u);
  EXPECT_EQ(match_thresholds_field("swapCritical"), 7u);
  EXPECT_EQ(match_thresholds_field("loadPerCoreAdvisory"), 10u);
  EXPECT_EQ(match_thresholds_field("cpu_warning"), std::nullopt);
}

TEST(AppSettings, ValidationReportsTheFirstBrokenRule) {
  struct Case {
    std::function<void(AppSettings&)> change;
    std::string message;  // empty: accepted
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {[](AppSettings& s) { s.thresholds.cpu_warning = 0.5; }, "CPU warning must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.cpu_critical = 100.5; }, "CPU critical must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.cpu_warning = 95; },
       "CPU warning threshold must be lower than the critical threshold."},
      {[&](AppSettings& s) { s.thresholds.cpu_warning = nan; }, "CPU warning must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.memory_critical = 0; }, "Memory critical must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.memory_warning = 96; },
       "Memory warning threshold must be lower than the critical threshold."},
      {[](AppSettings& s) { s.thresholds.disk_critical = 101; }, "Disk critical must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.inode_warning = 0; }, "Inode warning must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.inode_warning = 95; },
       "Inode warning threshold must be lower than the critical threshold."},
      {[](AppSettings& s) { s.thresholds.swap_advisory = 0; }, "Swap advisory must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.swap_critical = 0; }, "Swap critical must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.swap_critical = 120; }, "Swap critical must be between 1 and 100%."},
      {[](AppSettings& s) { s.thresholds.swap_critical = 20; }, ""},  // no ordering against the advisory
      {[](AppSettings& s) { s.thresholds.load_per_core_advisory = 0.09; },
       "Load per core advisory must be between 0.1 and 100."},
      {[](AppSettings& s) { s.thresholds.load_per_core_advisory = 0.1; }, ""},
      {[](AppSettings& s) { s.thresholds.load_per_core_advisory = 100; }, ""},
      {[](AppSettings& s) {
         s.thresholds.cpu_warning = 1;
         s.thresholds.cpu_critical = 100;
       },
       ""},
      {[](AppSettings& s) { s.concurrency = 0; }, "Concurrency must be between 1 and 10."},
      {[](AppSettings& s) { s.concurrency = 11; }, "Concurrency must be between 1 and 10."},
      {[](AppSettings& s) { s.concurrency = 10; }, ""},
      {[](AppSettings& s) { s.stale_after_hours = 0; }, "Staleness must be between 1 hour and 1 year."},
      {[](AppSettings& s) { s.stale_after_hours = 8761; }, "Staleness must be between 1 hour and 1 year."},
      {[](AppSettings& s) { s.stale_after_hours = 8760; }, ""},
      {[](AppSettings& s) { s.ssh_connect_timeout_secs = 2; }, "SSH connect timeout must be 3-30 seconds."},
      {[](AppSettings& s) { s.ssh_connect_timeout_secs = 31; }, "SSH connect timeout must be 3-30 seconds."},
      {[](AppSettings& s) { s.ssh_command_timeout_secs = 4; }, "SSH command timeout must be 5-60 seconds."},
      {[](AppSettings& s) { s.ssh_command_timeout_secs = 61; }, "SSH command timeout must be 5-60 seconds."},
      {[](AppSettings& s) { s.preferred_terminal = "Terminal"; }, "Unknown terminal app."},
      {[](AppSettings& s) { s.preferred_terminal = "warp"; }, ""},
      {[](AppSettings& s) { s.theme = StoredTheme("Dark"); }, "Theme must be system, light or dark."},
      {[](AppSettings& s) { s.theme = Theme::light; }, ""},
      // Earlier rules win: each pair names the one checked first.
      {[](AppSettings& s) {
         s.thresholds.cpu_warning = 0;
         s.concurrency = 0;
       },
       "CPU warning must be between 1 and 100%."},
      {[](AppSettings& s) {
         s.thresholds.cpu_warning = 99;
         s.thresholds.memory_warning = 0;
       },
       "CPU warning threshold must be lower than the critical threshold."},
      {[](AppSettings& s) {
         s.thresholds.inode_critical = 0;
         s.thresholds.swap_advisory = 0;
       },
       "Inode critical must be between 1 and 100%."},
      {[](AppSettings& s) {
         s.preferred_terminal = "x";
         s.theme = StoredTheme("x");
       },
       "Unknown terminal app."},
      {[](AppSettings& s) {
         s.ssh_command_timeout_secs = 0;
         s.preferred_terminal = "x";
       },
       "SSH command timeout must be 5-60 seconds."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    AppSettings settings;
    cases[i].change(settings);
    const auto result = validate_settings(settings);
    if (cases[i].message.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), AppError::validation(cases[i].message));
    }
  }
}

}  // namespace
}  // namespace corvane
