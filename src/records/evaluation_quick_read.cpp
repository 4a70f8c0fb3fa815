#include "records/evaluation_quick_read.h"

#include <array>
#include <cstdint>

namespace corvane {

namespace {

// Where the reader stands: which value the next event may be.
enum class Place { document, evaluation, rules, rule, done };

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

constexpr unsigned bit(Field field) { return 1u << static_cast<unsigned>(field); }

// Every event that is not part of the written form stops the parse (returns false).
class QuickEvaluationReader : public nlohmann::json_sax<Json> {
 public:
  bool null() override {
    if (place_ != Place::rule) return false;
    if (pending_ == Field::value) rule_.value.reset();
    if (pending_ == Field::threshold) rule_.threshold.reset();
    return take_number_slot();
  }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t value, const string_t&) override {
    if (place_ != Place::rule) return false;
    if (pending_ == Field::value) rule_.value = value;
    if (pending_ == Field::threshold) rule_.threshold = value;
    return take_number_slot();
  }
  bool string(string_t& text) override {
    std::string* target = nullptr;
    switch (pending_) {
      case Field::status: target = &status_; break;
      case Field::summary: target = &evaluation_.summary; break;
      case Field::metric: target = &rule_.metric; break;
      case Field::level: target = &level_; break;
      case Field::message: target = &rule_.message; break;
      default: return false;
    }
    *target = std::move(text);
    pending_ = Field::none;
    return true;
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (place_ == Place::document) {
      place_ = Place::evaluation;
      return true;
    }
    if (place_ != Place::rules) return false;
    place_ = Place::rule;
    rule_ = RuleResult{};
    seen_rule_ = 0;
    return true;
  }
  bool key(string_t& name) override {
    if (pending_ != Field::none) return false;
    const bool in_rule = place_ == Place::rule;
    if (!in_rule && place_ != Place::evaluation) return false;
    const Field field = in_rule ? field_of(kRuleKeys, name) : field_of(kEvaluationKeys, name);
    unsigned& seen = in_rule ? seen_rule_ : seen_evaluation_;
    if (field == Field::none || (seen & bit(field)) != 0) return false;
    seen |= bit(field);
    pending_ = field;
    return true;
  }
  bool end_object() override {
    if (pending_ != Field::none) return false;
    if (place_ == Place::rule) {
      constexpr unsigned kRequired = bit(Field::metric) | bit(Field::level) | bit(Field::message);
      const auto level = parse_rule_level_word(level_);
      if ((seen_rule_ & kRequired) != kRequired || !level) return false;
      rule_.level = *level;
      evaluation_.rules.push_back(std::move(rule_));
      place_ = Place::rules;
      return true;
    }
    if (place_ != Place::evaluation) return false;
    constexpr unsigned kRequired = bit(Field::status) | bit(Field::summary) | bit(Field::rules);
    const auto status = parse_health_status_word(status_);
    if (seen_evaluation_ != kRequired || !status) return false;
    evaluation_.status = *status;
    place_ = Place::done;
    return true;
  }
  bool start_array(std::size_t) override {
    if (place_ != Place::evaluation || pending_ != Field::rules) return false;
    pending_ = Field::none;
    place_ = Place::rules;
    return true;
  }
  bool end_array() override {
    if (place_ != Place::rules) return false;
    place_ = Place::evaluation;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<Evaluation> take() {
    if (place_ != Place::done) return std::nullopt;
    return std::move(evaluation_);
  }

 private:
  bool take_number_slot() {
    if (pending_ != Field::value && pending_ != Field::threshold) return false;
    pending_ = Field::none;
    return true;
  }

  Place place_ = Place::document;
  Field pending_ = Field::none;
  unsigned seen_evaluation_ = 0;
  unsigned seen_rule_ = 0;
  std::string status_;
  std::string level_;
  RuleResult rule_;
  Evaluation evaluation_;
};

}  // namespace

std::optional<Evaluation> quick_read_evaluation_json(std::string_view text) {
  // The library stops at a NUL byte; the full reader has its own rule for those.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  QuickEvaluationReader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return reader.take();
}

}  // namespace corvane
