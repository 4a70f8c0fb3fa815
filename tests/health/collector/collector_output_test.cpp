#include "health/collector/collector_output.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

const std::string kMinimal = R"({"schema":"cvn.collector","version":1,"sections":{"hostname":{"rc":0,"out":"web-1"},)"
                             R"("procs":{"out":"187 2","rc":0,"extra":true}},"note":"ignored"})";

std::string error_text(std::string_view output) {
  const auto parsed = parse_collector_output(output);
  EXPECT_FALSE(parsed);
  return parsed ? std::string() : collector_error_text(parsed.error());
}

TEST(CollectorOutput, FindsTheEnvelopeAfterBannersAndBeforeTrailingText) {
  const auto parsed = parse_collector_output("Welcome to Ubuntu!\n * Documentation: https://x\n\n{\"note\":1}\n" +
                                             kMinimal + "\nlogout\n{\"schema\":");
  ASSERT_TRUE(parsed) << collector_error_text(parsed.error());
  EXPECT_EQ(parsed->host.hostname, "web-1");
  EXPECT_EQ(parsed->processes, (ProcessInfo{187, 2}));
  // Sections the envelope lacks become metric errors, not parse failures.
  EXPECT_EQ(parsed->metric_errors.front(), (MetricError{"kernel", "section missing"}));
}

TEST(CollectorOutput, FailureTexts) {
  EXPECT_EQ(error_text(" \n\t\r\n"), "The server returned no collector output.");
  EXPECT_EQ(error_text(""), "The server returned no collector output.");
  EXPECT_EQ(error_text("bash: sh: command not found\n"),
            "The collector output was not recognised (login banner or shell profile output may be interfering).");
  // Spaces inside the marker keep it from being found.
  EXPECT_EQ(error_text(R"({"schema": "cvn.collector","version":1,"sections":{}})"),
            "The collector output was not recognised (login banner or shell profile output may be interfering).");
  EXPECT_EQ(error_text(R"({"schema":"cvn.collector","version":2,"sections":{}})"),
            "Unsupported collector schema version 2.");
  EXPECT_EQ(error_text(R"({"schema":"cvn.collector","version":-7,"sections":{}})"),
            "Unsupported collector schema version -7.");
}

TEST(CollectorOutput, MalformedEnvelopesNameTheirPosition) {
  struct Case {
    std::string output;
    std::string message_part;
    std::string position;
  };
  const std::string envelope = R"({"schema":"cvn.collector","version":1,)";
  const std::vector<Case> cases = {
      {"banner\n" + kMinimal.substr(0, 80), "EOF", " at line 1 column "},
      {envelope + R"("sections":{"a":{"rc":0,"out":"x"},"a":{"rc":1,"out":""}}})", "duplicate key `a`",
       " at line 1 column "},
      {R"({"schema":"cvn.collector","schema":"x","version":1,"sections":{}})", "duplicate key `schema`",
       " at line 1 column "},
      {envelope + R"("sections":{"a":{"rc":0,"rc":0,"out":""}}})", "duplicate key `rc`", " at line 1 column "},
      // The reader stands after the object that lacks the field, or after the value of the wrong kind.
      {R"({"schema":"cvn.collector","version":1)"
       "\n}",
       "missing field `sections`", " at line 2 column 1"},
      {R"({"schema":"cvn.collector","sections":{}})", "missing field `version`", " at line 1 column 40"},
      {R"({"schema":"cvn.collector","version":1.0,"sections":{}})", "`version`", " at line 1 column 39"},
      {envelope + R"("sections":[]})", "`sections`", " at line 1 column 51"},
      {envelope + R"("sections":{"a":{"out":""}}})", "missing field `rc`", " at line 1 column 64"},
      {envelope + "\n" + R"("sections":{"a":{"rc":0}}})", "missing field `out`", " at line 2 column 24"},
      {envelope + R"("sections":{"a":{"rc":0.5,"out":""}}})", "`rc`", " at line 1 column 63"},
      {envelope + R"("sections":{"a":{"rc":99999999999999999999,"out":""}}})", "`rc`", " at line 1 column 80"},
      {envelope + R"("sections":{"a":{"rc":0,"out":5}}})", "`out`", " at line 1 column 69"},
      {envelope + R"("sections":{"a":[0,""]}})", "object", " at line 1 column 60"},
      {envelope + R"("sections":{},"deep":)" + std::string(300, '[') + std::string(300, ']') + "}", "recursion limit",
       " at line 1 column "},
  };
  const std::string prefix = "The collector output was malformed: ";
  for (const auto& c : cases) {
    const std::string text = error_text(c.output);
    ASSERT_TRUE(text.starts_with(prefix)) << c.output << " -> " << text;
    EXPECT_NE(text.find(c.message_part), std::string::npos) << text;
    EXPECT_NE(text.find(c.position), std::string::npos) << c.output << " -> " << text;
  }
}

