// The server list's answer on a fixed fleet, byte for byte: the list is read and written in
// several hand-tuned steps, and any of them going wrong shows here as a changed byte.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "persistence/repositories/server_list.h"
#include "support/db_seed.h"
#include "support/temp_dir.h"
#include "util/time_parse.h"

namespace corvane {
namespace {

using testing::must;

// CVN_SOURCE_DIR has to expand to a string literal, because it is joined to the path at compile
// time. The file depends on every value seeded below, so a change to the fleet changes the
// expected bytes as well.
const char* const kAnswerFile = CVN_SOURCE_DIR "/tests/persistence/repositories/server_list_answer.json";

// Texts as a company's servers may carry them: quotes, control and bidi characters, letters that
// lower-case differently, names that sort apart by case.
const std::vector<std::string> kOddTexts = {
    "plain",
    "quote \" and \\ slash",
    "tab\there\nnewline",
    "bidi \u202e\u2066x\u2069",
    "\xc3\x89mile",
    "ÉMILE",
    "",
    "web-10",
    "Web-9",
    "\x01\x1f control",
};

// Fills the database from the loop counter alone, without clock or random values, so that every
// run gives the same list. The columns use different moduli, which mixes nulls, odd texts, states
// and histories in many combinations across 33 servers.
void seed_answer_fleet(Connection& c) {
  testing::seed_account(c, "a", "Acme", "#123456");
  testing::seed_account(c, "b", "beta \"co\"");
  testing::seed_account(c, "e", "Émile");
  must(c.execute(
      "INSERT INTO connection_profiles (id, name, username, port, identity_file, jump_host, address, created_at, "
      "updated_at) VALUES ('p-pub', 'Public', 'deploy', NULL, '~/.ssh/id_a', 'jump.test', 'public', 't', 't'), "
      "('p-priv', 'Private', NULL, 2222, NULL, NULL, 'private', 't', 't')"));
  // No account "gone" is inserted, so every fourth server points to an account that does not
  // exist.
  const std::vector<std::string> accounts = {"a", "b", "e", "gone"};
  const std::vector<std::string> states = {"active", "missing", "archived"};
  // Covers an empty list, sites as objects, sites as nested arrays, text that is not JSON, and a
  // name of the wrong type.
  const std::vector<std::string> sites = {
      "[]", R"([{"name":"shop.test","status":"installed","aliases":["www.shop.test"]},{"name":"x","status":null}])",
      R"([["api.test","installed",["a.test"]]])", "not json", R"([{"name":1}])"};
  const std::vector<std::string> tags = {"[]", R"(["prod","eu"])", R"(["ünï","\"q\""])", "{}"};
  // Chosen for number formatting: 0.1 + 0.2 is not exactly 0.3 and needs 17 significant digits,
  // 1e21 and 1.5e-7 are very large and very small, and -0.0 carries a sign.
  const std::vector<double> figures = {23.5, 0.1 + 0.2, 100.0, 1e21, 1.5e-7, -0.0};
  must(c.execute_batch("PRAGMA foreign_keys = OFF"));
  for (int n = 0; n < 33; ++n) {
    // 7 and 33 share no factor, so each number from 0 to 32 comes up exactly once and the ids stay
    // unique. Insertion order differs from id order: n = 0, 1, 5 give srv-0, srv-7, srv-2.
    const std::string id = "srv-" + std::to_string((n * 7) % 33);
    const std::string& odd = kOddTexts[static_cast<std::size_t>(n) % kOddTexts.size()];
    // For n = 5 this writes srv-2 under account b, archived, without a private address.
    // missing_since is set when n % 3 is 1, the same index that picks "missing", so the two must
    // change together. The counter is widened to 64 bits before multiplying, since the product no
    // longer fits in 32 signed bits from n = 3 on.
    must(c.execute(
        "INSERT INTO servers (id, account_id, dizoz_server_id, organization_slug, organization_name, name, "
        "ip_address, private_ip_address, provider, region, size, server_type, ubuntu_version, php_version, "
        "database_type, ssh_port, is_ready, revoked, dizoz_connection_status, dizoz_created_at, tags_json, "
        "sites_json, dizoz_state, missing_since, first_synced_at, last_synced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, 'fsn1', 'cx21', 'app', '22.04', 'php8.3', ?10, ?11, ?12, ?13, 'connected', ?14, ?15, ?16, ?17, ?18, "
        "'2024-01-01T00:00:00.000Z', ?19)",
        id, accounts[static_cast<std::size_t>(n) % accounts.size()], std::int64_t{n} * 1'000'000'007,
        n % 2 ? std::optional<std::string>("org-" + odd) : std::nullopt,
        n % 3 ? std::optional<std::string>(odd) : std::nullopt, odd + " " + std::to_string(n % 5),
        n % 4 ? std::optional<std::string>("203.0.113." + std::to_string(n)) : std::nullopt,
        n % 5 ? std::optional<std::string>("10.0.0." + std::to_string(n)) : std::nullopt,
        n % 2 ? std::optional<std::string>("hetzner") : std::nullopt,
        n % 6 ? std::optional<std::string>("mysql8") : std::nullopt,
        n % 7 ? std::optional<std::int64_t>(22 + n) : std::nullopt,
        n % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(n % 2),
        n % 4 == 0 ? std::nullopt : std::optional<std::int64_t>(n % 4 == 3),
        n % 8 ? std::optional<std::string>("2023-05-0" + std::to_string(1 + n % 9) + "T00:00:00Z") : std::nullopt,
        tags[static_cast<std::size_t>(n) % tags.size()], sites[static_cast<std::size_t>(n) % sites.size()],
        states[static_cast<std::size_t>(n) % states.size()],
        n % 3 == 1 ? std::optional<std::string>("2024-02-01T00:00:00.000Z") : std::nullopt,
        "2024-03-0" + std::to_string(1 + n % 2) + "T00:00:00.000Z"));
    // Remainder 0 gets no SSH row at all; the others cover manual settings, an alias, and the two
    // connection profiles.
    switch (n % 5) {
      case 1:
        must(c.execute(
            "INSERT INTO server_ssh_config (server_id, mode, host, port, username, identity_file, use_agent, "
            "jump_host, connectivity_state, last_test_at, last_test_latency_ms, last_test_error, host_key_state, "
            "host_key_fingerprint, created_at, updated_at) VALUES (?1, 'manual', ?2, 2200, 'root', '~/.ssh/k', 0, "
            "NULL, 'authentication_failed', '2024-03-01T00:00:00.000Z', 120, ?3, 'trusted', 'SHA256:abc', 't', 'u')",
            id, "host-" + odd, "Permission denied: " + odd));
        break;
      case 2:
        must(c.execute(
            "INSERT INTO server_ssh_config (server_id, mode, profile_alias, match_confidence, created_at, updated_at) "
            "VALUES (?1, 'alias', ?2, 'high', 't', 'u')",
            id, "alias-" + std::to_string(n)));
        break;
      case 3:
      case 4:
        must(
            c.execute("INSERT INTO server_ssh_config (server_id, mode, connection_profile_id, created_at, updated_at) "
                      "VALUES (?1, 'profile', ?2, 't', 'u')",
                      id, n % 5 == 3 ? "p-pub" : "p-priv"));
        break;
      default: break;
    }
    // Histories: none, successes only, a failure with its error after a success, a failure whose
    // error belongs to an older attempt, and two attempts at one time.
    const auto sample = [&](int k, const std::string& at, bool successful, const std::string& status) {
      const std::string sample_id = id + "-" + std::to_string(k);
      // Adding k moves a server's second attempt on to the next figure, so its two attempts never
      // share one.
      const double figure = figures[static_cast<std::size_t>(n + k) % figures.size()];
      // Failed attempts store null for all measurements. The summary is spliced in as ready JSON:
      // an even k gives an escaped quote, so k = 0 reads back as Sum "0. Uptime is n shifted by 33
      // bits, which is beyond 32 bits from n = 1.
      must(c.execute(
          "INSERT INTO health_samples (id, server_id, sampled_at, successful, status, schema_version, duration_ms, "
          "cpu_percent, cpu_count, load1, mem_percent, root_percent, uptime_seconds, evaluation_json) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 1, 800, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
          sample_id, id, at, successful, status, successful ? std::optional<double>(figure) : std::nullopt,
          successful ? std::optional<std::int64_t>(n % 9) : std::nullopt,
          successful ? std::optional<double>(figure / 3) : std::nullopt,
          successful && n % 2 ? std::optional<double>(48.25) : std::nullopt,
          successful ? std::optional<double>(41.0) : std::nullopt,
          successful ? std::optional<std::int64_t>(std::int64_t{n} << 33) : std::nullopt,
          R"({"status":")" + status + R"(","summary":")" + (k % 2 ? "1 warning" : "Sum \\\"" + std::to_string(k)) +
              R"(","rules":[]})"));
      return sample_id;
    };
    switch (n % 6) {
      case 1: sample(0, "2024-03-02T10:00:00.000Z", true, "healthy"); break;
      case 2: {
        sample(0, "2024-02-20T10:00:00.000Z", true, "warning");
        // The newest attempt failed and has its own error, while an older success remains behind
        // it. The error text carries the odd text and a line break into the answer.
        const std::string failed = sample(1, "2024-03-02T11:00:00.000Z", false, "unreachable");
        testing::seed_error(c, failed + "-e", id, failed, "2024-03-02T11:00:00.000Z", "ssh_" + odd,
                            "ssh: " + odd + "\nline two");
        break;
      }
      case 3: {
        const std::string old = sample(0, "2024-03-01T09:00:00.000Z", false, "unknown");
        testing::seed_error(c, old + "-e", id, old, "2024-03-01T09:00:00.000Z", "timeout", "old");
        // This newer failure gets no error row, so the only error on record belongs to the attempt
        // before it.
        sample(1, "2024-03-02T09:00:00.000Z", false, "unreachable");
        break;
      }
      case 4:
        // Both attempts have the same time but different statuses, so the answer shows which one
        // is taken as the latest.
        sample(0, "2024-03-02T08:00:00.000Z", true, "critical");
        sample(1, "2024-03-02T08:00:00.000Z", true, "warning");
        break;
      // A sample time that cannot be parsed must still give the same answer each time.
      case 5: sample(0, "not a time", true, "healthy"); break;
      default: break;
    }
  }
  // Turned back on for later work on this connection. SQLite does not check rows already stored
  // when enforcement returns, so the servers without an account stay.
  must(c.execute_batch("PRAGMA foreign_keys = ON"));
}

