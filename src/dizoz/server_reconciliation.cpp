#include "dizoz/server_reconciliation.h"

#include <unordered_map>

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
constexpr std::string_view kUpdateServer =
    "UPDATE servers SET organization_slug = ?2, organization_name = ?3, name = ?4, ip_address = ?5, "
    "private_ip_address = ?6, provider = ?7, region = ?8, size = ?9, server_type = ?10, ubuntu_version = ?11, "
    "php_version = ?12, database_type = ?13, ssh_port = ?14, is_ready = ?15, revoked = ?16, "
    "dizoz_connection_status = ?17, dizoz_created_at = ?18, tags_json = ?19, sites_json = ?20, "
    "dizoz_state = CASE WHEN dizoz_state = 'missing' THEN 'active' ELSE dizoz_state END, "
    "missing_since = CASE WHEN dizoz_state = 'missing' THEN NULL ELSE missing_since END, "
    "last_synced_at = ?21 WHERE id = ?1";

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

// The stored lists are decoded only once every plain column has matched.
bool same_dizoz_data(const ServerRowView& stored, const DizozServer& imported) {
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
  const std::vector<std::string> tags = decode_string_list_json(stored.tags_json);
  if (tags.size() != imported.tags.size() || !string_lists_equal(tags, imported.tags)) return false;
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
};

// The account's stored servers, each compared as it is read, so that only a few of its columns
// are kept.
Result<std::vector<StoredServer>> read_stored_servers(Connection& tx, const ReconcileInput& input) {
  std::unordered_map<std::int64_t, const DizozServer*> first_imported;
  first_imported.reserve(input.servers.size());
  for (const DizozServer& server : input.servers) first_imported.try_emplace(server.dizoz_server_id, &server);

  std::vector<StoredServer> stored;
  CVN_TRY(each_account_server_row(tx, input.account_id, [&](const ServerRowView& row) {
    StoredServer& server = stored.emplace_back();
    server.id = row.id;
    server.dizoz_server_id = row.dizoz_server_id;
    if (row.organization_slug) server.organization_slug.emplace(*row.organization_slug);
    server.active = row.dizoz_state == "active";
    server.missing = row.dizoz_state == "missing";
    const auto imported = first_imported.find(row.dizoz_server_id);
    server.unchanged = imported != first_imported.end() && same_dizoz_data(row, *imported->second);
  }));
  return stored;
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
  Reconciler(const ReconcileInput& input, Statement insert, Statement update, Statement mark)
      : input_(input), insert_(std::move(insert)), update_(std::move(update)), mark_(std::move(mark)) {}

  Result<SyncCounts> run(std::vector<StoredServer> stored_servers) {
    std::unordered_map<std::int64_t, const StoredServer*> stored;
    stored.reserve(stored_servers.size());
    for (const StoredServer& server : stored_servers) stored.try_emplace(server.dizoz_server_id, &server);

    std::unordered_set<std::int64_t> handled;
    handled.reserve(input_.servers.size());
    for (const DizozServer& server : input_.servers) {
      if (!handled.insert(server.dizoz_server_id).second) continue;
      const auto found = stored.find(server.dizoz_server_id);
      CVN_TRY(write(server, found == stored.end() ? nullptr : found->second));
      counts_.sites_imported += static_cast<std::int64_t>(server.sites.size());
    }

    for (const StoredServer& server : stored_servers) {
      if (handled.contains(server.dizoz_server_id) || !server.active) continue;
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

  Result<void> write(const DizozServer& s, const StoredServer* stored) {
    const std::string tags_json = tags_to_json(s.tags);
    const std::string sites_json = site_summaries_to_json(s.sites);
    if (stored == nullptr) {
      CVN_TRY(run_prepared(insert_, new_uuid_string(), input_.account_id, s.dizoz_server_id, s.organization_slug,
                           s.organization_name, s.name, s.ip_address, s.private_ip_address, s.provider, s.region,
                           s.size, s.server_type, s.ubuntu_version, s.php_version, s.database_type, s.ssh_port,
                           s.is_ready, s.revoked, s.connection_status, s.created_at, tags_json, sites_json,
                           input_.reconciled_at));
      ++counts_.added;
      return {};
    }
    CVN_TRY(run_prepared(update_, stored->id, s.organization_slug, s.organization_name, s.name, s.ip_address,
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
  Statement insert_;
  Statement update_;
  Statement mark_;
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

Result<SyncCounts> reconcile_servers(Database& db, const ReconcileInput& input) {
  return db.step([&](Connection& c) {
    return c.transaction([&](Connection& tx) -> Result<SyncCounts> {
      auto stored = CVN_TRY(read_stored_servers(tx, input));
      auto insert = CVN_TRY(tx.prepare(kInsertServer));
      auto update = CVN_TRY(tx.prepare(kUpdateServer));
      auto mark = CVN_TRY(tx.prepare(kMarkMissing));
      Reconciler reconciler(input, std::move(insert), std::move(update), std::move(mark));
      return reconciler.run(std::move(stored));
    });
  });
}

}  // namespace corvane
