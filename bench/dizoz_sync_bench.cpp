// One company of 5,000 servers in 4 organizations (100 server pages) and 1,000 sites (20 pages)
// from the local fake Dizoz, synced by run_dizoz_sync into a real database file: the first
// import and a re-sync that changes nothing. The floor of each is a bare libcurl loop on one
// reused handle over the same 121 URLs plus one bare transaction that writes the same 5,000 rows
// through one prepared statement (inserts for the import, updates for the re-sync). The floor's
// rows are the ones a sync stored, column for column, taken once before timing starts. Peak
// memory is the process's maximum resident set. Run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5 on a busy machine.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dizoz/account_sync.h"
#include "dizoz/client.h"
#include "persistence/db.h"
#include "security/secrets.h"
#include "support/db_seed.h"
#include "support/fake_dizoz.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace corvane {
namespace {

constexpr int kOrganizations = 4;
constexpr int kServersPerOrganization = 1250;
constexpr int kSitesPerOrganization = 250;
constexpr int kPageSize = 50;
constexpr std::string_view kToken = "bench-token-5e8a1c7d";

std::string slug_of(int organization) { return "org-" + std::to_string(organization); }

Json site_item(int id, int server_id) {
  return {{"id", std::to_string(id)},
          {"type", "sites"},
          {"attributes",
           {{"name", "site-" + std::to_string(id) + ".example"},
            {"status", "installed"},
            {"aliases", Json::array({"www.site-" + std::to_string(id) + ".example"})}}},
          {"relationships", {{"server", {{"data", {{"type", "servers"}, {"id", std::to_string(server_id)}}}}}}}};
}

testing::FakeDizoz& fake() {
  static const auto instance = [] {
    auto started = std::make_unique<testing::FakeDizoz>();
    Json orgs = Json::array();
    Json servers = Json::object();
    Json sites = Json::object();
    for (int o = 0; o < kOrganizations; ++o) {
      orgs.push_back({{"id", o}, {"attributes", {{"slug", slug_of(o)}, {"name", "Org " + std::to_string(o)}}}});
      Json list = Json::array();
      for (int i = 0; i < kServersPerOrganization; ++i)
        list.push_back(testing::fake_server_item(o * kServersPerOrganization + i + 1));
      servers[slug_of(o)] = std::move(list);
      Json site_list = Json::array();
      for (int i = 0; i < kSitesPerOrganization; ++i) {
        const int id = o * kSitesPerOrganization + i + 1;
        site_list.push_back(site_item(id, o * kServersPerOrganization + (i * 5) + 1));
      }
      sites[slug_of(o)] = std::move(site_list);
    }
    started->set_world({{"users", {{std::string(kToken), {{"id", 1}}}}},
                        {"orgs", std::move(orgs)},
                        {"servers", std::move(servers)},
                        {"sites", std::move(sites)}});
    return started;
  }();
  return *instance;
}

// The 121 URLs a sync of this company requests, in its order.
std::vector<std::string> sync_urls() {
  const std::string base = fake().base_url();
  const std::string size = "?page%5Bsize%5D=" + std::to_string(kPageSize);
  std::vector<std::string> urls{base + "/orgs" + size};
  auto pages = [&](const std::string& path, int items, const std::string& extra) {
    for (int offset = 0; offset < items; offset += kPageSize) {
      std::string url = base + path + size + extra;
      if (offset > 0) url += "&page%5Bcursor%5D=" + std::to_string(offset);
      urls.push_back(std::move(url));
    }
  };
  for (int o = 0; o < kOrganizations; ++o) {
    pages("/orgs/" + slug_of(o) + "/servers", kServersPerOrganization, "");
    pages("/orgs/" + slug_of(o) + "/sites", kSitesPerOrganization, "&include=server");
  }
  return urls;
}

struct Company {
  testing::TempDir dir;
  std::shared_ptr<Database> db = testing::open_test_database(dir.path());
  std::shared_ptr<SecretStore> secrets = InMemorySecretStore::create();
  std::shared_ptr<DizozClient> client = DizozClient::create_with(fake().client_options()).value();

