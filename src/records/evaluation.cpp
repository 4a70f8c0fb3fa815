/*
 * Turns evaluations into JSON and back, and maps health statuses and rule levels to their words.
 * Parsing tries the quick reader first and falls back to a full document parse, which is the path
 * that yields an error message. Both readers use the same word parsers, so they agree on which
 * words are valid. A change to the keys written here has to be carried into both readers.
 */
#include "records/evaluation.h"

#include "records/evaluation_quick_read.h"
#include "util/json_read_errors.h"
#include "util/try.h"
#include "util/word_table.h"

namespace corvane {

namespace {

constexpr auto kStatusWords = word_table<HealthStatus>("healthy", "warning", "critical", "unreachable", "unknown");
// Keeps table and enum in step: the last word must belong to the last enumerator.
static_assert(kStatusWords.ends_with(HealthStatus::unknown));
constexpr auto kLevelWords = word_table<RuleLevel>("ok", "info", "advisory", "warning", "critical");
static_assert(kLevelWords.ends_with(RuleLevel::critical));

// The reads share one error collector that is checked once after them, so a missing or mistyped
// field is reported ahead of an unknown level word.
std::expected<RuleResult, JsonError> read_rule(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  JsonReadErrors read;
  RuleResult rule;
  rule.metric = read.take(fields.required_string("metric"));
  const std::string level = read.take(fields.required_string("level"));
  rule.message = read.take(fields.required_string("message"));
  rule.value = read.take(fields.optional_f64("value"));
  rule.threshold = read.take(fields.optional_f64("threshold"));
  if (read.failed()) return std::unexpected(read.error());
  const auto parsed_level = parse_rule_level_word(level);
  if (!parsed_level) return std::unexpected(JsonError{"unknown variant `" + level + "` for `level`"});
  rule.level = *parsed_level;
  return rule;
}

}  // namespace

std::string_view health_status_word(HealthStatus status) { return kStatusWords.word(status); }

std::optional<HealthStatus> parse_health_status_word(std::string_view word) { return kStatusWords.parse(word); }

// Never fails, unlike parse_evaluation_json, which rejects text with an unknown status word.
HealthStatus parse_health_status(std::string_view text) {
  return parse_health_status_word(text).value_or(HealthStatus::unknown);
}

std::string_view rule_level_word(RuleLevel level) { return kLevelWords.word(level); }

std::optional<RuleLevel> parse_rule_level_word(std::string_view word) { return kLevelWords.parse(word); }

void write_health_status_field(JsonWriter& w, HealthStatus status) {
  write_string_field(w, "status", health_status_word(status));
}

// A key added here but not to the quick reader's tables makes that reader decline each text that
// holds it, so such texts take the slower full parse.
void write_evaluation(JsonWriter& w, const Evaluation& evaluation) {
  w.begin_object();
  write_health_status_field(w, evaluation.status);
  write_string_field(w, "summary", evaluation.summary);
  w.key("rules");
  w.begin_array();
  for (const auto& rule : evaluation.rules) {
    w.begin_object();
    write_string_field(w, "metric", rule.metric);
    write_string_field(w, "level", rule_level_word(rule.level));
    write_string_field(w, "message", rule.message);
    write_opt_f64_field(w, "value", rule.value);
    write_opt_f64_field(w, "threshold", rule.threshold);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

std::string evaluation_to_json(const Evaluation& evaluation) {
  JsonWriter w;
  write_evaluation(w, evaluation);
  return w.take();
}

std::expected<Evaluation, JsonError> parse_evaluation_json(std::string_view text) {
  // What this program stored reads without a document; anything else the full way, with its messages.
  if (auto quick = quick_read_evaluation_json(text)) return std::move(*quick);
  const Json document = CVN_TRY(parse_json_strict(text));
  const auto fields = CVN_TRY(JsonFieldReader::of(document));

  JsonReadErrors read;
  Evaluation evaluation;
  const std::string status = read.take(fields.required_string("status"));
  evaluation.summary = read.take(fields.required_string("summary"));
  // The list must be present, but it may be empty: an empty array gives an evaluation without
  // rules.
  const Json* rules = fields.find("rules");
  if (!rules) {
    read.add(JsonError{"missing field `rules`"});
  } else if (!rules->is_array()) {
    read.add(JsonError{"invalid type for `rules`: expected an array"});
  } else {
    for (const Json& element : *rules) {
      evaluation.rules.push_back(read.take(read_rule(element)));
      // Ends at the first bad rule, and also after the first element when status or summary
      // already failed. The partly filled list is not returned in either case.
      if (read.failed()) break;
    }
  }
  if (read.failed()) return std::unexpected(read.error());
  // Judged after the field check, so a bad rule is reported before an unknown status word.
  const auto parsed_status = parse_health_status_word(status);
  if (!parsed_status) return std::unexpected(JsonError{"unknown variant `" + status + "` for `status`"});
  evaluation.status = *parsed_status;
  return evaluation;
}

}  // namespace corvane
