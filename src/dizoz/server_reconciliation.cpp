#include "dizoz/server_reconciliation.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "persistence/db.h"
#include "persistence/repositories/servers.h"
#include "util/json_writer.h"
#include "util/uuid.h"

namespace corvane {

namespace {

constexpr std::string_view kInsertServer =
    "INSERT INTO servers (id, account_id, dizoz_server_id, organization_slug, organization_name, name, "
    "ip_address, private_ip_address, provider, region, size, server_type, ubuntu_version, php_version, "
    "database_type, ssh_port, is_ready, revoked, dizoz_connection_status, dizoz_created_at, tags_json, sites_json, "
    "dizoz_state, first_synced_at, last_synced_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "'active', ?23, ?23)";

// Both CASE expressions see the row as it was before this update: a returning missing server
// becomes active again, an archived one stays archived.
#define UPDATE_SERVER_HEAD "UPDATE servers SET organization_slug = ?2, organization_name = ?3, name = ?4, "
#define UPDATE_SERVER_TAIL                                                                                    \
  "private_ip_address = ?6, provider = ?7, region = ?8, size = ?9, server_type = ?10, ubuntu_version = ?11, " \
  "php_version = ?12, database_type = ?13, ssh_port = ?14, is_ready = ?15, revoked = ?16, "                   \
  "dizoz_connection_status = ?17, dizoz_created_at = ?18, tags_json = ?19, sites_json = ?20, "                \
  "dizoz_state = CASE WHEN dizoz_state = 'missing' THEN 'active' ELSE dizoz_state END, "                      \
  "missing_since = CASE WHEN dizoz_state = 'missing' THEN NULL ELSE missing_since END, "                      \
  "last_synced_at = ?21 WHERE id = ?1"
constexpr std::string_view kUpdateServer = UPDATE_SERVER_HEAD "ip_address = ?5, " UPDATE_SERVER_TAIL;
// For a row whose stored address already is ?5, which stays bound but unused: SQLite rewrites the
// entry of every index on a column a statement sets, even to the value it had.
constexpr std::string_view kUpdateServerSameAddress = UPDATE_SERVER_HEAD UPDATE_SERVER_TAIL;
#undef UPDATE_SERVER_HEAD
#undef UPDATE_SERVER_TAIL

constexpr std::string_view kMarkMissing =
    "UPDATE servers SET dizoz_state = 'missing', missing_since = ?2 WHERE id = ?1";

std::string tags_to_json(std::span<const std::string> tags) {
  JsonWriter w;
  w.begin_array();
  for (const std::string& tag : tags) w.string_value(tag);
  w.end_array();
  return w.take();
}

template <typename T>
bool same_optional(const std::optional<std::string_view>& stored, const std::optional<T>& imported) {
  return stored.has_value() == imported.has_value() && (!stored || *stored == std::string_view(*imported));
}

// The first imported server of one Dizoz id, with its lists in their stored form.
struct ImportedServer {
  const DizozServer* server = nullptr;
  std::string tags_json;
  std::string sites_json;
};

// Each Dizoz id once, in import order, and where each id is in that list.
struct FirstImported {
  std::vector<ImportedServer> servers;
  std::unordered_map<std::int64_t, std::size_t> index;
};

FirstImported first_imported(std::span<const DizozServer> servers) {
  FirstImported first;
  first.servers.reserve(servers.size());
  first.index.reserve(servers.size());
  for (const DizozServer& server : servers) {
    if (!first.index.try_emplace(server.dizoz_server_id, first.servers.size()).second) continue;
    first.servers.push_back({&server, tags_to_json(server.tags), site_summaries_to_json(server.sites)});
  }
  return first;
}

// A stored list written as this program writes it matches by its text; any other form is
// decoded and compared, and only once every plain column has matched.
bool same_dizoz_data(const ServerRowView& stored, const ImportedServer& first) {
  const DizozServer& imported = *first.server;
  if (!(stored.dizoz_server_id == imported.dizoz_server_id && stored.organization_slug == imported.organization_slug &&
        stored.organization_name == imported.organization_name && stored.name == imported.name &&
        same_optional(stored.ip_address, imported.ip_address) &&
        same_optional(stored.private_ip_address, imported.private_ip_address) &&
        same_optional(stored.provider, imported.provider) && same_optional(stored.region, imported.region) &&
        same_optional(stored.size, imported.size) && same_optional(stored.server_type, imported.server_type) &&
        same_optional(stored.ubuntu_version, imported.ubuntu_version) &&
        same_optional(stored.php_version, imported.php_version) &&
        same_optional(stored.database_type, imported.database_type) && stored.ssh_port == imported.ssh_port &&
        stored.is_ready == imported.is_ready && stored.revoked == imported.revoked &&
        same_optional(stored.dizoz_connection_status, imported.connection_status) &&
        same_optional(stored.dizoz_created_at, imported.created_at))) {
    return false;
  }
  if (stored.tags_json != first.tags_json) {
    const std::vector<std::string> tags = decode_string_list_json(stored.tags_json);
    if (tags.size() != imported.tags.size() || !string_lists_equal(tags, imported.tags)) return false;
  }
  if (stored.sites_json == first.sites_json) return true;
  const std::vector<SiteSummary> sites = decode_sites_json(stored.sites_json);
  return sites.size() == imported.sites.size() && site_summaries_equal(sites, imported.sites);
}

// What the step keeps of a stored server: enough to write or mark it, and whether the first
// imported server with its Dizoz id carries the same data.
struct StoredServer {
  std::string id;
  std::int64_t dizoz_server_id = 0;
  std::optional<std::string> organization_slug;
  bool active = false;
  bool missing = false;
  bool unchanged = false;
  // The stored address is the one the first imported server with its Dizoz id carries.
  bool same_address = false;
};

// What the step keeps of one stored row, compared with the first imported server of its Dizoz id.
StoredServer stored_server(const ServerRowView& row, const FirstImported& imported) {
  StoredServer server;
  server.id = row.id;
  server.dizoz_server_id = row.dizoz_server_id;
  if (row.organization_slug) server.organization_slug.emplace(*row.organization_slug);
  const auto state = kDizozStateWords.parse(row.dizoz_state);
  server.active = state == DizozState::active;
  server.missing = state == DizozState::missing;
  const auto found = imported.index.find(row.dizoz_server_id);
  if (found == imported.index.end()) return server;
  const ImportedServer& first = imported.servers[found->second];
  server.unchanged = same_dizoz_data(row, first);
  server.same_address = same_optional(row.ip_address, first.server->ip_address);
  return server;
}

// The account's stored servers, each compared as it is read, so that only a few of its columns
// are kept; or the rows read ahead, when nothing has been written since.
Result<std::vector<StoredServer>> read_stored_servers(Connection& tx, std::string_view account_id,
                                                      const FirstImported& imported, const StoredServersAhead* ahead) {
  std::vector<StoredServer> stored;
  if (ahead != nullptr && ahead->account_id == account_id && CVN_TRY(tx.change_mark()) == ahead->mark) {
    stored.reserve(ahead->rows.size());
    for (const ServerRowCopy& row : ahead->rows) stored.push_back(stored_server(row.view(), imported));
    return stored;
  }
  CVN_TRY(each_account_server_row(tx, account_id,
                                  [&](const ServerRowView& row) { stored.push_back(stored_server(row, imported)); }));
  return stored;
}

// The ids of the servers to insert, drawn as ever but handed out in ascending order: the id index
// then grows at its end instead of splitting pages all over.
std::vector<std::string> ascending_new_ids(std::size_t count) {
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ids.push_back(new_uuid_string());
  std::ranges::sort(ids);
  return ids;
}

// Runs a prepared statement that returns no rows with fresh parameters, which live until it has
// stepped, so SQLite need not copy them.
template <typename... P>
Result<void> run_prepared(Statement& stmt, const P&... params) {
  stmt.reset();
  CVN_TRY(stmt.bind_all_in_place(params...));
  auto has_row = CVN_TRY(stmt.step());
  if (has_row) return fail(app_error_from_sqlite("Execute returned results - did you mean to call query?"));
  return {};
}

class Reconciler {
 public:
  Reconciler(const ReconcileInput& input, const FirstImported& imported, Statement insert, Statement update,
             Statement update_same_address, Statement mark)
      : input_(input),
        imported_(imported),
        insert_(std::move(insert)),
        update_(std::move(update)),
        update_same_address_(std::move(update_same_address)),
        mark_(std::move(mark)) {}