  Company() {
    testing::must(db->step([](Connection& c) -> Result<void> {
      testing::seed_account(c, "acct-1", "Bench");
      return {};
    }));
    testing::must(secrets->set("acct:acct-1", kToken));
  }

  // Why the sync did not import the whole company as expected, if it did not.
  std::optional<std::string> sync_fault(std::int64_t expected_added, std::int64_t expected_unchanged) {
    auto result = run_dizoz_sync(*db, *secrets, *client, "acct-1");
    if (!result) return result.error().message;
    if (result->status != SyncOutcome::success || result->counts.added != expected_added ||
        result->counts.unchanged != expected_unchanged || result->counts.sites_imported != 1000) {
      return "the sync did not import the whole company";
    }
    return std::nullopt;
  }

  bool sync(benchmark::State& state, std::int64_t expected_added, std::int64_t expected_unchanged) {
    const auto fault = sync_fault(expected_added, expected_unchanged);
    if (fault) state.SkipWithError(fault->c_str());
    return !fault;
  }

  void clear() {
    testing::must(
        db->step([](Connection& c) { return c.execute_batch("DELETE FROM servers; DELETE FROM dizoz_sync_runs"); }));
  }
};

void report_peak_memory(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

constexpr int kServers = kOrganizations * kServersPerOrganization;

void BM_SyncFirstImport(benchmark::State& state) {
  Company company;
  for (auto _ : state) {
    state.PauseTiming();
    company.clear();
    state.ResumeTiming();
    if (!company.sync(state, kServers, 0)) return;
  }
  report_peak_memory(state);
}

void BM_SyncNothingChanged(benchmark::State& state) {
  Company company;
  if (!company.sync(state, kServers, 0)) return;
  for (auto _ : state) {
    if (!company.sync(state, 0, kServers)) return;
  }
  report_peak_memory(state);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

using RawStatement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The floor copies and binds SQLite values as they are, which needs the bare statement.
Result<RawStatement> prepare_raw(Connection& c, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(c.handle(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(app_error_from_sqlite(sqlite3_errmsg(c.handle())));
  }
  return RawStatement(raw, &sqlite3_finalize);
}

// The bare floor: the same requests on one handle, then 5,000 rows in one transaction.
class Floor {
 public:
  Floor() : urls_(sync_urls()), easy_(curl_easy_init(), &curl_easy_cleanup), headers_(nullptr, &curl_slist_free_all) {
    curl_slist* list = curl_slist_append(nullptr, ("Authorization: Bearer " + std::string(kToken)).c_str());
    headers_.reset(curl_slist_append(list, "Accept: application/json"));
    ca_file_ = fake().ca_file().string();
    curl_easy_setopt(easy_.get(), CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(easy_.get(), CURLOPT_USERAGENT, "Corvane/" CVN_VERSION);
    curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &body_);
    take_synced_rows();
  }

  bool fetch(benchmark::State& state) {
    for (const std::string& url : urls_) {
      body_.clear();
      curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str());
      long status = 0;
      if (curl_easy_perform(easy_.get()) != CURLE_OK ||
          curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("a page could not be read");
        return false;
      }
      benchmark::DoNotOptimize(body_.data());
    }
    return true;
  }

  bool write(benchmark::State& state, bool insert) {
    const std::string& sql = insert ? insert_sql_ : update_sql_;
    const std::string synced_at = now_rfc3339();
    auto done = company_.db->step([&](Connection& c) {
      return c.transaction([&](Connection& tx) -> Result<void> {
        const auto stmt = CVN_TRY(prepare_raw(tx, sql.c_str()));
        sqlite3_stmt* raw = stmt.get();
        for (const StoredRow& row : rows_) {
          sqlite3_reset(raw);
          for (std::size_t i = 0; i < row.size(); ++i) {
            const int parameter = static_cast<int>(i) + 1;
            if (i == synced_at_column_ || (insert && i == first_synced_column_)) {
              sqlite3_bind_text(raw, parameter, synced_at.c_str(), static_cast<int>(synced_at.size()), SQLITE_STATIC);
            } else {
              sqlite3_bind_value(raw, parameter, row[i].get());
            }
          }
          if (sqlite3_step(raw) != SQLITE_DONE) return fail(app_error_from_sqlite(sqlite3_errmsg(tx.handle())));
        }
        return {};
      });
    });
    if (!done) state.SkipWithError(done.error().message.c_str());
    return done.has_value();
  }

  void clear() { company_.clear(); }

 private:
  using Value = std::unique_ptr<sqlite3_value, decltype(&sqlite3_value_free)>;
  using StoredRow = std::vector<Value>;

  // One real sync's rows, in id order, and the two statements that write them back: every column
  // for the import; for the re-sync the columns the sync's own update sets for a server whose
  // address is kept.
  void take_synced_rows() {
    if (const auto fault = company_.sync_fault(kServers, 0)) {
      std::fprintf(stderr, "the floor's rows could not be made: %s\n", fault->c_str());
      std::abort();
    }
    testing::must(company_.db->step([&](Connection& c) -> Result<void> {
      const auto stmt = CVN_TRY(prepare_raw(c, "SELECT * FROM servers ORDER BY id"));
      sqlite3_stmt* raw = stmt.get();
      const int columns = sqlite3_column_count(raw);
      std::string names;
      std::string places;
      std::string sets;
      for (int i = 0; i < columns; ++i) {
        const std::string name = sqlite3_column_name(raw, i);
        const std::string place = "?" + std::to_string(i + 1);
        if (name == "last_synced_at") synced_at_column_ = static_cast<std::size_t>(i);
        if (name == "first_synced_at") first_synced_column_ = static_cast<std::size_t>(i);
        names += (i == 0 ? "" : ", ") + name;
        places += (i == 0 ? "" : ", ") + place;
        // Not the address either: the sync leaves a kept address out, so that its index entry is
        // not rewritten, and the floor is not to be slower for it.
        if (name != "id" && name != "account_id" && name != "dizoz_server_id" && name != "ip_address" &&
            name != "first_synced_at" && name != "raw_metadata_version") {
          sets += (sets.empty() ? "" : ", ") + name + " = " + place;
        }
      }
      insert_sql_ = "INSERT INTO servers (" + names + ") VALUES (" + places + ")";
      update_sql_ = "UPDATE servers SET " + sets + " WHERE id = ?1";
      while (sqlite3_step(raw) == SQLITE_ROW) {
        StoredRow& row = rows_.emplace_back();
        for (int i = 0; i < columns; ++i)
          row.emplace_back(sqlite3_value_dup(sqlite3_column_value(raw, i)), &sqlite3_value_free);
      }
      return {};
    }));
    if (rows_.size() != static_cast<std::size_t>(kServers)) std::abort();
    company_.clear();
  }

  Company company_;
  std::vector<std::string> urls_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_;
  std::string ca_file_;
  std::string body_;
  std::vector<StoredRow> rows_;
  std::string insert_sql_;
  std::string update_sql_;
  std::size_t synced_at_column_ = 0;
  std::size_t first_synced_column_ = 0;
};

void BM_FloorFirstImport(benchmark::State& state) {
  Floor floor;
  for (auto _ : state) {
    state.PauseTiming();
    floor.clear();
    state.ResumeTiming();
    if (!floor.fetch(state) || !floor.write(state, true)) return;
  }
}

void BM_FloorNothingChanged(benchmark::State& state) {
  Floor floor;
  if (!floor.write(state, true)) return;
  for (auto _ : state) {
    if (!floor.fetch(state) || !floor.write(state, false)) return;
  }
}

BENCHMARK(BM_SyncFirstImport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorFirstImport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncNothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorNothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
