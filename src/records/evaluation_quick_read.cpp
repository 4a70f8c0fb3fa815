/*
 * Reads an evaluation in one forward pass, filling the record as keys turn up in whatever order.
 * Each object loop maps the key to a field, marks the field's bit as seen and reads the value the
 * field calls for. An unknown key, an unknown word, a missing required key or a refusal by the
 * scanner ends the whole read with none. No reason is passed on, because the caller then runs the
 * full reader, which words the errors.
 */
#include "records/evaluation_quick_read.h"

#include <array>
#include <cstdint>

#include "util/json_scan.h"

namespace corvane {

namespace {

// Shared by both objects; the key tables decide which fields count where, so "metric" at the top
// level maps to none. The values double as bit positions in the seen masks.
enum class Field : std::uint8_t { none, status, summary, rules, metric, level, message, value, threshold };

constexpr std::array<std::pair<std::string_view, Field>, 3> kEvaluationKeys = {
    {{"status", Field::status}, {"summary", Field::summary}, {"rules", Field::rules}}};
constexpr std::array<std::pair<std::string_view, Field>, 5> kRuleKeys = {{{"metric", Field::metric},
                                                                          {"level", Field::level},
                                                                          {"message", Field::message},
                                                                          {"value", Field::value},
                                                                          {"threshold", Field::threshold}}};

template <std::size_t N>
Field field_of(const std::array<std::pair<std::string_view, Field>, N>& keys, std::string_view name) {
  for (const auto& [key, field] : keys) {
    if (key == name) return field;
  }
  return Field::none;
}

// status has value 1 and gives 2, summary gives 4 and rules 8, so a complete evaluation has a mask
// of 14.
constexpr unsigned bit(Field field) { return 1u << static_cast<unsigned>(field); }

bool read_text(JsonScanner& scan, std::string& out) {
  const auto text = scan.read_string();
  if (!text) return false;
  out.assign(*text);
  return true;
}

// A number with a fraction, or null; the writer never writes an integer here.
bool read_measure(JsonScanner& scan, std::optional<double>& out) {
  // null leaves out untouched, which is empty in a freshly added rule.
  if (scan.peek() == JsonScanner::Kind::null) return scan.read_null();
  out = scan.read_double();
  return out.has_value();
}

// Fills rule while reading, so after false it may hold some of the fields; the callers then drop
// the whole evaluation.
bool read_rule(JsonScanner& scan, RuleResult& rule) {
  if (!scan.enter_object()) return false;
  unsigned seen = 0;
  std::optional<RuleLevel> level;
  while (const auto key = scan.next_key()) {
    const Field field = field_of(kRuleKeys, *key);
    seen |= bit(field);
    bool read = false;
    switch (field) {
      case Field::metric: read = read_text(scan, rule.metric); break;
      case Field::message: read = read_text(scan, rule.message); break;
      case Field::value: read = read_measure(scan, rule.value); break;
      case Field::threshold: read = read_measure(scan, rule.threshold); break;
      case Field::level:
        if (const auto word = scan.read_string()) level = parse_rule_level_word(*word);
        read = level.has_value();
        break;
      default: break;
    }
    // Also catches unknown keys, since the default case leaves read false.
    if (!read) return false;
  }
  constexpr unsigned kRequired = bit(Field::metric) | bit(Field::level) | bit(Field::message);
  // The key loop ends at the close of the object and also when the scanner declines, so the two
  // are told apart here. value and threshold may be missing, but the level bit must be set before
  // level is dereferenced.
  if (scan.declined() || (seen & kRequired) != kRequired) return false;
  rule.level = *level;
  return true;
}

bool read_rules(JsonScanner& scan, std::vector<RuleResult>& rules) {
  if (!scan.enter_array()) return false;
  while (scan.next_element()) {
    // The rule is appended first and read in place, which avoids moving it afterwards.
    if (!read_rule(scan, rules.emplace_back())) return false;
  }
  return !scan.declined();
}

}  // namespace

std::optional<Evaluation> quick_read_evaluation_json(std::string_view text) {
  // The scanner declines every repeated key, escaped key, integer and NUL byte, so what it
  // takes the full reader reads the same way.
  JsonScanner scan(text);
  if (!scan.enter_object()) return std::nullopt;
  Evaluation evaluation;
  unsigned seen = 0;
  std::optional<HealthStatus> status;
  while (const auto key = scan.next_key()) {
    const Field field = field_of(kEvaluationKeys, *key);
    seen |= bit(field);
    bool read = false;
    switch (field) {
      case Field::summary: read = read_text(scan, evaluation.summary); break;
      case Field::rules: read = read_rules(scan, evaluation.rules); break;
      case Field::status:
        if (const auto word = scan.read_string()) status = parse_health_status_word(*word);
        read = status.has_value();
        break;
      default: break;
    }
    if (!read) return std::nullopt;
  }
  constexpr unsigned kRequired = bit(Field::status) | bit(Field::summary) | bit(Field::rules);
  // Equality is enough because an unknown key has already returned, so no other bit can be set.
  // The status bit also guarantees that status holds a value for the line below.
  if (seen != kRequired || !scan.at_end()) return std::nullopt;
  evaluation.status = *status;
  return evaluation;
}

}  // namespace corvane
