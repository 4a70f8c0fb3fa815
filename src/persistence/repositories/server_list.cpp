#include "persistence/repositories/server_list.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <numeric>

#include "persistence/repositories/server_list_parts.h"
#include "util/utf8.h"

namespace corvane {

namespace {

template <typename T>
using ByServer = std::unordered_map<std::string, T>;

// The newest attempt's status and the newest success's time are all a server's health rests on.
// The newest attempt is one seek from the end of the server's entries in (server, time) order;
// when it succeeded it is the newest success too, and only otherwise is the success index read.
constexpr std::string_view kServerCountFacts =
    "SELECT s.id, s.dizoz_state, s.revoked, "
    "EXISTS (SELECT 1 FROM server_ssh_config c WHERE c.server_id = s.id), h.rowid, h.status, "
    "CASE WHEN h.successful = 1 THEN h.sampled_at ELSE "
    "(SELECT MAX(y.sampled_at) FROM health_samples y WHERE y.server_id = s.id AND y.successful = 1) END "
    "FROM servers s LEFT JOIN health_samples h ON h.rowid = (SELECT x.rowid FROM health_samples x "
    "WHERE x.server_id = s.id ORDER BY x.sampled_at DESC, x.rowid DESC LIMIT 1)";

// Above this many ids the whole tables are read: one pass is then cheaper than the lookups.
constexpr std::size_t kMaxFilteredIds = 500;

// The rows of a few servers only, or of all of them.
struct ServerFilter {
  std::string clause;
  SqlParams ids;

  static ServerFilter of(const std::optional<std::vector<std::string>>& server_ids, std::string_view column) {
    ServerFilter filter;
    if (!server_ids || server_ids->size() > kMaxFilteredIds) return filter;
    filter.clause = " WHERE " + std::string(column) + " IN (";
    for (std::size_t i = 0; i < server_ids->size(); ++i) {
      if (i) filter.clause += ", ";
      filter.clause += "?" + std::to_string(i + 1);
      filter.ids.emplace_back(std::string((*server_ids)[i]));
    }
    filter.clause += ")";
    return filter;
  }
};

template <typename T>
const T* find_in(const ByServer<T>& map, const std::string& server_id) {
  const auto it = map.find(server_id);
  return it == map.end() ? nullptr : &it->second;
}

Result<std::vector<ServerListItem>> build_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours, std::optional<UtcTime> at);

}  // namespace

std::vector<std::string> server_list_statements() {
  return {std::string(kAccountLabels),     "SELECT " SERVER_COLUMNS " FROM servers s", std::string(kSshConfigQuery),
          latest_attempts_query(kEveryId), latest_successes_query(kEveryId),           latest_errors_query(kEveryId)};
}

std::string server_count_facts_statement() { return std::string(kServerCountFacts); }

Result<std::vector<ServerCountFacts>> fetch_server_count_facts(Connection& c, std::uint32_t stale_after_hours) {
  return fetch_server_count_facts(c, stale_after_hours, utc_now());
}

Result<std::vector<ServerCountFacts>> fetch_server_count_facts(Connection& c, std::uint32_t stale_after_hours,
                                                               UtcTime now) {
  const std::chrono::seconds limit = stale_limit(stale_after_hours);
  // Read with the same typed reads as the list, so a value counts here as it shows there.
  return c.query_all(kServerCountFacts, [&](Row& row) {
    ServerCountFacts facts{
        .id = row.text(0), .dizoz_state = StoredDizozState(row.text_view(1)), .revoked = row.opt_flag(2)};
    facts.has_ssh = row.flag(3);
    facts.never_checked = !row.opt_i64(4).has_value();
    if (!facts.never_checked) facts.status = parse_health_status(row.text_view(5));
    if (const auto success_at = row.opt_text_view(6)) facts.stale = stale_since(*success_at, now, limit);
    return facts;
  });
}

Result<Server> fetch_server(Connection& c, std::string_view server_id) {
  auto server =
      CVN_TRY(c.query_optional("SELECT " SERVER_COLUMNS " FROM servers s WHERE s.id = ?1", read_server_row, server_id));
  if (!server) return fail(server_not_found());
  return std::move(*server);
}