std::string read_text(const char* path) {
  // Binary mode keeps line endings as they are, which a byte comparison needs. A file that cannot
  // be opened gives an empty string, so the test then fails on the comparison.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServerListAnswer, TheListOfAFixedFleetIsTheSameByteForByteWholeAndInRuns) {
  testing::TempDir dir;
  const auto db = testing::open_test_database(dir.path());
  must(db->step([](Connection& c) -> Result<void> {
    seed_answer_fleet(c);
    return {};
  }));
  // A fixed time is passed to both fetch functions, so nothing in the answer depends on when the
  // test runs.
  const UtcTime now = parse_rfc3339("2024-03-02T12:00:00.000Z").value();
  const std::string expected = read_text(kAnswerFile);

  // Run sizes below, equal to and above the 33 seeded servers must all join to the same text.
  for (const std::size_t run_size : {std::size_t{5}, std::size_t{33}, std::size_t{1000}}) {
    std::string joined;
    must(db->step([&](Connection& c) {
      return fetch_server_list_in_runs(
          c, 24, run_size,
          [&](ServerListRun run, bool) -> Result<void> {
            const std::string part = run.json();
            // Runs join into one array: their brackets go, commas between them come in.
            joined += joined.empty() ? "[" : (part.size() > 2 ? "," : "");
            // Drops the first and last character, so "[1,2]" and "[3]" join as "[1,2" and then
            // ",3", with the last bracket added after the loop. An empty run "[]" has size 2 and
            // adds neither comma nor content.
            joined += std::string_view(part).substr(1, part.size() - 2);
            return {};
          },
          now);
    }));
    joined += "]";
    if (joined != expected) {
      // Saved only on a difference, for comparing with the expected file. The loop goes on after a
      // failure, so a later run size that also differs replaces what was written.
      std::ofstream(CVN_BINARY_DIR "/server_list_answer.actual.json", std::ios::binary) << joined;
      ADD_FAILURE() << "runs of " << run_size << " differ from " << kAnswerFile << "; the answer is in "
                    << CVN_BINARY_DIR "/server_list_answer.actual.json";
    }
  }
  const auto whole = must(db->step([&](Connection& c) { return fetch_server_list(c, std::nullopt, 24, now); }));
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not both complete
  // texts.
  EXPECT_TRUE(server_list_to_json(whole) == expected) << "the whole list differs from " << kAnswerFile;
}

}  // namespace
}  // namespace corvane
