#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/health_report.h"

namespace corvane {

// One probe of the collector: its exit status and its standard output.
struct Section {
  std::int64_t rc = 0;
  std::string out;

  bool operator==(const Section&) const = default;
};

using Sections = std::map<std::string, Section, std::less<>>;

// The usable text of a section, or none after appending the section's MetricError.
std::optional<std::string_view> section_error_text(const Sections& sections, std::string_view name,
                                                   std::vector<MetricError>& errors);

// Never fails: whatever cannot be read becomes a MetricError and leaves its fields null.
HealthReport build_health_report(const Sections& sections);

}  // namespace corvane
