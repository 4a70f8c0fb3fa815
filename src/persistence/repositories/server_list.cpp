#include "persistence/repositories/server_list.h"

#include <algorithm>
#include <numeric>

#include "util/time_parse.h"
#include "util/utf8.h"

namespace corvane {

namespace {

struct AccountLabel {
  std::string name;
  std::optional<std::string> color;
};

// What the list needs of a server's newest attempt.
struct LatestAttempt {
  std::string id;
  std::string sampled_at;
  bool successful = false;
  HealthStatus status = HealthStatus::unknown;
  std::string summary;
};

// What the list needs of a server's newest successful sample.
struct LatestSuccess {
  std::string sampled_at;
  std::optional<double> cpu_percent;
  std::optional<double> mem_percent;
  std::optional<double> root_percent;
  std::optional<std::int64_t> uptime_seconds;
  std::optional<double> load1;
  std::optional<std::int64_t> cpu_count;
};

struct LatestError {
  std::optional<std::string> sample_id;
  std::string kind;
  std::string detail;
};

constexpr std::string_view kAccountLabels = "SELECT id, display_name, color FROM dizoz_accounts";

template <typename T>
using ByServer = std::unordered_map<std::string, T>;

// Newest is the latest timestamp, and of equal timestamps the later insert (higher rowid). Each
// statement picks one row per server inside SQLite through the (server_id, time) indexes: a seek
// for the latest time, a seek for the last row at that time, then the row itself. A window over
// the whole table would sort every stored sample on each list.
#define CVN_NEWEST_ROW(table, time, condition)                                         \
  "(SELECT x.rowid FROM " table " x WHERE x.server_id = s.id" condition " AND x." time \
  " = "                                                                                \
  "(SELECT MAX(y." time ") FROM " table " y WHERE y.server_id = s.id" condition ") ORDER BY x.rowid DESC LIMIT 1)"

constexpr std::string_view kLatestAttempts =
    "SELECT h.server_id, h.id, h.sampled_at, h.successful, h.status, h.evaluation_json "
    "FROM servers s JOIN health_samples h ON h.rowid = " CVN_NEWEST_ROW("health_samples", "sampled_at", "");

constexpr std::string_view kLatestSuccesses =
    "SELECT h.server_id, h.sampled_at, h.cpu_percent, h.mem_percent, h.root_percent, h.uptime_seconds, h.load1, "
    "h.cpu_count FROM servers s JOIN health_samples h ON h.rowid = " CVN_NEWEST_ROW("health_samples", "sampled_at",
                                                                                    " AND successful = 1");

constexpr std::string_view kLatestErrors =
    "SELECT e.server_id, e.sample_id, e.kind, e.detail "
    "FROM servers s JOIN health_errors e ON e.rowid = " CVN_NEWEST_ROW("health_errors", "occurred_at", "");

#undef CVN_NEWEST_ROW

// Rows of (server id, record) into a map; a later row of the same server replaces an earlier one.
template <typename T, typename Reader>
Result<ByServer<T>> read_by_server(Connection& c, std::string_view sql, Reader read) {
  ByServer<T> map;
  CVN_TRY(c.query_each(sql, [&](Row& row) {
    std::string server_id = row.text(0);
    map.insert_or_assign(std::move(server_id), read(row));
  }));
  return map;
}

Result<ByServer<LatestAttempt>> fetch_latest_attempts(Connection& c) {
  return read_by_server<LatestAttempt>(c, kLatestAttempts, [](Row& row) {
    LatestAttempt attempt{row.text(1), row.text(2), row.flag(3), parse_health_status(row.text(4)), {}};
    // An unreadable evaluation stands as the empty one.
    if (auto evaluation = parse_evaluation_json(row.text(5))) attempt.summary = std::move(evaluation->summary);
    return attempt;
  });
}

Result<ByServer<LatestSuccess>> fetch_latest_successes(Connection& c) {
  return read_by_server<LatestSuccess>(c, kLatestSuccesses, [](Row& row) {
    return LatestSuccess{row.text(1),    row.opt_f64(2), row.opt_f64(3), row.opt_f64(4),
                         row.opt_i64(5), row.opt_f64(6), row.opt_i64(7)};
  });
}

Result<ByServer<LatestError>> fetch_latest_errors(Connection& c) {
  return read_by_server<LatestError>(c, kLatestErrors, [](Row& row) {
    return LatestError{row.opt_text(1), row.text(2), row.text(3)};
  });
}

template <typename T>
const T* find_in(const ByServer<T>& map, const std::string& server_id) {
  const auto it = map.find(server_id);
  return it == map.end() ? nullptr : &it->second;
}

ServerHealthSummary summarize(const LatestAttempt* attempt, const LatestSuccess* success, const LatestError* error,
                              bool has_ssh, UtcTime now, std::chrono::seconds limit) {
  ServerHealthSummary health;
  health.never_checked = attempt == nullptr;
  if (attempt) {
    health.status = attempt->status;
    health.last_checked_at = attempt->sampled_at;
    health.last_attempt_successful = attempt->successful;
    health.summary = attempt->summary;
    // Only the error of this very attempt is shown, never one of an older attempt.
    if (!attempt->successful && error && error->sample_id == attempt->id) {
      health.last_error_kind = error->kind;
      health.last_error = error->detail;
    }
  } else {
    health.summary = has_ssh ? "Never checked" : "SSH not configured";
  }
  if (success) {
    const auto sampled = parse_rfc3339(success->sampled_at);
    health.stale = !sampled || now - *sampled > limit;
    health.last_success_at = success->sampled_at;
    health.cpu_percent = success->cpu_percent;
    health.mem_percent = success->mem_percent;
    health.root_percent = success->root_percent;
    health.uptime_seconds = success->uptime_seconds;
    health.load1 = success->load1;
    health.cpu_count = success->cpu_count;
  }
  return health;
}

void write_health_summary(JsonWriter& w, const ServerHealthSummary& h) {
  w.begin_object();
  write_health_status_field(w, h.status);
  write_bool_field(w, "stale", h.stale);
  write_bool_field(w, "neverChecked", h.never_checked);
  write_opt_string_field(w, "lastCheckedAt", h.last_checked_at);
  write_opt_string_field(w, "lastSuccessAt", h.last_success_at);
  write_opt_bool_field(w, "lastAttemptSuccessful", h.last_attempt_successful);
  write_opt_string_field(w, "lastErrorKind", h.last_error_kind);
  write_opt_string_field(w, "lastError", h.last_error);
  write_opt_f64_field(w, "cpuPercent", h.cpu_percent);
  write_opt_f64_field(w, "memPercent", h.mem_percent);
  write_opt_f64_field(w, "rootPercent", h.root_percent);
  write_opt_i64_field(w, "uptimeSeconds", h.uptime_seconds);
  write_opt_f64_field(w, "load1", h.load1);
  write_opt_i64_field(w, "cpuCount", h.cpu_count);
  write_string_field(w, "summary", h.summary);
  w.end_object();
}

Result<std::vector<ServerListItem>> build_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours, std::optional<UtcTime> at);

}  // namespace

