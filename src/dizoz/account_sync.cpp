#include "dizoz/account_sync.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dizoz/server_reconciliation.h"
#include "dizoz/token_echo.h"
#include "persistence/db.h"
#include "persistence/repositories/accounts.h"
#include "persistence/repositories/servers.h"
#include "persistence/repositories/sync_runs.h"
#include "security/redaction.h"
#include "security/secrets.h"
#include "util/concat.h"
#include "util/time.h"
#include "util/uuid.h"

namespace corvane {

namespace {

constexpr std::size_t kEntryMessageLimit = 300;

using SitesByServer = std::unordered_map<std::int64_t, std::vector<SiteSummary>>;
// The stored sites_json of each server, decoded only for an organization whose sites request fails.
using StoredSitesJson = std::unordered_map<std::int64_t, std::string>;

AppError stopped_by_exit() { return AppError::cancelled("The sync was stopped because the app is closing."); }

// The stored sites of each of the account's servers, as their text; of two rows with one Dizoz id
// the later wins. Only the two columns are read: a fault elsewhere in a row is the
// reconciliation's to find, before it writes anything.
Result<StoredSitesJson> load_stored_sites(Database& db, std::string_view account_id) {
  return db.step([&](Connection& c) -> Result<StoredSitesJson> {
    StoredSitesJson sites;
    CVN_TRY(each_account_server_sites(c, account_id, [&](std::int64_t dizoz_server_id, std::string_view sites_json) {
      sites[dizoz_server_id] = sites_json;
    }));
    return sites;
  });
}

// Each server gets its own sites, sorted by name as bytes, equal names in Dizoz's order; sites
// of servers that are not in the list are dropped.
void attach_sites(std::vector<DizozServer>& servers, std::vector<DizozSite> sites) {
  SitesByServer groups;
  for (DizozSite& site : sites) {
    groups[site.dizoz_server_id].push_back(
        SiteSummary{std::move(site.name), std::move(site.status), std::move(site.aliases)});
  }
  for (DizozServer& server : servers) {
    const auto group = groups.find(server.dizoz_server_id);
    if (group == groups.end()) {
      server.sites.clear();
      continue;
    }
    server.sites = std::move(group->second);
    groups.erase(group);
    std::ranges::stable_sort(server.sites, {}, &SiteSummary::name);
  }
}

void attach_stored_sites(std::vector<DizozServer>& servers, const StoredSitesJson& stored) {
  for (DizozServer& server : servers) {
    const auto found = stored.find(server.dizoz_server_id);
    server.sites = found == stored.end() ? std::vector<SiteSummary>{} : decode_sites_json(found->second);
  }
}

std::string unreadable_items_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " item" : " items") +
         " could not be read, so none of this organization's servers was marked missing.";
}

std::string join_entries(const std::vector<std::string>& entries) {
  std::string joined;
  for (const std::string& entry : entries) {
    if (!joined.empty()) joined += " \u00b7 ";
    joined += entry;
  }
  return joined;
}

// One sync's memory between its requests.
class AccountSync {
 public:
  AccountSync(Database& db, const DizozApi& dizoz, std::string token, std::stop_token stop)
      : db_(db), dizoz_(dizoz), token_(std::move(token)), stop_(std::move(stop)) {}

  // Steps 5 to 8: the requests and the reconciliation; false when the program's exit stopped it.
  Result<bool> import(const AccountToSync& account) {
    auto organizations = dizoz_.organizations(token_, stop_);
    if (stop_.stop_requested()) return false;
    std::optional<Result<StoredServersAhead>> ahead;
    if (!organizations) {
      note_auth(organizations.error(), true);
      add_entry("Organizations: ", organizations.error());
    } else {
      list_read_ = true;
      const StoredSitesJson stored_sites = CVN_TRY(load_stored_sites(db_, account.id));
      // The stored rows are read and copied on their own thread while the requests wait on the
      // network; a failed read is left for the reconciliation's own read to report.
      const std::jthread reader([&] { ahead.emplace(read_stored_servers_ahead(db_, account.id)); });
      // An organization item that could not be read may be any of them: absence from this list
      // proves nothing then.
      if (organizations->unreadable > 0) {
        organization_list_whole_ = false;
        push_entry("Organizations: " + std::to_string(organizations->unreadable) +
                   (organizations->unreadable == 1 ? " item" : " items") +
                   " could not be read, so no server was marked missing for its organization's absence.");
      }
      for (const DizozOrganization& organization : organizations->organizations) {
        if (!CVN_TRY(import_organization(organization, stored_sites))) return false;
      }
    }
    reconciled_at_ = now_rfc3339();
    if (list_read_) {
      imported_ = concat_moved(std::move(organization_servers_));
      ReconcileInput input{.account_id = account.id,
                           .servers = imported_,
                           .reconciled_at = reconciled_at_,
                           .complete_slugs = complete_slugs_,
                           .listed_slugs = listed_slugs_,
                           .organization_list_read = organization_list_whole_};
      counts_ = CVN_TRY(reconcile_servers(db_, input, ahead && *ahead ? &**ahead : nullptr));
    }
    counts_.organizations = static_cast<std::int64_t>(listed_slugs_.size());
    return true;
  }

  AccountSyncResult result(const AccountToSync& account) const {
    SyncOutcome status = SyncOutcome::success;
    if (!entries_.empty()) status = servers_read_ ? SyncOutcome::partial : SyncOutcome::failed;
    return AccountSyncResult{account.id, account.display_name, status, counts_, entries_};
  }

