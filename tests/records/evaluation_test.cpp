/*
 * Fixes the JSON form of an evaluation in both directions, and the reading of a single stored
 * status word. evaluation_to_json writes compact text with members in a set order, while
 * parse_evaluation_json takes them in any order, skips members it does not know and refuses the
 * rest with an error. The trip back gives an equal evaluation except for numbers that are not
 * finite, which come back as absent.
 */
#include "records/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

TEST(EvaluationJson, WritesCompactMembersInOrder) {
  // The third rule has NaN as its value, and JSON has no such number, so null is expected, the
  // same as for the absent value of the second rule. Whole doubles keep their decimal part, as in
  // 85.0, which marks them as doubles in the text.
  const Evaluation evaluation{HealthStatus::warning,
                              "Memory 91.2% ≥ warning 85%",
                              {{"memory", RuleLevel::warning, "Memory 91.2% ≥ warning 85%", 91.25, 85.0},
                               {"cpu", RuleLevel::info, "CPU \"utilization\" unavailable", std::nullopt, std::nullopt},
                               {"swap", RuleLevel::advisory, "x", std::nan(""), 50.0}}};
  EXPECT_EQ(
      evaluation_to_json(evaluation),
      R"({"status":"warning","summary":"Memory 91.2% ≥ warning 85%","rules":[)"
      R"({"metric":"memory","level":"warning","message":"Memory 91.2% ≥ warning 85%","value":91.25,"threshold":85.0},)"
      R"({"metric":"cpu","level":"info","message":"CPU \"utilization\" unavailable","value":null,"threshold":null},)"
      R"({"metric":"swap","level":"advisory","message":"x","value":null,"threshold":50.0}]})");
  EXPECT_EQ(evaluation_to_json(empty_evaluation()), R"({"status":"unknown","summary":"","rules":[]})");
}

// Covers 5 statuses, each with rules of all 5 levels listed here. The lists do not follow the
// enums, so a new status or level must be added by hand to be tested.
TEST(EvaluationJson, RoundTripsEveryWord) {
  const std::vector<HealthStatus> statuses = {HealthStatus::healthy, HealthStatus::warning, HealthStatus::critical,
                                              HealthStatus::unreachable, HealthStatus::unknown};
  const std::vector<RuleLevel> levels = {RuleLevel::ok, RuleLevel::info, RuleLevel::advisory, RuleLevel::warning,
                                         RuleLevel::critical};
  for (const auto status : statuses) {
    Evaluation evaluation{status, "s", {}};
    // 1.5 has an exact binary form, so the equality below does not depend on rounding. The absent
    // threshold also has to survive the trip as null.
    for (const auto level : levels) evaluation.rules.push_back({"m", level, "msg", 1.5, std::nullopt});
    const auto back = parse_evaluation_json(evaluation_to_json(evaluation));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, evaluation);
  }
}

TEST(EvaluationJson, NonFiniteValueReadsBackAsAbsent) {
  // Infinity is written as null and so comes back absent. The fields are checked one by one
  // because the result cannot equal the original, while the finite threshold of 95.0 must be
  // unharmed.
  const Evaluation evaluation{HealthStatus::critical, "", {{"cpu", RuleLevel::critical, "m", INFINITY, 95.0}}};
  const auto back = parse_evaluation_json(evaluation_to_json(evaluation));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->rules[0].value);
  EXPECT_EQ(back->rules[0].threshold, 95.0);
}

TEST(EvaluationJson, ReadsAnyOrderSkipsUnknownMembersAndTrailingBlanks) {
  // Unknown members sit on both levels, an array inside the rule and a number beside it, and both
  // must be skipped. The integer 42 reads as 42.0, and the missing threshold reads as absent.
  const auto back = parse_evaluation_json(
      " \t\n{\"rules\":[{\"message\":\"m\",\"level\":\"ok\",\"metric\":\"cpu\",\"note\":[1],\"value\":42}],"
      "\"version\":2,\"summary\":\"all\",\"status\":\"healthy\"}\r\n ");
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->status, HealthStatus::healthy);
  EXPECT_EQ(back->summary, "all");
  // This must stop the test on a wrong size, since indexing an empty vector is undefined.
  ASSERT_EQ(back->rules.size(), 1u);
  EXPECT_EQ(back->rules[0].value, 42.0);
  EXPECT_FALSE(back->rules[0].threshold);
}

TEST(EvaluationJson, RefusesUnreadableTexts) {
  // Words match by exact case, a repeated key is an error instead of the last one winning, and
  // only blanks may follow the closing brace. A rule without a message is refused, although one
  // without a value is fine, because only value and threshold are optional. A number in quotes is
  // not converted.
  const std::vector<std::string> texts = {
      "",
      "{}",
      "null",
      "[\"healthy\",\"\",[]]",
      R"({"status":"healthy","summary":"","rules":[]} x)",
      R"({"status":"healthy","summary":"","rules":[)",
      R"({"status":"Healthy","summary":"","rules":[]})",
      R"({"status":"healthy","status":"healthy","summary":"","rules":[]})",
      R"({"status":"healthy","summary":null,"rules":[]})",
      R"({"status":"healthy","summary":"","rules":{}})",
      R"({"status":"healthy","summary":""})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"error","message":"x"}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok"}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x","value":"1"}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","metric":"n","level":"ok","message":"x"}]})",
      R"({"status":1,"summary":"","rules":[]})",
  };
  for (const auto& text : texts) EXPECT_FALSE(parse_evaluation_json(text)) << text;
}

TEST(HealthStatusWords, StoredTextReadsExactWordsOnly) {
  // This reader has no way to fail: a word it does not know, including the empty one, becomes
  // unknown. Inside an evaluation the same "Healthy" makes the entire text unreadable.
  EXPECT_EQ(parse_health_status("critical"), HealthStatus::critical);
  EXPECT_EQ(parse_health_status("unreachable"), HealthStatus::unreachable);
  EXPECT_EQ(parse_health_status("Healthy"), HealthStatus::unknown);
  EXPECT_EQ(parse_health_status(""), HealthStatus::unknown);
  // Levels can be compared by severity, so the order of the enumerators carries meaning, and
  // putting advisory after warning would break this.
  EXPECT_LT(RuleLevel::advisory, RuleLevel::warning);
}

}  // namespace
}  // namespace corvane