namespace {

Result<std::unordered_map<std::string, SshConfig>> fetch_ssh_configs(Connection& c, const ServerFilter& filter) {
  std::unordered_map<std::string, SshConfig> configs;
  CVN_TRY(c.query_each(
      std::string(kSshConfigQuery) + filter.clause,
      [&](Row& row) {
        SshConfig config = read_ssh_config_row(row);
        std::string key = config.server_id;
        configs.insert_or_assign(std::move(key), std::move(config));
      },
      filter.ids));
  return configs;
}

}  // namespace

Result<std::unordered_map<std::string, SshConfig>> fetch_all_ssh_configs(Connection& c) {
  return fetch_ssh_configs(c, ServerFilter{});
}

Result<std::unordered_map<std::string, AccountLabel>> fetch_account_labels(Connection& c) {
  std::unordered_map<std::string, AccountLabel> accounts;
  CVN_TRY(c.query_each(kAccountLabels, [&](Row& row) {
    std::string id = row.text(0);
    accounts.insert_or_assign(std::move(id), AccountLabel{row.text(1), row.opt_text(2)});
  }));
  return accounts;
}

namespace {

// Gives each entry its account's label and its SSH settings, taken out of `configs`.
template <typename Items>
void label_entries(Items& items, const std::unordered_map<std::string, AccountLabel>& accounts,
                   std::unordered_map<std::string, SshConfig>& configs) {
  for (ServerListItem& item : items) {
    if (const AccountLabel* account = find_in(accounts, item.server.account_id)) {
      item.account_name = account->name;
      item.account_color = account->color;
    } else {
      item.account_name = kUnknownAccount;
    }
    if (auto config = configs.find(item.server.id); config != configs.end()) item.ssh = std::move(config->second);
  }
}

std::string json_array_of(std::span<const std::string> texts) {
  std::string json = "[";
  for (const std::string& text : texts) {
    if (json.size() > 1) json += ',';
    append_json_string(json, text);
  }
  json += ']';
  return json;
}

}  // namespace

Result<std::vector<ServerListItem>> fetch_servers_for_run(Connection& c, std::span<const std::string> ids) {
  const std::string ids_json = json_array_of(ids);
  std::vector<ServerListItem> found;
  CVN_TRY(c.query_each(
      "SELECT " SERVER_COLUMNS " FROM servers s WHERE s.id IN (SELECT value FROM json_each(?1))",
      [&](Row& row) { found.emplace_back().server = read_server_row(row); }, ids_json));
  const auto accounts = CVN_TRY(fetch_account_labels(c));
  std::unordered_map<std::string, SshConfig> configs;
  CVN_TRY(c.query_each(
      std::string(kSshConfigQuery) + " WHERE c.server_id IN (SELECT value FROM json_each(?1))",
      [&](Row& row) {
        SshConfig config = read_ssh_config_row(row);
        std::string key = config.server_id;
        configs.insert_or_assign(std::move(key), std::move(config));
      },
      ids_json));
  label_entries(found, accounts, configs);

  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) position.emplace(found[i].server.id, i);
  // An entry is copied for every use of its id but the last, which takes it over.
  std::vector<std::size_t> uses_left(found.size());
  std::vector<std::size_t> picks;
  picks.reserve(ids.size());
  for (const std::string& id : ids) {
    if (const auto it = position.find(id); it != position.end()) {
      picks.push_back(it->second);
      ++uses_left[it->second];
    }
  }
  std::vector<ServerListItem> ordered;
  ordered.reserve(picks.size());
  for (const std::size_t pick : picks) {
    if (--uses_left[pick] == 0) {
      ordered.push_back(std::move(found[pick]));
    } else {
      ordered.push_back(found[pick]);
    }
  }
  return ordered;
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

// The entries' list order: the index of each entry in turn, by account name and then server name,
// each by its Unicode lower-case form compared byte by byte; entries that compare equal keep their order.
template <typename Items>
std::vector<std::size_t> list_order(const Items& items) {
  // Each key lower-cased once; an account's name once for all its servers.
  struct Key {
    std::string_view account;
    std::string name;
  };
  std::unordered_map<std::string_view, std::string> accounts;
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (const ServerListItem& item : items) {
    auto account = accounts.find(item.account_name);
    if (account == accounts.end())
      account = accounts.emplace(item.account_name, utf8_to_lower(item.account_name)).first;
    keys.push_back({account->second, utf8_to_lower(item.server.name)});
  }
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a].account != keys[b].account) return keys[a].account < keys[b].account;
    return keys[a].name < keys[b].name;
  });
  return order;
}

