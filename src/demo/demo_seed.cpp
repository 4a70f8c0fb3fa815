#include "demo/demo_seed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "demo/demo_dizoz_api.h"
#include "demo/demo_fixtures.h"
#include "dizoz/account_sync.h"
#include "health/collector/collector_output.h"
#include "health/evaluation/evaluate_health.h"
#include "health/evaluation/expected_services.h"
#include "health/runs/check_results.h"
#include "persistence/repositories/accounts.h"
#include "persistence/repositories/health_runs.h"
#include "persistence/repositories/health_samples.h"
#include "persistence/repositories/servers.h"
#include "persistence/repositories/ssh_config.h"
#include "persistence/repositories/ssh_profiles.h"
#include "records/account_validators.h"
#include "util/time.h"
#include "util/uuid.h"

namespace corvane {

namespace {

constexpr std::chrono::seconds kHalfDay{43'200};
constexpr int kReadingsPerServer = 10;

struct DemoCompany {
  std::string_view display_name;
  std::string_view color;
  std::string_view token;
};

constexpr DemoCompany kDemoCompanies[] = {
    {"Acme Corp", "#6366f1", kDemoAcmeToken},
    {"Globex Ltd", "#f59e0b", kDemoGlobexToken},
};

// The in-memory store forgets every token at exit; each company gets one back by its name.
std::string_view token_for_company(std::string_view display_name) {
  return display_name.starts_with("Acme") ? kDemoAcmeToken : kDemoGlobexToken;
}

Result<void> restore_demo_tokens(Database& db, SecretStore& secrets, const std::vector<DizozAccount>& accounts) {
  for (const DizozAccount& account : accounts) {
    const std::string secret_ref = CVN_TRY(load_secret_ref_blocking(db, account.id));
    CVN_TRY(secrets.set(secret_ref, token_for_company(account.display_name)));
  }
  return {};
}

Result<void> create_demo_company(Database& db, SecretStore& secrets, const DizozApi& dizoz,
                                 const DemoCompany& company) {
  const auto user = CVN_TRY(dizoz.current_user(company.token, {}), dizoz_error_to_app_error);
  NewDizozAccount account;
  account.id = new_uuid_string();
  account.secret_ref = "acct:" + account.id;
  CVN_TRY(secrets.set(account.secret_ref, company.token));
  account.display_name = std::string(company.display_name);
  account.color = std::string(company.color);
  account.token_hint = make_token_hint(company.token);
  account.dizoz_user_id = user.id;
  account.dizoz_user_email = user.email;
  account.dizoz_user_name = user.name;
  const std::string id = account.id;
  CVN_TRY(insert_account_blocking(db, std::move(account)));
  // What the sync found is the sync's own business; only a sync that cannot run stops seeding.
  CVN_TRY(run_dizoz_sync(db, secrets, dizoz, id));
  return {};
}

std::string demo_address(const Server& server) {
  if (server.ip_address) return *server.ip_address;
  if (server.private_ip_address) return *server.private_ip_address;
  return {};
}

// Reading n of a server: its numbers drift with n so the history has a shape.
FixtureScenario reading_scenario(const FixtureScenario& base, int n) {
  const double x = static_cast<double>(n);
  FixtureScenario s = base;
  s.cpu_percent = std::clamp(base.cpu_percent + 12.0 * std::sin(7.3 * x), 1.0, 99.0);
  s.mem_used_percent = std::clamp(base.mem_used_percent - 0.6 * x + 4.0 * std::cos(3.1 * x), 5.0, 99.0);
  s.disk_used_percent = std::clamp(base.disk_used_percent - 0.35 * x, 1.0, 99.0);
  return s;
}

Result<void> seed_server_history(Connection& c, const Server& server, const std::string& run_id, UtcTime now) {
  const auto base = demo_fixture_scenario(demo_address(server));
  if (!base) return {};
  const auto expected = expected_services(server, {});
  for (int n = kReadingsPerServer; n >= 1; --n) {
    auto report = parse_collector_output(build_fixture_collector_output(reading_scenario(*base, n)));
    // The scenarios are fixed in code and tested to parse; a failure is a defect, not bad data.
    if (!report) throw std::logic_error("demo fixture output does not parse: " + collector_error_text(report.error()));
    HealthSample sample = new_health_sample(run_id, server.id, true);
    sample.sampled_at = format_rfc3339_utc(now - n * kHalfDay, true);
    sample.successful = true;
    sample.evaluation = evaluate_health(*report, Thresholds{}, expected);
    sample.status = sample.evaluation.status;
    sample.duration_ms = 37 * n + 1400;
    sample.ssh_latency_ms = 9 * n + 80;
    sample_metrics_from_report(sample, *report);
    sample.report = std::move(*report);
    CVN_TRY(insert_health_sample(c, sample, std::nullopt));
  }
  return {};
}

}  // namespace

Result<void> seed_demo_data(Database& db, SecretStore& secrets) {
  const std::vector<DizozAccount> accounts = CVN_TRY(list_accounts_blocking(db));
  if (!accounts.empty()) return restore_demo_tokens(db, secrets, accounts);
  // The first start's whole fleet in one transaction: a start that ends half way, by a signal
  // or a fault, leaves no company behind, so the next start seeds it all again. The set-up runs
  // this before any command can reach the database, so no other step joins the transaction;
  // the steps inside that open their own become savepoints of it.
  CVN_TRY(db.step([](Connection& c) { return c.execute_batch("BEGIN IMMEDIATE"); }));
  auto seeded = [&]() -> Result<void> {
    const DemoDizozApi dizoz;
    for (const DemoCompany& company : kDemoCompanies) CVN_TRY(create_demo_company(db, secrets, dizoz, company));
    return seed_demo_ssh_and_history(db);
  }();
  if (seeded) seeded = db.step([](Connection& c) { return c.execute_batch("COMMIT"); });
  if (!seeded) {
    // The seed's own error is the answer, and the start ends on it.
    (void)db.step([](Connection& c) -> Result<void> {
      rollback_open_transaction(c);
      return {};
    });
  }
  return seeded;
}

Result<void> seed_demo_history(Connection& c, const std::vector<Server>& servers) {
  const HealthRun run =
      CVN_TRY(insert_health_run(c, RunScope::all, std::nullopt, static_cast<std::int64_t>(servers.size()), true));
  const UtcTime now = utc_now();
  for (const Server& server : servers) CVN_TRY(seed_server_history(c, server, run.id, now));
  CVN_TRY(finish_health_run(c, run.id, RunStatus::completed));
  CVN_TRY(c.execute("UPDATE health_runs SET started_at = ?2, finished_at = ?2 WHERE id = ?1", run.id,
                    format_rfc3339_utc(now - kHalfDay, true)));
  return {};
}

Result<void> seed_demo_ssh_and_history(Database& db) {
  return db.step([](Connection& c) -> Result<void> {
    CVN_TRY(replace_ssh_profiles(c, demo_ssh_profiles()));
    const std::vector<Server> servers = CVN_TRY(fetch_all_servers(c));
    for (const Server& server : servers) {
      if (server.name == "globex-staging") continue;
      SshConfigUpsert config;
      config.server_id = server.id;
      config.mode = SshMode::alias;
      config.profile_alias = server.name;
      config.use_agent = true;
      config.match_confidence = MatchConfidence::high;
      CVN_TRY(upsert_ssh_config(c, config));
    }
    return seed_demo_history(c, servers);
  });
}

}  // namespace corvane
