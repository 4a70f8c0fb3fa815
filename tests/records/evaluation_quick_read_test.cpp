/*
 * Checks the quick reader of evaluation JSON against the writer and the full reader,
 * parse_evaluation_json. The quick reader gives either a complete evaluation or nothing, and
 * nothing only means that the full reader has to decide, not that the text is invalid. The tests
 * cover what the writer makes, other spellings with the same meaning, and texts it must leave
 * alone. Widening what it takes is allowed only where both readers agree on the result.
 */
#include "records/evaluation_quick_read.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

TEST(EvaluationQuickRead, ReadsWhatTheWriterWrites) {
  // The values include an empty evaluation, quotes and a line break inside a message, absent
  // numbers, a negative zero and a very small number.
  const std::vector<Evaluation> evaluations = {
      empty_evaluation(),
      {HealthStatus::warning,
       "Memory 91.2% \xE2\x89\xA5 warning 85%",
       {{"memory", RuleLevel::warning, "Memory \"91.2%\"\n", 91.25, 85.0},
        {"cpu", RuleLevel::info, "", std::nullopt, std::nullopt},
        {"swap", RuleLevel::critical, "x", -0.0, 1e-7}}},
  };
  for (const Evaluation& evaluation : evaluations) {
    const std::string text = evaluation_to_json(evaluation);
    const auto quick = quick_read_evaluation_json(text);
    ASSERT_TRUE(quick) << text;
    EXPECT_EQ(*quick, evaluation) << text;
    // Writing the evaluation again compares texts as well as values. That is stricter for numbers:
    // -0.0 equals 0.0 as a double, so the comparison above would accept a lost sign.
    EXPECT_EQ(evaluation_to_json(*quick), text);
  }
}

// Hand-written forms the writer never makes but that mean exactly one evaluation: the quick
// reader takes them only with the meaning the full reader gives them.
TEST(EvaluationQuickRead, ReadsOtherSpellingsOfTheSameForm) {
  const Evaluation expected{HealthStatus::critical,
                            "Disk \xC3\xA9",
                            {{"disk", RuleLevel::critical, "a\"b/", 100.0, -0.005}, {"x", RuleLevel::ok, "", {}, {}}}};
  const std::vector<std::string> texts = {
      R"({"status":"critical","summary":"Disk \u00e9","rules":[{"metric":"disk","level":"critical","message":"a\"b\/","value":1E+2,"threshold":-5e-3},{"metric":"x","level":"ok","message":""}]})",
      " {\n \"rules\" : [ { \"threshold\":null, \"value\" : null, \"message\":\"\", \"level\":\"ok\", \"metric\":\"x\" "
      "} ]"
      ",\"summary\":\"Disk \xC3\xA9\",\"status\":\"critical\"}\t\r\n",
  };
  // The second text holds only the second rule, its keys in another order.
  const auto first = quick_read_evaluation_json(texts[0]);
  // The asserts guard the dereference that follows, which is undefined for an empty optional.
  ASSERT_TRUE(first) << texts[0];
  EXPECT_EQ(*first, expected);
  const auto second = quick_read_evaluation_json(texts[1]);
  ASSERT_TRUE(second) << texts[1];
  // Here value and threshold are written as null, and the result must equal the rule that left
  // them out. The extra parentheses keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(*second, (Evaluation{HealthStatus::critical, "Disk \xC3\xA9", {expected.rules[1]}}));
}

// Each of these is either refused by the full reader or read by it with rules of its own
// (unknown members skipped, integers as doubles, NUL bytes): the quick reader leaves them all.
TEST(EvaluationQuickRead, LeavesEveryOtherFormToTheFullReader) {
  const std::vector<std::string> texts = {
      "",
      "{}",
      "null",
      R"({"status":"healthy","summary":"","rules":[]} x)",
      R"({"status":"healthy","summary":"","rules":[)",
      R"({"status":"Healthy","summary":"","rules":[]})",
      R"({"status":"healthy","status":"healthy","summary":"","rules":[]})",
      R"({"status":"healthy","summary":null,"rules":[]})",
      R"({"status":"healthy","summary":"","rules":{}})",
      R"({"status":"healthy","summary":"","rules":null})",
      R"({"status":"healthy","summary":""})",
      R"({"status":"healthy","summary":"","rules":[],"version":2})",
      R"({"status":"healthy","summary":"","rules":[["m","ok","x"]]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"error","message":"x"}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok"}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x","value":"1"}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x","value":42}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x","note":1}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","metric":"n","level":"ok","message":"x"}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":null}]})",
      R"({"status":1,"summary":"","rules":[]})",
      std::string(R"({"status":"healthy","summary":"","rules":[]})") + '\0',
      R"({"st\u0061tus":"healthy","summary":"","rules":[]})",
      "\xEF\xBB\xBF"
      R"({"status":"healthy","summary":"","rules":[]})",
      R"({"status":"healthy","summary":"","rules":[],})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x",}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x","value":1.}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x","value":01.5}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x","value":1e400}]})",
      R"({"status":"healthy","summary":"","rules":[{"metric":"m","level":"ok","message":"x","value":18446744073709551616}]})",
      R"({"status":"healthy","summary":"\ud800","rules":[]})",
      "{\"status\":\"healthy\",\"summary\":\"\xC0\xAF\",\"rules\":[]}",
  };
  for (const auto& text : texts) EXPECT_FALSE(quick_read_evaluation_json(text)) << text;
  // The full reader still reads the forms it accepts.
  const auto skipped = parse_evaluation_json(texts[11]);
  // Entry 11 has the extra member "version", which the full reader skips.
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, HealthStatus::healthy);
  const auto integer = parse_evaluation_json(texts[16]);
  ASSERT_TRUE(integer);
  // Entry 16 has the integer 42, which becomes a double. Unlike [], at() throws if no rule was
  // read, so the test fails instead of reading outside the vector.
  EXPECT_EQ(integer->rules.at(0).value, 42.0);
}

}  // namespace
}  // namespace corvane
