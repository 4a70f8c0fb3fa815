#pragma once

#include <filesystem>
#include <vector>

#include "health_run_fleet.h"
#include "ssh/command_runner.h"

namespace corvane::bench {

struct BaselineRun {
  double wall_ms = 0;
  double busy_percent = 0;  // the machine's CPU during the run
  double client_cpu_s = 0;  // the local processes (parallel-ssh or nothing, and the ssh clients)
  double server_cpu_s = 0;  // the servers' sessions
};

// parallel-ssh -p `concurrency` over the fleet with the collector on standard input and options
// like the program's; throws unless every host printed the collector's output.
BaselineRun run_parallel_ssh(const HealthRunFleet& fleet, int concurrency, const std::filesystem::path& out_dir);

// The ssh command of every server exactly as a check builds it (target resolved once, beforehand).
std::vector<CommandSpec> check_commands(const HealthRunFleet& fleet);

// The commands through `concurrency` threads of the program's own runner, nothing else: what a
// run would cost with no program around the ssh processes. Throws when one fails.
BaselineRun run_bare_pool(const HealthRunFleet& fleet, const std::vector<CommandSpec>& commands, int concurrency);

// One check's pieces, each timed alone (medians): the target resolution (ssh -G) as a check runs
// it, one bare ssh command with the collector, and parallel-ssh's own start-up.
struct PieceCosts {
  double resolve_ms;
  double ssh_ms;
  double pssh_start_ms;
};
PieceCosts piece_costs(const HealthRunFleet& fleet, const CommandSpec& one_check);

}  // namespace corvane::bench