std::vector<std::string> server_list_statements() {
  return {std::string(kAccountLabels),   "SELECT " SERVER_COLUMNS " FROM servers s",
          std::string(kSshConfigQuery),  std::string(kLatestAttempts),
          std::string(kLatestSuccesses), std::string(kLatestErrors)};
}

Result<Server> fetch_server(Connection& c, std::string_view server_id) {
  auto server =
      CVN_TRY(c.query_optional("SELECT " SERVER_COLUMNS " FROM servers s WHERE s.id = ?1", read_server_row, server_id));
  if (!server) return fail(server_not_found());
  return std::move(*server);
}

Result<std::unordered_map<std::string, SshConfig>> fetch_all_ssh_configs(Connection& c) {
  std::unordered_map<std::string, SshConfig> configs;
  CVN_TRY(c.query_each(kSshConfigQuery, [&](Row& row) {
    SshConfig config = read_ssh_config_row(row);
    std::string key = config.server_id;
    configs.insert_or_assign(std::move(key), std::move(config));
  }));
  return configs;
}

Result<std::vector<ServerListItem>> fetch_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours) {
  return build_server_list(c, server_ids, stale_after_hours, std::nullopt);
}

Result<std::vector<ServerListItem>> fetch_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours, UtcTime now) {
  return build_server_list(c, server_ids, stale_after_hours, now);
}

