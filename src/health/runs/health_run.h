#pragma once

#include <memory>
#include <stop_token>
#include <vector>

#include "records/health_run.h"

namespace corvane {

class HealthScheduler;
class RunProgressState;
struct AppSettings;
struct ServerListItem;

// The task of one run, started by the scheduler once its row is written: checks `servers` on a
// fixed number of workers, then writes and announces the run's end. A run the program's exit
// stopped writes and announces nothing.
void run_health_run(const std::shared_ptr<HealthScheduler>& scheduler,
                    const std::shared_ptr<const AppSettings>& settings, HealthRun run,
                    std::vector<ServerListItem> servers, std::stop_token token,
                    const std::shared_ptr<RunProgressState>& progress);

}  // namespace corvane
