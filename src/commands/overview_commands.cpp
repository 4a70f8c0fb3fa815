/*
 * Builds the overview reply from one database step and the scheduler's notes. read_overview
 * collects the counts, the last check time and the running runs; count_fleet sorts the servers
 * into groups, and count_counted_server puts those that remain into one health bucket. The handler
 * then writes the summary and picks at most one running run to show as active.
 */
#include "commands/overview_commands.h"

#include <algorithm>

#include "app/app_state.h"
#include "persistence/db.h"
#include "persistence/page_cache.h"
#include "persistence/repositories/accounts.h"
#include "persistence/repositories/health_runs.h"
#include "persistence/repositories/health_samples.h"
#include "persistence/repositories/settings.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

// Carries everything read in the database step out of it, so the JSON is written after the step
// has ended.
struct OverviewSummary {
  FleetCounts fleet;
  std::optional<std::string> last_check_at;
  std::int64_t accounts = 0;
  std::vector<HealthRun> running_runs;
};

// The first rule that matches decides; the comparisons are exact on purpose, so a state word
// the program does not know counts the server rather than hiding it.
void count_counted_server(const ServerCountFacts& server, FleetCounts& fleet) {
  ++fleet.total_servers;
  // These two tallies are independent of the health bucket: a server that was never checked adds
  // one here and also one to a bucket below.
  if (server.has_ssh) ++fleet.configured_ssh;
  if (server.never_checked) ++fleet.never_checked;
  StatusCounts& counts = fleet.counts;
  // Unreachable and unknown are settled before staleness is looked at, so a stale unreachable
  // server counts as unreachable, while a stale critical one counts as stale and not as critical.
  switch (server.status) {
    case HealthStatus::unreachable: ++counts.unreachable; return;
    case HealthStatus::unknown: ++counts.unknown; return;
    default: break;
  }
  if (server.stale) {
    ++counts.stale;
    return;
  }
  switch (server.status) {
    case HealthStatus::critical: ++counts.critical; break;
    case HealthStatus::warning: ++counts.warning; break;
    case HealthStatus::healthy: ++counts.healthy; break;
    // Both returned from the first switch and do not arrive here; they are named so that the
    // switch covers them without a default.
    case HealthStatus::unreachable:
    case HealthStatus::unknown: break;
  }
}

void write_status_counts(JsonWriter& w, const StatusCounts& counts) {
  w.begin_object();
  write_i64_field(w, "healthy", counts.healthy);
  write_i64_field(w, "warning", counts.warning);
  write_i64_field(w, "critical", counts.critical);
  write_i64_field(w, "unreachable", counts.unreachable);
  write_i64_field(w, "unknown", counts.unknown);
  write_i64_field(w, "stale", counts.stale);
  w.end_object();
}

Result<OverviewSummary> read_overview(Connection& c) {
  // Runs ahead of the reads below, and its failure ends the step before anything is counted.
  CVN_TRY(fit_page_cache(c));
  const auto loaded = CVN_TRY(fetch_settings(c));
  // The counts need each server's health as the list shows it, not the list itself.
  const auto servers = CVN_TRY(fetch_server_count_facts(c, loaded.settings.stale_after_hours));
  OverviewSummary summary;
  summary.fleet = count_fleet(servers);
  summary.last_check_at = CVN_TRY(fetch_last_sampled_at(c));
  summary.accounts = CVN_TRY(count_accounts(c));
  summary.running_runs = CVN_TRY(fetch_running_health_runs(c));
  return summary;
}

}  // namespace

// Order matters, since a server lands in the first group that fits. An archived server is counted
// nowhere, and one both revoked and missing adds only to revoked_hidden. For one archived, one
// revoked and two healthy servers the result is total_servers 2, revoked_hidden 1 and healthy 2.
// The six buckets add up to total_servers.
FleetCounts count_fleet(std::span<const ServerCountFacts> servers) {
  FleetCounts fleet;
  for (const ServerCountFacts& server : servers) {
    const StoredDizozState& state = server.dizoz_state;
    if (state == DizozState::archived) continue;
    if (server.revoked == true) {
      ++fleet.revoked_hidden;
    } else if (state == DizozState::missing) {
      ++fleet.missing_servers;
    } else {
      count_counted_server(server, fleet);
    }
  }
  return fleet;
}

CommandReply get_overview_summary_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  const auto summary = CVN_TRY(state->db->step(read_overview), reply_error);
  const FleetCounts& fleet = summary.fleet;
  JsonWriter w;
  w.begin_object();
  // This key and the next carry the same number, which already leaves out archived, revoked and
  // missing servers.
  write_i64_field(w, "totalServers", fleet.total_servers);
  write_i64_field(w, "activeServers", fleet.total_servers);
  write_i64_field(w, "missingServers", fleet.missing_servers);
  write_i64_field(w, "configuredSsh", fleet.configured_ssh);
  write_i64_field(w, "neverChecked", fleet.never_checked);
  write_i64_field(w, "revokedHidden", fleet.revoked_hidden);
  w.key("counts");
  write_status_counts(w, fleet.counts);
  write_opt_string_field(w, "lastCheckAt", summary.last_check_at);
  write_i64_field(w, "accounts", summary.accounts);
  w.key("activeRun");
  // A row still "running" whose end this session could not store is over all the same.
  const auto active = std::ranges::find_if(summary.running_runs, [&](const HealthRun& run) {
    return !state->scheduler->notes().has_unstored_ending(run.id);
  });
  // The key is already written, so both branches must supply a value: the first run that passed
  // the test, or null when there is none.
  if (active != summary.running_runs.end()) {
    write_health_run(w, state->scheduler->notes().as_known(*active));
  } else {
    w.null_value();
  }
  write_bool_field(w, "demoMode", state->demo_mode);
  w.end_object();
  return reply_value(w.take());
}

}  // namespace corvane
