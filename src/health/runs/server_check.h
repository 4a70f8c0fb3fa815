#pragma once

#include <memory>
#include <stop_token>

#include "health/runs/run_progress.h"

namespace corvane {

class HealthScheduler;
struct AppSettings;
struct ServerListItem;

struct CheckContext {
  std::shared_ptr<HealthScheduler> scheduler;
  std::shared_ptr<const AppSettings> settings;
  std::shared_ptr<RunProgressState> progress;
  std::stop_token run_token;
};

// One server of a run, from its turn to its closing bookkeeping. Never fails: whatever happens
// to the server, the network or the local database ends as a stored attempt, a log line or a
// counted cancellation. A check whose turn comes after the run was cancelled only does the
// bookkeeping.
void check_one_server(const CheckContext& context, const ServerListItem& item);

}  // namespace corvane
