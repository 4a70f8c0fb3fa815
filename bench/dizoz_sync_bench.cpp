// One company of 5,000 servers in 4 organizations (100 server pages) and 1,000 sites (20 pages)
// from the local fake Dizoz, synced by run_dizoz_sync into a real database file: the first
// import and a re-sync that changes nothing. The floor of each is a bare libcurl loop on one
// reused handle over the same 121 URLs plus one bare transaction that writes the same 5,000 rows
// through one prepared statement (inserts for the import, updates for the re-sync). Peak memory
// is the process's maximum resident set. Run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5 on a busy machine.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "dizoz/account_sync.h"
#include "dizoz/client.h"
#include "persistence/db.h"
#include "security/secrets.h"
#include "support/db_seed.h"
#include "support/fake_dizoz.h"
#include "support/temp_dir.h"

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

  bool sync(benchmark::State& state, std::int64_t expected_added, std::int64_t expected_unchanged) {
    auto result = run_dizoz_sync(*db, *secrets, *client, "acct-1");
    if (!result || result->status != "success" || result->counts.added != expected_added ||
        result->counts.unchanged != expected_unchanged || result->counts.sites_imported != 1000) {
      state.SkipWithError(result ? "the sync did not import the whole company" : result.error().message.c_str());
      return false;
    }
    return true;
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
    const char* sql = insert ? "INSERT INTO servers (id, account_id, dizoz_server_id, name, ip_address, tags_json, "
                               "sites_json, first_synced_at, last_synced_at) VALUES (?1, 'acct-1', ?2, ?3, ?4, "
                               "'[\"7\",\"9\"]', '[]', ?5, ?5)"
                             : "UPDATE servers SET name = ?3, ip_address = ?4, last_synced_at = ?5 "
                               "WHERE id = ?1 AND dizoz_server_id = ?2";
    auto done = company_.db->step([&](Connection& c) {
      return c.transaction([&](Connection& tx) -> Result<void> {
        auto stmt = CVN_TRY(tx.prepare(sql));
        for (int i = 1; i <= kServers; ++i) {
          stmt.reset();
          const std::string id = "server-" + std::to_string(i);
          CVN_TRY(stmt.bind_all(id, i, "web-" + std::to_string(i), "203.0.113." + std::to_string(i % 250),
                                "2025-01-01T00:00:00.000Z"));
          CVN_TRY(stmt.step());
        }
        return {};
      });
    });
    if (!done) state.SkipWithError(done.error().message.c_str());
    return done.has_value();
  }

  void clear() { company_.clear(); }

 private:
  Company company_;
  std::vector<std::string> urls_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_;
  std::string ca_file_;
  std::string body_;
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
