#include "persistence/repositories/server_list.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <numeric>
#include <tuple>

#include "persistence/repositories/health_samples.h"
#include "util/time_parse.h"
#include "util/utf8.h"

namespace corvane {

namespace {

struct AccountLabel {
  std::string name;
  std::optional<std::string> color;
};

constexpr std::string_view kAccountLabels = "SELECT id, display_name, color FROM dizoz_accounts";
// The account name of a server whose account is not stored.
constexpr std::string_view kUnknownAccount = "Unknown";

template <typename T>
using ByServer = std::unordered_map<std::string, T>;

// The sample reader's columns under the alias h.
std::string sample_columns_of_h() {
  std::string columns = "h.";
  for (const char c : kHealthSampleColumns) {
    columns.push_back(c);
    if (c == ' ') columns += "h.";
  }
  return columns;
}

// Newest is the latest timestamp, and of equal timestamps the later insert (higher rowid). Each
// statement picks one row per server inside SQLite through the (server_id, time) indexes: a seek
// for the latest time, a seek for the last row at that time, then the row itself. A window over
// the whole table would sort every stored sample on each list.
#define CVN_NEWEST_ROW_OF(table, time, condition, id)                                 \
  "(SELECT x.rowid FROM " table " x WHERE x.server_id = " id condition " AND x." time \
  " = "                                                                               \
  "(SELECT MAX(y." time ") FROM " table " y WHERE y.server_id = " id condition ") ORDER BY x.rowid DESC LIMIT 1)"

// The health statements read the newest rows of the servers whose ids make up a JSON array, one
// run of the list at a time; bound as ?1, or every server's for the statements on their own.
constexpr std::string_view kBoundIds = "?1";
constexpr std::string_view kEveryId = "(SELECT json_group_array(id) FROM servers)";

// Each row ends with its server's place in the array of ids (j.key), so that it goes straight to
// its entry.
std::string latest_attempts_query(std::string_view ids) {
  return "SELECT " + sample_columns_of_h() + ", j.key FROM json_each(" + std::string(ids) +
         ") j JOIN health_samples h ON h.rowid = " CVN_NEWEST_ROW_OF("health_samples", "sampled_at", "", "j.value");
}

std::string latest_successes_query(std::string_view ids) {
  return "SELECT " + sample_columns_of_h() + ", j.key FROM json_each(" + std::string(ids) +
         ") j JOIN health_samples h ON h.rowid = " CVN_NEWEST_ROW_OF("health_samples", "sampled_at",
                                                                     " AND successful = 1", "j.value");
}

constexpr int kSampleKeyColumn = 28;

std::string latest_errors_query(std::string_view ids) {
  return "SELECT e.id, e.run_id, e.sample_id, e.server_id, e.occurred_at, e.kind, e.detail, j.key FROM json_each(" +
         std::string(ids) +
         ") j JOIN health_errors e ON e.rowid = " CVN_NEWEST_ROW_OF("health_errors", "occurred_at", "", "j.value");
}

constexpr int kErrorKeyColumn = 7;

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

#undef CVN_NEWEST_ROW_OF

// The most servers whose newest samples one statement reads for the whole list, so that what
// the rows are read into stays a few MB on any fleet.
constexpr std::size_t kLargestRun = 2000;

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

// What a list entry shows of a server's newest attempt or success. Every column is read with the
// checks of the sample reader, so a value that would fail it fails the list too, but only what
// the entry shows is kept.
struct SampleFacts {
  std::string id;
  std::string sampled_at;
  bool successful = false;
  HealthStatus status = HealthStatus::unknown;
  std::string summary;
  // The sample's figures, in the members the entry shows them in.
  ServerHealthSummary figures;
};

// The columns of read_health_sample_row, in its order; the evaluation is decoded only for its
// summary, which only the newest attempt gives.
SampleFacts read_sample_facts(Row& row, bool with_summary) {
  SampleFacts s;
  s.id = row.text(0);
  row.opt_text_view(1);
  row.text_view(2);
  s.sampled_at = row.text(3);
  s.successful = row.flag(4);
  s.status = parse_health_status(row.text_view(5));
  row.i64(6);
  row.i64(7);
  row.opt_i64(8);
  s.figures.cpu_percent = row.opt_f64(9);
  row.opt_i64(10);
  s.figures.cpu_count = row.opt_i64(11);
  s.figures.load1 = row.opt_f64(12);
  row.opt_f64(13);
  row.opt_f64(14);
  for (const int column : {15, 16, 17}) row.opt_i64(column);
  s.figures.mem_percent = row.opt_f64(18);
  for (const int column : {19, 20, 21, 22, 23}) row.opt_i64(column);
  s.figures.root_percent = row.opt_f64(24);
  s.figures.uptime_seconds = row.opt_i64(25);
  const std::string_view evaluation = row.text_view(26);
  if (with_summary) s.summary = parse_evaluation_json(evaluation).value_or(empty_evaluation()).summary;
  row.flag(27);
  return s;
}

// The newest rows of the servers in `ids`, each in the slot of its server's place there.
template <typename T>
using Slots = std::vector<std::optional<T>>;

template <typename T, typename Read>
Result<Slots<T>> fetch_slots(Connection& c, const std::string& sql, const std::string& ids, std::size_t servers,
                             int key_column, Read read) {
  Slots<T> slots(servers);
  CVN_TRY(c.query_each(
      sql,
      [&](Row& row) {
        T value = read(row);
        const auto key = row.i64(key_column);
        if (key >= 0 && static_cast<std::size_t>(key) < servers)
          slots[static_cast<std::size_t>(key)] = std::move(value);
      },
      ids));
  return slots;
}

Result<Slots<SampleFacts>> fetch_latest_attempts(Connection& c, const std::string& ids, std::size_t servers) {
  static const std::string sql = latest_attempts_query(kBoundIds);
  return fetch_slots<SampleFacts>(c, sql, ids, servers, kSampleKeyColumn,
                                  [](Row& row) { return read_sample_facts(row, true); });
}

Result<Slots<SampleFacts>> fetch_latest_successes(Connection& c, const std::string& ids, std::size_t servers) {
  static const std::string sql = latest_successes_query(kBoundIds);
  return fetch_slots<SampleFacts>(c, sql, ids, servers, kSampleKeyColumn,
                                  [](Row& row) { return read_sample_facts(row, false); });
}

Result<Slots<HealthError>> fetch_latest_errors(Connection& c, const std::string& ids, std::size_t servers) {
  static const std::string sql = latest_errors_query(kBoundIds);
  return fetch_slots<HealthError>(c, sql, ids, servers, kErrorKeyColumn, read_health_error_row);
}

template <typename T>
const T* find_in(const ByServer<T>& map, const std::string& server_id) {
  const auto it = map.find(server_id);
  return it == map.end() ? nullptr : &it->second;
}

template <typename T>
const T* slot(const Slots<T>& slots, std::size_t i) {
  return slots[i] ? &*slots[i] : nullptr;
}

// A success whose time cannot be read is stale too: nothing says it is recent.
bool stale_since(std::string_view sampled_at, UtcTime now, std::chrono::seconds limit) {
  const auto sampled = parse_rfc3339(sampled_at);
  return !sampled || now - *sampled > limit;
}

std::chrono::seconds stale_limit(std::uint32_t stale_after_hours) {
  return std::chrono::seconds(static_cast<std::int64_t>(stale_after_hours) * 3600);
}

ServerHealthSummary summarize(const SampleFacts* attempt, const SampleFacts* success, const HealthError* error,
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
    health.stale = stale_since(success->sampled_at, now, limit);
    health.last_success_at = success->sampled_at;
    health.cpu_percent = success->figures.cpu_percent;
    health.mem_percent = success->figures.mem_percent;
    health.root_percent = success->figures.root_percent;
    health.uptime_seconds = success->figures.uptime_seconds;
    health.load1 = success->figures.load1;
    health.cpu_count = success->figures.cpu_count;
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
Result<void> build_server_list_in_runs(Connection& c, std::uint32_t stale_after_hours, std::size_t run_size,
                                       const ServerListRunFn& on_run, std::optional<UtcTime> at);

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

namespace {

Result<std::unordered_map<std::string, AccountLabel>> fetch_account_labels(Connection& c) {
  std::unordered_map<std::string, AccountLabel> accounts;
  CVN_TRY(c.query_each(kAccountLabels, [&](Row& row) {
    std::string id = row.text(0);
    accounts.insert_or_assign(std::move(id), AccountLabel{row.text(1), row.opt_text(2)});
  }));
  return accounts;
}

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

Result<void> fetch_server_list_in_runs(Connection& c, std::uint32_t stale_after_hours, std::size_t run_size,
                                       const ServerListRunFn& on_run) {
  return build_server_list_in_runs(c, stale_after_hours, run_size, on_run, std::nullopt);
}

Result<void> fetch_server_list_in_runs(Connection& c, std::uint32_t stale_after_hours, std::size_t run_size,
                                       const ServerListRunFn& on_run, UtcTime now) {
  return build_server_list_in_runs(c, stale_after_hours, run_size, on_run, now);
}

namespace {

// The entries' list order: the index of each entry in turn, as compare_server_list_items sorts.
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

// Puts every entry in its place by swaps.
void put_in_order(std::vector<ServerListItem>& items, std::span<const std::size_t> order) {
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

Result<std::vector<ServerListItem>> build_server_list(Connection& c,
                                                      const std::optional<std::vector<std::string>>& server_ids,
                                                      std::uint32_t stale_after_hours, std::optional<UtcTime> at) {
  auto entries = CVN_TRY(list_entries(c, server_ids));
  std::vector<std::size_t> all(entries.items.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  CVN_TRY(add_health(c, entries.items, all, at.value_or(utc_now()), stale_limit(stale_after_hours)));
  return take_in_order(entries.items, entries.order);
}

// Texts side by side in blocks of 1 MiB (a longer text in a block of its own), each text whole
// in one block. A block never moves, so a view into it stays valid while the arena lives. The
// texts of a large fleet then sit in a few dozen blocks, each below the size that malloc maps
// afresh on every call, instead of in hundreds of thousands of small strings.
class TextArena {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  // Texts that fill less than a block start in a smaller one.
  explicit TextArena(std::size_t first_block = kBlockSize) : next_block_(std::min(first_block, kBlockSize)) {}

  std::string_view add(std::string_view text) {
    if (text.empty()) return {};
    if (capacity_ - used_ < text.size()) {
      capacity_ = std::max(next_block_, text.size());
      next_block_ = kBlockSize;
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t next_block_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// One server of the list as its row's texts, read but not yet decoded.
struct ListedServer {
  ServerRowView row;
  // The SSH settings' JSON; empty when the server has none.
  std::string_view ssh;
  // The account's label among the list's, or none when its account is not stored.
  std::optional<std::uint32_t> account;
  // The row's texts and SSH settings together, for sizing the entry's JSON.
  std::size_t text_bytes = 0;
};

// The JSON of a server's health, each needed once.
std::string health_json(const ServerHealthSummary& health) {
  JsonWriter w;
  write_health_summary(w, health);
  return w.take();
}

}  // namespace

// Every server in stored order and the list order, fixed once built.
struct ListedServers {
  TextArena texts;
  std::vector<AccountLabel> accounts;
  std::vector<ListedServer> servers;
  std::vector<std::uint32_t> order;
};

// A run's health texts by the entries' places in the run.
struct ListedHealth {
  explicit ListedHealth(std::size_t entries) : texts(entries * kHealthBytes), by_position(entries) {}

  // About the JSON of one server's health.
  static constexpr std::size_t kHealthBytes = 400;
  TextArena texts;
  std::vector<std::string_view> by_position;
};

namespace {

// The servers without their health, their rows' texts copied side by side: an entry's JSON is
// written from them when its run is, after the database is let go.
Result<std::shared_ptr<ListedServers>> list_servers_as_texts(Connection& c) {
  auto listed = std::make_shared<ListedServers>();
  TextArena& texts = listed->texts;
  const auto accounts = CVN_TRY(fetch_account_labels(c));
  const std::string unknown_key = utf8_to_lower(kUnknownAccount);
  std::vector<std::string> account_keys{unknown_key};
  for (const auto& [id, label] : accounts) account_keys.push_back(utf8_to_lower(label.name));
  std::ranges::sort(account_keys);
  const auto [repeated, keys_end] = std::ranges::unique(account_keys);
  account_keys.erase(repeated, keys_end);
  const auto rank_of = [&](std::string_view key) {
    return static_cast<std::uint32_t>(std::ranges::lower_bound(account_keys, key) - account_keys.begin());
  };
  // Each account by its id: its label's place and its rank.
  std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> account_of;
  for (const auto& [id, label] : accounts) {
    account_of.emplace(
        id, std::pair(static_cast<std::uint32_t>(listed->accounts.size()), rank_of(utf8_to_lower(label.name))));
    listed->accounts.push_back(label);
  }
  const std::uint32_t unknown_rank = rank_of(unknown_key);

  // The list order's keys, apart from the rows so that sorting reads little memory.
  struct SortKey {
    std::uint32_t account_rank = 0;
    std::uint32_t server = 0;
    std::string_view name;
  };
  std::vector<SortKey> keys;
  TextArena key_texts;

  std::unordered_map<std::string_view, std::string_view> ssh_of;
  CVN_TRY(c.query_each(kSshConfigQuery, [&](Row& row) {
    const SshConfig config = read_ssh_config_row(row);
    JsonWriter w;
    write_ssh_config(w, config);
    ssh_of.insert_or_assign(texts.add(config.server_id), texts.add(w.text()));
  }));

  CVN_TRY(c.query_each("SELECT " SERVER_COLUMNS " FROM servers s", [&](Row& row) {
    SortKey& key = keys.emplace_back();
    key.server = static_cast<std::uint32_t>(listed->servers.size());
    ListedServer& entry = listed->servers.emplace_back();
    entry.row = read_server_row_view(row);
    each_server_row_text(entry.row, [&](std::string_view& text) {
      text = texts.add(text);
      entry.text_bytes += text.size();
    });
    if (const auto account = account_of.find(entry.row.account_id); account != account_of.end()) {
      entry.account = account->second.first;
      key.account_rank = account->second.second;
    } else {
      key.account_rank = unknown_rank;
    }
    key.name = key_texts.add(utf8_to_lower(entry.row.name));
    if (const auto ssh = ssh_of.find(entry.row.id); ssh != ssh_of.end()) entry.ssh = ssh->second;
    entry.text_bytes += entry.ssh.size();
  }));

  // Servers that compare equal keep their stored order.
  std::ranges::sort(keys, [](const SortKey& a, const SortKey& b) {
    return std::tie(a.account_rank, a.name, a.server) < std::tie(b.account_rank, b.name, b.server);
  });
  listed->order.reserve(keys.size());
  for (const SortKey& key : keys) listed->order.push_back(key.server);
  return listed;
}

// The health of the servers at `which` (ascending), written into `health` at `positions`.
Result<void> add_health_texts(Connection& c, const ListedServers& listed, std::span<const std::uint32_t> which,
                              std::span<const std::uint32_t> positions, ListedHealth& health, UtcTime now,
                              std::chrono::seconds limit) {
  std::string ids = "[";
  for (const std::uint32_t i : which) {
    if (ids.size() > 1) ids += ',';
    append_json_string(ids, listed.servers[i].row.id);
  }
  ids += ']';
  const auto attempts = CVN_TRY(fetch_latest_attempts(c, ids, which.size()));
  const auto successes = CVN_TRY(fetch_latest_successes(c, ids, which.size()));
  const auto errors = CVN_TRY(fetch_latest_errors(c, ids, which.size()));
  for (std::size_t k = 0; k < which.size(); ++k) {
    const bool has_ssh = !listed.servers[which[k]].ssh.empty();
    health.by_position[positions[k]] = health.texts.add(
        health_json(summarize(slot(attempts, k), slot(successes, k), slot(errors, k), has_ssh, now, limit)));
  }
  return {};
}

Result<void> build_server_list_in_runs(Connection& c, std::uint32_t stale_after_hours, std::size_t run_size,
                                       const ServerListRunFn& on_run, std::optional<UtcTime> at) {
  const std::shared_ptr<const ListedServers> listed = CVN_TRY(list_servers_as_texts(c));
  const std::vector<std::uint32_t>& order = listed->order;
  const std::size_t total = order.size();
  const UtcTime now = at.value_or(utc_now());
  const std::chrono::seconds limit = stale_limit(stale_after_hours);
  run_size = std::max<std::size_t>(run_size, 1);
  if (total == 0) return on_run(ServerListRun(listed, 0, 0, std::make_shared<ListedHealth>(0)), true);
  if (run_size >= total) {
    // The samples are read in stored order, a bounded number of servers at a time.
    auto health = std::make_shared<ListedHealth>(total);
    std::vector<std::uint32_t> position(total);
    for (std::size_t p = 0; p < total; ++p) position[order[p]] = static_cast<std::uint32_t>(p);
    std::vector<std::uint32_t> which;
    for (std::size_t start = 0; start < total; start += kLargestRun) {
      const std::size_t size = std::min(kLargestRun, total - start);
      which.resize(size);
      std::iota(which.begin(), which.end(), static_cast<std::uint32_t>(start));
      CVN_TRY(add_health_texts(c, *listed, which, std::span(position).subspan(start, size), *health, now, limit));
    }
    return on_run(ServerListRun(listed, 0, total, std::move(health)), true);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stored;
  std::vector<std::uint32_t> which;
  std::vector<std::uint32_t> positions;
  for (std::size_t start = 0; start < total; start += run_size) {
    const auto run = std::span(order).subspan(start, std::min(run_size, total - start));
    stored.clear();
    for (std::size_t p = 0; p < run.size(); ++p) stored.emplace_back(run[p], static_cast<std::uint32_t>(p));
    std::ranges::sort(stored);
    which.clear();
    positions.clear();
    for (const auto& [server, p] : stored) {
      which.push_back(server);
      positions.push_back(p);
    }
    auto health = std::make_shared<ListedHealth>(run.size());
    CVN_TRY(add_health_texts(c, *listed, which, positions, *health, now, limit));
    CVN_TRY(on_run(ServerListRun(listed, start, run.size(), std::move(health)), start + run.size() == total));
  }
  return {};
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

void sort_server_list_items(std::vector<ServerListItem>& items) { put_in_order(items, list_order(items)); }

ServerListRun::ServerListRun(std::shared_ptr<const ListedServers> servers, std::size_t start, std::size_t size,
                             std::shared_ptr<const ListedHealth> health)
    : servers_(std::move(servers)), start_(start), size_(size), health_(std::move(health)) {}

std::string ServerListRun::json() const {
  // The keys, punctuation and numbers of an entry, beyond its texts: room made for them and for
  // an eighth more text (escapes), so that the array is grown once.
  constexpr std::size_t kEntryFrameBytes = 640;
  const auto entry = [&](std::size_t p) -> const ListedServer& {
    return servers_->servers[servers_->order[start_ + p]];
  };
  std::size_t bytes = 2;
  for (std::size_t p = 0; p < size_; ++p) {
    const ListedServer& s = entry(p);
    bytes += s.text_bytes / 8 * 9 + health_->by_position[p].size() + kEntryFrameBytes;
  }
  JsonWriter w;
  w.reserve(bytes);
  w.begin_array();
  for (std::size_t p = 0; p < size_; ++p) {
    const ListedServer& s = entry(p);
    if (s.account) {
      const AccountLabel& account = servers_->accounts[*s.account];
      write_server_list_head(w, server_of_row(s.row), account.name, account.color);
    } else {
      write_server_list_head(w, server_of_row(s.row), kUnknownAccount, std::nullopt);
    }
    w.key("ssh");
    if (s.ssh.empty()) {
      w.null_value();
    } else {
      w.raw_value(s.ssh);
    }
    w.key("health");
    w.raw_value(health_->by_position[p]);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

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