  Result<SyncCounts> run(const std::vector<StoredServer>& stored_servers) {
    std::unordered_map<std::int64_t, const StoredServer*> stored;
    stored.reserve(stored_servers.size());
    for (const StoredServer& server : stored_servers) stored.try_emplace(server.dizoz_server_id, &server);

    // The stored row each first imported server updates, if any.
    std::vector<const StoredServer*> rows;
    rows.reserve(imported_.servers.size());
    for (const ImportedServer& first : imported_.servers) {
      const auto found = stored.find(first.server->dizoz_server_id);
      rows.push_back(found == stored.end() ? nullptr : found->second);
    }
    new_ids_ = ascending_new_ids(static_cast<std::size_t>(std::ranges::count(rows, nullptr)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ImportedServer& first = imported_.servers[i];
      CVN_TRY(write(first, rows[i]));
      counts_.sites_imported += static_cast<std::int64_t>(first.server->sites.size());
    }

    for (const StoredServer& server : stored_servers) {
      if (imported_.index.contains(server.dizoz_server_id) || !server.active) continue;
      if (!known_gone(server.organization_slug.value_or(std::string()))) continue;
      CVN_TRY(run_prepared(mark_, server.id, input_.reconciled_at));
      ++counts_.marked_missing;
    }
    return counts_;
  }

 private:
  // Gone for sure: its organization's list was read in full, or the organization itself has left
  // a list that was read.
  bool known_gone(const std::string& slug) const {
    if (input_.complete_slugs.contains(slug)) return true;
    return input_.organization_list_read && !input_.listed_slugs.contains(slug);
  }

  Result<void> write(const ImportedServer& first, const StoredServer* stored) {
    const DizozServer& s = *first.server;
    const std::string& tags_json = first.tags_json;
    const std::string& sites_json = first.sites_json;
    if (stored == nullptr) {
      CVN_TRY(run_prepared(insert_, new_ids_[next_id_++], input_.account_id, s.dizoz_server_id, s.organization_slug,
                           s.organization_name, s.name, s.ip_address, s.private_ip_address, s.provider, s.region,
                           s.size, s.server_type, s.ubuntu_version, s.php_version, s.database_type, s.ssh_port,
                           s.is_ready, s.revoked, s.connection_status, s.created_at, tags_json, sites_json,
                           input_.reconciled_at));
      ++counts_.added;
      return {};
    }
    Statement& update = stored->same_address ? update_same_address_ : update_;
    CVN_TRY(run_prepared(update, stored->id, s.organization_slug, s.organization_name, s.name, s.ip_address,
                         s.private_ip_address, s.provider, s.region, s.size, s.server_type, s.ubuntu_version,
                         s.php_version, s.database_type, s.ssh_port, s.is_ready, s.revoked, s.connection_status,
                         s.created_at, tags_json, sites_json, input_.reconciled_at));
    if (stored->missing) {
      ++counts_.restored;
    } else if (stored->unchanged) {
      ++counts_.unchanged;
    } else {
      ++counts_.updated;
    }
    return {};
  }

  const ReconcileInput& input_;
  const FirstImported& imported_;
  Statement insert_;
  Statement update_;
  Statement update_same_address_;
  Statement mark_;
  std::vector<std::string> new_ids_;
  std::size_t next_id_ = 0;
  SyncCounts counts_;
};

}  // namespace

bool string_lists_equal(std::span<const std::string> a, std::span<const std::string> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool site_summaries_equal(std::span<const SiteSummary> a, std::span<const SiteSummary> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].name != b[i].name || a[i].status != b[i].status || a[i].aliases.size() != b[i].aliases.size() ||
        !string_lists_equal(a[i].aliases, b[i].aliases)) {
      return false;
    }
  }
  return true;
}