TEST(CollectorOutput, QuotedInputIsRedactedAndCut) {
  // A repeated key of 400 KB that carries a secret: the message stays short and shows no secret.
  const std::string key = "password=hunter2-" + std::string(400 * 1024, 'k');
  const std::string output = R"({"schema":"cvn.collector","version":1,")" + key + R"(":1,")" + key + R"(":2})";
  const std::string text = error_text(output);
  EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("duplicate key `password=[REDACTED]"), std::string::npos) << text;
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
}

TEST(CollectorOutput, PositionsCountFromTheMarker) {
  // Cut at the 1 MiB limit inside a section: the reader's end-of-input message with a position
  // counted from the marker, not from the banner before it.
  const std::string big_out(1024 * 1024, 'x');
  const std::string envelope = R"({"schema":"cvn.collector","version":1,)"
                               "\n"
                               R"("sections":{"a":{"rc":0,"out":")" +
                               big_out;
  const std::string text = error_text("line one\nline two\n" + envelope.substr(0, 1024 * 1024));
  EXPECT_TRUE(text.starts_with("The collector output was malformed: EOF")) << text.substr(0, 200);
  EXPECT_TRUE(text.find(" at line 2 column ") != std::string::npos) << text.substr(0, 200);
}

// 50,000 small sections, as a server whose forced command prints them: each reading is one pass
// over the text, so these finish at once where remembering every value's place from the start
// of the text took minutes (CTest's time-out ends such a run).
TEST(CollectorOutput, ManySmallSectionsAreReadInOnePass) {
  const std::string head = R"({"schema":"cvn.collector","version":1,"sections":{"hostname":{"rc":0,"out":"web-1"})";
  std::string sections;
  for (int i = 0; i < 50'000; ++i) sections += ",\"x" + std::to_string(i) + R"(":{"rc":0,"out":""})";

  const auto parsed = parse_collector_output(head + sections + R"(,"procs":{"rc":0,"out":"187 2"}}})");
  ASSERT_TRUE(parsed) << collector_error_text(parsed.error());
  EXPECT_EQ(parsed->host.hostname, "web-1");
  EXPECT_EQ(parsed->processes, (ProcessInfo{187, 2}));
  // The unknown sections are ignored; only the twelve other probes are missing.
  EXPECT_EQ(parsed->metric_errors.size(), 12u);

  // A fault in the last section is placed after it, counted over the whole text.
  const std::string faulty = head + sections + R"(,"last":{"rc":0}}})";
  EXPECT_EQ(error_text(faulty), "The collector output was malformed: missing field `out` at line 1 column " +
                                    std::to_string(faulty.size() - 2));

  const std::string cut = (head + sections).substr(0, 1024 * 1024);
  const std::string text = error_text(cut);
  EXPECT_TRUE(text.starts_with("The collector output was malformed: EOF")) << text;
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
}

TEST(CollectorOutput, ParseErrorsCompareByVariant) {
  const auto version = parse_collector_output(R"({"schema":"cvn.collector","version":3,"sections":{}})");
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error(), (CollectorParseError{CollectorParseError::UnsupportedVersion{3}}));
  EXPECT_EQ(parse_collector_output("x").error(), (CollectorParseError{CollectorParseError::NotFound{}}));
}

}  // namespace
}  // namespace corvane
