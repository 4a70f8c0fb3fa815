#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "util/json_reader.h"

namespace corvane {

// Keeps the first failure of a run of field reads, so that a record reader can read all of its
// fields in a row and check once at the end.
class JsonReadErrors {
 public:
  template <typename T>
  T take(std::expected<T, JsonError> result) {
    if (result) return std::move(*result);
    add(std::move(result.error()));
    return T{};
  }

  void add(JsonError error) {
    if (!first_) first_ = std::move(error);
  }

  bool failed() const { return first_.has_value(); }
  const JsonError& error() const { return *first_; }

 private:
  std::optional<JsonError> first_;
};

}  // namespace corvane