  const std::string& reconciled_at() const { return reconciled_at_; }
  bool authentication_failed() const { return authentication_failed_; }

 private:
  Result<bool> import_organization(const DizozOrganization& organization, const StoredSitesJson& stored_sites) {
    // Kept and compared as the servers keep it, without the token.
    const std::string slug = without_token(organization.slug, token_);
    listed_slugs_.insert(slug);
    auto listed = dizoz_.servers(token_, organization, stop_);
    if (stop_.stop_requested()) return false;
    if (!listed) {
      note_auth(listed.error(), false);
      add_entry("Servers in " + quoted_name(organization) + ": ", listed.error());
      return true;
    }
    servers_read_ = true;
    // Items that could not be read may be any of the stored servers: none of them is gone for sure.
    if (listed->unreadable == 0) {
      complete_slugs_.insert(slug);
    } else {
      push_entry("Servers in " + quoted_name(organization) + ": " + unreadable_items_text(listed->unreadable));
    }
    std::vector<DizozServer>& servers = listed->servers;
    auto sites = dizoz_.sites(token_, organization, stop_);
    if (stop_.stop_requested()) return false;
    if (sites) {
      attach_sites(servers, std::move(*sites));
    } else {
      add_entry("Sites in " + quoted_name(organization) + ": ", sites.error());
      attach_stored_sites(servers, stored_sites);
    }
    organization_servers_.push_back(std::move(servers));
    return true;
  }

  // A refused token counts against the account; a 403 only where it covers the whole list.
  void note_auth(const DizozError& error, bool forbidden_counts) {
    if (error.kind == DizozError::Kind::unauthorized ||
        (forbidden_counts && error.kind == DizozError::Kind::forbidden)) {
      authentication_failed_ = true;
    }
  }

  // An organization's name comes from Dizoz too and may hold anything, the token among it. It is
  // redacted on its own, so that what it holds cannot take the closing quote with it.
  std::string quoted_name(const DizozOrganization& organization) const {
    return "'" + redact_known_secret(organization.name, token_) + "'";
  }

  void add_entry(std::string prefix, const DizozError& error) {
    prefix += truncate_chars(redact_known_secret(describe_dizoz_error(error), token_), kEntryMessageLimit);
    push_entry(std::move(prefix));
  }

  // Every part of `entry` that came from outside has been redacted already.
  void push_entry(std::string entry) { entries_.push_back(std::move(entry)); }

  Database& db_;
  const DizozApi& dizoz_;
  std::string token_;
  std::stop_token stop_;
  std::vector<std::string> entries_;
  // Each organization's servers as read, then all of them in organization order.
  std::vector<std::vector<DizozServer>> organization_servers_;
  std::vector<DizozServer> imported_;
  SlugSet listed_slugs_;
  SlugSet complete_slugs_;
  bool organization_list_whole_ = true;
  bool list_read_ = false;
  // The server list of at least one organization was read, whole or in part.
  bool servers_read_ = false;
  bool authentication_failed_ = false;
  std::string reconciled_at_;
  SyncCounts counts_;
};

}  // namespace

Result<std::string> require_stored_token(std::optional<std::string> token) {
  if (!token) {
    return fail(AppError::secret_store(
        "No token is stored for this account in the credential store. Replace the token to sync."));
  }
  return std::move(*token);
}

Result<AccountSyncResult> run_dizoz_sync(Database& db, SecretStore& secrets, const DizozApi& dizoz,
                                         std::string_view account_id, std::stop_token stop) {
  const AccountToSync account = CVN_TRY(load_account_to_sync(db, account_id));
  if (account.status == AccountStatus::disconnected) {
    return fail(AppError::validation("This account is disconnected. Add a token to sync it again."));
  }
  auto stored_token = secrets.get(account.secret_ref);
  // A keyring call cut by the exit is the sync's own stop.
  if (!stored_token && stored_token.error().kind == ErrorKind::cancelled) return fail(stopped_by_exit());
  auto token = CVN_TRY(require_stored_token(CVN_TRY(std::move(stored_token))));

  if (stop.stop_requested()) return fail(stopped_by_exit());
  const std::string run_id = new_uuid_string();
  CVN_TRY(insert_sync_run(db, run_id, account.id, now_rfc3339()));

  // The run row tells why the sync ended early; a removed account's row went with it, and the
  // reason is then the account, not the constraint its removal broke.
  const auto failed_after_insert = [&](AppError error) -> AppError {
    if (error.kind == ErrorKind::cancelled) return error;
    if (auto exists = account_exists(db, account.id); exists && !*exists) return company_account_not_found();
    // Where even this cannot be written, the next start's repair ends the row.
    (void)end_failed_sync_run(db, run_id, error.message);
    return error;
  };

  AccountSync sync(db, dizoz, std::move(token), stop);
  const bool imported = CVN_TRY(sync.import(account), failed_after_insert);
  if (!imported) return fail(stopped_by_exit());
  AccountSyncResult result = sync.result(account);

  SyncFinish finish{.account_id = account.id,
                    .run_id = run_id,
                    .status = result.status,
                    .error = std::nullopt,
                    .synced_at = sync.reconciled_at(),
                    .counts = result.counts,
                    .authentication_failed = sync.authentication_failed()};
  if (!result.errors.empty()) finish.error = join_entries(result.errors);
  CVN_TRY(finish_sync_run(db, finish), failed_after_insert);
  return result;
}

}  // namespace corvane
