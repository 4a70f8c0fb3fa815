// health/collector/: the read-only collector script and the parsing of its output into a report; start here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "health/collector/report_builder.h"
#include "records/health_report.h"

namespace corvane {

// The collector's JSON document as read by the program.
struct Envelope {
  std::string schema;
  std::int64_t version = 0;
  Sections sections;
};

// Why collector output could not be read.
struct CollectorParseError {
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  struct NotFound {
    bool operator==(const NotFound&) const = default;
  };
  struct Malformed {
    std::string message;
    bool operator==(const Malformed&) const = default;
  };
  struct UnsupportedVersion {
    std::int64_t version = 0;
    bool operator==(const UnsupportedVersion&) const = default;
  };

  std::variant<Empty, NotFound, Malformed, UnsupportedVersion> reason;

  bool operator==(const CollectorParseError&) const = default;
};

// The display text of a parse failure, stored as the health error's detail.
std::string collector_error_text(const CollectorParseError& error);

// Finds the envelope in the standard output of ssh (after any login banner; whatever follows it
// is ignored), checks its schema and version and builds the report from its sections.
std::expected<HealthReport, CollectorParseError> parse_collector_output(std::string_view output);

}  // namespace corvane
