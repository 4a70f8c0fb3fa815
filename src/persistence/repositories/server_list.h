#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "persistence/repositories/servers.h"
#include "persistence/repositories/ssh_config.h"
#include "records/evaluation.h"
#include "util/json_writer.h"
#include "util/time.h"

namespace corvane {

// The health part of a list entry: status and text follow the newest attempt, the figures the
// newest successful sample, so a failed check never hides the last good readings.
struct ServerHealthSummary {
  HealthStatus status = HealthStatus::unknown;
  bool stale = false;
  bool never_checked = true;
  std::optional<std::string> last_checked_at;
  std::optional<std::string> last_success_at;
  std::optional<bool> last_attempt_successful;
  std::optional<std::string> last_error_kind;
  std::optional<std::string> last_error;
  std::optional<double> cpu_percent;
  std::optional<double> mem_percent;
  std::optional<double> root_percent;
  std::optional<std::int64_t> uptime_seconds;
  std::optional<double> load1;
  std::optional<std::int64_t> cpu_count;
  std::string summary;

  bool operator==(const ServerHealthSummary&) const = default;
};

struct ServerListItem {
  Server server;
  std::string account_name;
  std::optional<std::string> account_color;
  std::optional<SshConfig> ssh;
  ServerHealthSummary health;

  bool operator==(const ServerListItem&) const = default;
};

// What the overview counts of one server, exactly as its list entry shows it.
struct ServerCountFacts {
  std::string id;
  StoredDizozState dizoz_state;
  std::optional<bool> revoked;
  bool has_ssh = false;
  HealthStatus status = HealthStatus::unknown;
  bool stale = false;
  bool never_checked = true;

  bool operator==(const ServerCountFacts&) const = default;
};

// Every server (no ids) or the given ones in their order, each with its account, SSH settings and
// health summary, sorted by account name and then server name. The first id without a server
// fails the call with "Server not found.". The caller holds the Database lock for the whole call.
Result<std::vector<ServerListItem>> fetch_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours);
// The same with the time that staleness is measured against.
Result<std::vector<ServerListItem>> fetch_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours, UtcTime now);

struct ListedServers;
struct ListedHealth;

// One run of the list: consecutive entries in list order, complete, held as their JSON texts in
// a few large blocks rather than as records of many small strings. Copies share the texts, which
// no longer change, so a run can be written on any thread.
class ServerListRun {
 public:
  ServerListRun(std::shared_ptr<const ListedServers> servers, std::size_t start, std::size_t size,
                std::shared_ptr<const ListedHealth> health);

  std::size_t size() const { return size_; }
  // The run's entries as one JSON array, as server_list_to_json writes them.
  std::string json() const;

 private:
  std::shared_ptr<const ListedServers> servers_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  std::shared_ptr<const ListedHealth> health_;
};

// One run handed over; `last` says no run follows.
using ServerListRunFn = std::function<Result<void>(ServerListRun run, bool last)>;
// The whole list, as fetch_server_list gives it, handed out in runs of at most `run_size` entries
// as each run is ready, so a caller can pass the first entries on while later ones are read. A
// run_size of the whole list or more reads the samples in stored order and hands out the list as
// one run. An empty list is one empty run. A failing `on_run` ends the call with its error.
Result<void> fetch_server_list_in_runs(Connection& c, std::uint32_t stale_after_hours, std::size_t run_size,
                                       const ServerListRunFn& on_run);
Result<void> fetch_server_list_in_runs(Connection& c, std::uint32_t stale_after_hours, std::size_t run_size,
                                       const ServerListRunFn& on_run, UtcTime now);

// Every server's count facts in one statement that reads neither the list's columns nor any
// sample beyond the two each entry's health rests on.
Result<std::vector<ServerCountFacts>> fetch_server_count_facts(Connection& c, std::uint32_t stale_after_hours);
Result<std::vector<ServerCountFacts>> fetch_server_count_facts(Connection& c, std::uint32_t stale_after_hours,
                                                               UtcTime now);

// The servers a health run checks, in the order of the ids: one entry per id that names a stored
// server (again for a repeated id) and none for the others, each with its account and SSH
// settings. The health summary is left at its default: a run does not read it, and reading it
// would cost more than the rest.
Result<std::vector<ServerListItem>> fetch_servers_for_run(Connection& c, std::span<const std::string> ids);

Result<Server> fetch_server(Connection& c, std::string_view server_id);
Result<std::unordered_map<std::string, SshConfig>> fetch_all_ssh_configs(Connection& c);

// An entry's members up to its SSH settings, its object left open.
void write_server_list_head(JsonWriter& w, const Server& s, std::string_view account_name,
                            const std::optional<std::string>& account_color);
void write_server_list_item(JsonWriter& w, const ServerListItem& item);
// The JSON array of the entries in list order.
std::string server_list_to_json(std::span<const ServerListItem> items);

// The statements a list of all servers runs, in order, each over every server at once (the list
// itself reads the samples run by run); for measuring against SQLite alone.
std::vector<std::string> server_list_statements();
// The count facts' statement.
std::string server_count_facts_statement();

}  // namespace corvane
