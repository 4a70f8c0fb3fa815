#include <algorithm>
#include <numeric>
#include <tuple>

#include "persistence/repositories/server_list_parts.h"
#include "util/text_arena.h"
#include "util/utf8.h"

// The whole list as its rows' texts: what the list command answers with, written out as JSON run
// by run after the database is let go.

namespace corvane {

namespace {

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

Result<void> fetch_server_list_in_runs(Connection& c, std::uint32_t stale_after_hours, std::size_t run_size,
                                       const ServerListRunFn& on_run) {
  return build_server_list_in_runs(c, stale_after_hours, run_size, on_run, std::nullopt);
}

Result<void> fetch_server_list_in_runs(Connection& c, std::uint32_t stale_after_hours, std::size_t run_size,
                                       const ServerListRunFn& on_run, UtcTime now) {
  return build_server_list_in_runs(c, stale_after_hours, run_size, on_run, now);
}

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

}  // namespace corvane
