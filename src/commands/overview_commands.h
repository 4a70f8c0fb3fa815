#pragma once

#include <cstdint>
#include <span>

#include "commands/command_args.h"
#include "persistence/repositories/server_list.h"

namespace corvane {

// The health buckets of the counted servers; each counted server is in exactly one.
struct StatusCounts {
  std::int64_t healthy = 0;
  std::int64_t warning = 0;
  std::int64_t critical = 0;
  std::int64_t unreachable = 0;
  std::int64_t unknown = 0;
  std::int64_t stale = 0;

  bool operator==(const StatusCounts&) const = default;
};

// How the fleet's entries fall: counted servers are neither archived, revoked nor missing.
struct FleetCounts {
  std::int64_t total_servers = 0;
  std::int64_t missing_servers = 0;
  std::int64_t configured_ssh = 0;
  std::int64_t never_checked = 0;
  std::int64_t revoked_hidden = 0;
  StatusCounts counts;

  bool operator==(const FleetCounts&) const = default;
};

FleetCounts count_fleet(std::span<const ServerCountFacts> servers);

CommandReply get_overview_summary_command(const CommandArgs& args);

}  // namespace corvane
