#pragma once

#include <optional>
#include <string_view>

#include "util/time.h"

namespace corvane {

// An RFC 3339 date-time ("2024-05-01T09:30:00.250Z", "2024-05-01t09:30:00+02:00"); any fraction
// length, a "Z" or a numeric offset required. None when the text is not one.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace corvane