namespace {

Result<std::vector<ServerListItem>> build_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours, std::optional<UtcTime> at) {
  auto accounts = CVN_TRY(read_by_server<AccountLabel>(c, kAccountLabels, [](Row& row) {
    return AccountLabel{row.text(1), row.opt_text(2)};
  }));

  // Servers are read straight into their entries: the list is large, and every extra copy of it
  // costs more than the queries do.
  std::vector<ServerListItem> items;
  if (!server_ids) {
    CVN_TRY(c.query_each("SELECT " SERVER_COLUMNS " FROM servers s",
                         [&](Row& row) { items.emplace_back().server = read_server_row(row); }));
  } else {
    items.reserve(server_ids->size());
    for (const std::string& id : *server_ids) {
      auto server = CVN_TRY(fetch_server(c, id));
      items.emplace_back().server = std::move(server);
    }
  }

  auto configs = CVN_TRY(fetch_all_ssh_configs(c));
  auto attempts = CVN_TRY(fetch_latest_attempts(c));
  auto successes = CVN_TRY(fetch_latest_successes(c));
  auto errors = CVN_TRY(fetch_latest_errors(c));

  const UtcTime now = at.value_or(utc_now());
  const std::chrono::seconds limit(static_cast<std::int64_t>(stale_after_hours) * 3600);

  for (ServerListItem& item : items) {
    const std::string& id = item.server.id;
    if (const AccountLabel* account = find_in(accounts, item.server.account_id)) {
      item.account_name = account->name;
      item.account_color = account->color;
    } else {
      item.account_name = "Unknown";
    }
    if (auto config = configs.find(id); config != configs.end()) item.ssh = std::move(config->second);
    item.health =
        summarize(find_in(attempts, id), find_in(successes, id), find_in(errors, id), item.ssh.has_value(), now, limit);
  }
  sort_server_list_items(items);
  return items;
}

}  // namespace

bool compare_server_list_items(const ServerListItem& a, const ServerListItem& b) {
  const std::string a_account = utf8_to_lower(a.account_name);
  const std::string b_account = utf8_to_lower(b.account_name);
  if (a_account != b_account) return a_account < b_account;
  return utf8_to_lower(a.server.name) < utf8_to_lower(b.server.name);
}

// Growing and permuting the list moves entries; a throwing move would make the vector copy them.
static_assert(std::is_nothrow_move_constructible_v<ServerListItem>);

void sort_server_list_items(std::vector<ServerListItem>& items) {
  // The same order as compare_server_list_items, with each key lower-cased once.
  struct Key {
    std::string account;
    std::string name;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (const ServerListItem& item : items)
    keys.push_back({utf8_to_lower(item.account_name), utf8_to_lower(item.server.name)});
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a].account != keys[b].account) return keys[a].account < keys[b].account;
    return keys[a].name < keys[b].name;
  });
  // Put each entry in its place by swaps, without a second copy of the list.
  std::vector<std::size_t> position(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
  for (std::size_t i = 0; i < items.size(); ++i) {
    while (position[i] != i) {
      const std::size_t target = position[i];
      std::swap(items[i], items[target]);
      std::swap(position[i], position[target]);
    }
  }
}

void write_server_list_item(JsonWriter& w, const ServerListItem& item) {
  const Server& s = item.server;
  w.begin_object();
  write_string_field(w, "id", s.id);
  write_string_field(w, "accountId", s.account_id);
  write_i64_field(w, "dizozServerId", s.dizoz_server_id);
  write_opt_string_field(w, "organizationSlug", s.organization_slug);
  write_opt_string_field(w, "organizationName", s.organization_name);
  write_string_field(w, "name", s.name);
  write_opt_string_field(w, "ipAddress", s.ip_address);
  write_opt_string_field(w, "privateIpAddress", s.private_ip_address);
  write_opt_string_field(w, "provider", s.provider);
  write_opt_string_field(w, "region", s.region);
  write_opt_string_field(w, "size", s.size);
  write_opt_string_field(w, "serverType", s.server_type);
  write_opt_string_field(w, "ubuntuVersion", s.ubuntu_version);
  write_opt_string_field(w, "phpVersion", s.php_version);
  write_opt_string_field(w, "databaseType", s.database_type);
  write_opt_i64_field(w, "sshPort", s.ssh_port);
  write_opt_bool_field(w, "isReady", s.is_ready);
  write_opt_bool_field(w, "revoked", s.revoked);
  write_opt_string_field(w, "dizozConnectionStatus", s.dizoz_connection_status);
  write_opt_string_field(w, "dizozCreatedAt", s.dizoz_created_at);
  write_string_list_field(w, "tags", s.tags);
  w.key("sites");
  write_site_summaries(w, s.sites);
  write_string_field(w, "dizozState", s.dizoz_state);
  write_opt_string_field(w, "missingSince", s.missing_since);
  write_string_field(w, "firstSyncedAt", s.first_synced_at);
  write_string_field(w, "lastSyncedAt", s.last_synced_at);
  write_string_field(w, "accountName", item.account_name);
  write_opt_string_field(w, "accountColor", item.account_color);
  w.key("ssh");
  if (item.ssh) {
    write_ssh_config(w, *item.ssh);
  } else {
    w.null_value();
  }
  w.key("health");
  write_health_summary(w, item.health);
  w.end_object();
}

}  // namespace corvane