// The entries without their health: the servers with their accounts and SSH settings, in the
// order they were read, which follows how they were stored; the samples are read in that order
// too, which reads far fewer pages than the list's. Each entry is moved once, into its place in
// the list, when it is handed out.
//
// Each entry sits in a block of its own: one array of a large fleet's entries (1.8 KB each) would
// be above the size malloc always maps afresh, and every list would then fault in new pages.
using Entries = std::deque<ServerListItem>;

struct ListEntries {
  Entries items;
  // The list order, settled before any sample is read since it rests on names only.
  std::vector<std::size_t> order;
};

Result<ListEntries> list_entries(Connection& c, const std::optional<std::vector<std::string>>& server_ids) {
  const auto accounts = CVN_TRY(fetch_account_labels(c));

  Entries items;
  if (!server_ids) {
    CVN_TRY(c.query_each("SELECT " SERVER_COLUMNS " FROM servers s",
                         [&](Row& row) { items.emplace_back().server = read_server_row(row); }));
  } else {
    for (const std::string& id : *server_ids) {
      auto server = CVN_TRY(fetch_server(c, id));
      items.emplace_back().server = std::move(server);
    }
  }

  // A few servers read only their own rows; the whole list reads each table once.
  auto configs = CVN_TRY(fetch_ssh_configs(c, ServerFilter::of(server_ids, "c.server_id")));
  label_entries(items, accounts, configs);
  std::vector<std::size_t> order = list_order(items);
  return ListEntries{std::move(items), std::move(order)};
}

// The health of the entries at `which` (ascending) from their servers' newest attempt, success
// and error.
Result<void> add_health(Connection& c, Entries& items, std::span<const std::size_t> which, UtcTime now,
                        std::chrono::seconds limit) {
  std::string ids = "[";
  for (const std::size_t i : which) {
    if (ids.size() > 1) ids += ',';
    append_json_string(ids, items[i].server.id);
  }
  ids += ']';
  auto attempts = CVN_TRY(fetch_latest_attempts(c, ids, which.size()));
  auto successes = CVN_TRY(fetch_latest_successes(c, ids, which.size()));
  auto errors = CVN_TRY(fetch_latest_errors(c, ids, which.size()));
  for (std::size_t k = 0; k < which.size(); ++k) {
    ServerListItem& item = items[which[k]];
    item.health = summarize(slot(attempts, k), slot(successes, k), slot(errors, k), item.ssh.has_value(), now, limit);
  }
  return {};
}

// The entries at `order`, moved out in that order.
std::vector<ServerListItem> take_in_order(Entries& items, std::span<const std::size_t> order) {
  std::vector<ServerListItem> taken;
  taken.reserve(order.size());
  for (const std::size_t i : order) taken.push_back(std::move(items[i]));
  return taken;
}

Result<std::vector<ServerListItem>> build_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours, std::optional<UtcTime> at) {
  auto entries = CVN_TRY(list_entries(c, server_ids));
  std::vector<std::size_t> all(entries.items.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  CVN_TRY(add_health(c, entries.items, all, at.value_or(utc_now()), stale_limit(stale_after_hours)));
  return take_in_order(entries.items, entries.order);
}

}  // namespace

// Growing the list moves entries; a throwing move would make the vector copy them.
static_assert(std::is_nothrow_move_constructible_v<ServerListItem>);

void write_server_list_head(JsonWriter& w, const Server& s, std::string_view account_name,
                            const std::optional<std::string>& account_color) {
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
  write_string_field(w, "dizozState", s.dizoz_state.word());
  write_opt_string_field(w, "missingSince", s.missing_since);
  write_string_field(w, "firstSyncedAt", s.first_synced_at);
  write_string_field(w, "lastSyncedAt", s.last_synced_at);
  write_string_field(w, "accountName", account_name);
  write_opt_string_field(w, "accountColor", account_color);
}

void write_server_list_item(JsonWriter& w, const ServerListItem& item) {
  write_server_list_head(w, item.server, item.account_name, item.account_color);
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

std::string server_list_to_json(std::span<const ServerListItem> items) {
  // About 1.5 KB an entry: grown once instead of doubled a dozen times.
  constexpr std::size_t kBytesPerItem = 1536;
  JsonWriter w;
  w.reserve(items.size() * kBytesPerItem + 2);
  w.begin_array();
  for (const auto& item : items) write_server_list_item(w, item);
  w.end_array();
  return w.take();
}

}  // namespace corvane
