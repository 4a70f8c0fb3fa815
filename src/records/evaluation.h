#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace corvane {

enum class HealthStatus { healthy, warning, critical, unreachable, unknown };

// Ordered from lowest to highest; an evaluation takes the highest level of its findings.
enum class RuleLevel { ok, info, advisory, warning, critical };

std::string_view health_status_word(HealthStatus status);
std::optional<HealthStatus> parse_health_status_word(std::string_view word);
// Stored status text: an unknown word (other letter case included) reads as unknown.
HealthStatus parse_health_status(std::string_view text);
std::string_view rule_level_word(RuleLevel level);
std::optional<RuleLevel> parse_rule_level_word(std::string_view word);

struct RuleResult {
  std::string metric;
  RuleLevel level = RuleLevel::ok;
  std::string message;
  std::optional<double> value;
  std::optional<double> threshold;

  bool operator==(const RuleResult&) const = default;
};

struct Evaluation {
  HealthStatus status = HealthStatus::unknown;
  std::string summary;
  std::vector<RuleResult> rules;

  bool operator==(const Evaluation&) const = default;
};

// Status unknown, empty summary, no rules: what stands wherever no evaluation could be read.
inline Evaluation empty_evaluation() { return {}; }

// Appends the member "status" with the status word.
void write_health_status_field(JsonWriter& w, HealthStatus status);
// Writes the evaluation object as the next value of `w`.
void write_evaluation(JsonWriter& w, const Evaluation& evaluation);
std::string evaluation_to_json(const Evaluation& evaluation);

std::expected<Evaluation, JsonError> parse_evaluation_json(std::string_view text);

}  // namespace corvane
