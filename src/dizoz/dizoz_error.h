#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace corvane {

// The error of every Dizoz request. The variant matters to callers (401 and 403 mark an account
// as failing authentication); everything else only shows the text.
struct DizozError {
  enum class Kind { unauthorized, forbidden, not_found, rate_limited, unavailable, network, unexpected };

  Kind kind = Kind::unexpected;
  // The path of NotFound, the detail of Network and Unexpected; empty otherwise.
  std::string detail;
  // The HTTP status of Unavailable; 0 otherwise.
  std::uint16_t status = 0;

  static DizozError unauthorized() { return {Kind::unauthorized, {}, 0}; }
  static DizozError forbidden() { return {Kind::forbidden, {}, 0}; }
  static DizozError not_found(std::string path) { return {Kind::not_found, std::move(path), 0}; }
  static DizozError rate_limited() { return {Kind::rate_limited, {}, 0}; }
  static DizozError unavailable(std::uint16_t status) { return {Kind::unavailable, {}, status}; }
  static DizozError network(std::string detail) { return {Kind::network, std::move(detail), 0}; }
  static DizozError unexpected(std::string detail) { return {Kind::unexpected, std::move(detail), 0}; }

  bool operator==(const DizozError&) const = default;
};

template <typename T>
using DizozResult = std::expected<T, DizozError>;

inline std::unexpected<DizozError> dizoz_fail(DizozError error) { return std::unexpected(std::move(error)); }

// The user-facing text of each variant.
std::string describe_dizoz_error(const DizozError& error);
// Kind dizoz_auth, dizoz_rate_limited, dizoz_api or network, with the text above as message.
AppError dizoz_error_to_app_error(const DizozError& error);

}  // namespace corvane