Result<StoredServersAhead> read_stored_servers_ahead(Database& db, std::string_view account_id) {
  return db.step([&](Connection& c) {
    return c.transaction([&](Connection& tx) -> Result<StoredServersAhead> {
      StoredServersAhead ahead{.account_id = std::string(account_id), .mark = CVN_TRY(tx.change_mark()), .rows = {}};
      CVN_TRY(each_account_server_row(tx, account_id, [&](const ServerRowView& row) { ahead.rows.emplace_back(row); }));
      return ahead;
    });
  });
}

Result<SyncCounts> reconcile_servers(Database& db, const ReconcileInput& input, const StoredServersAhead* ahead) {
  const FirstImported imported = first_imported(input.servers);
  return db.step([&](Connection& c) {
    return c.transaction([&](Connection& tx) -> Result<SyncCounts> {
      auto stored = CVN_TRY(read_stored_servers(tx, input.account_id, imported, ahead));
      auto insert = CVN_TRY(tx.prepare(kInsertServer));
      auto update = CVN_TRY(tx.prepare(kUpdateServer));
      auto update_same_address = CVN_TRY(tx.prepare(kUpdateServerSameAddress));
      auto mark = CVN_TRY(tx.prepare(kMarkMissing));
      Reconciler reconciler(input, imported, std::move(insert), std::move(update), std::move(update_same_address),
                            std::move(mark));
      return reconciler.run(stored);
    });
  });
}

}  // namespace corvane
