#pragma once

#include <string_view>
#include <vector>

#include "records/health_report.h"

namespace corvane {

// The watched services in the output of `systemctl show` (blocks of Id, LoadState, ActiveState,
// SubState and UnitFileState separated by an empty line), sorted by key, then unit.
std::vector<ServiceStatus> parse_service_units(std::string_view text);

}  // namespace corvane
