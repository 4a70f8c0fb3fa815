/*
 * Tests the stored SSH settings of servers, the connection profiles applied to them and the list
 * of SSH aliases, on a database seeded with three servers. Tests mostly write through a repository
 * function, often alter the row with plain SQL, then read it back and compare the fields or the
 * JSON. Settings in profile mode are resolved when they are read, from the profile and the server,
 * so a later change to the server shows in the next fetch. Planted words that match no enum value
 * show what a read does with text it does not know.
 */
#include "persistence/repositories/ssh_config.h"

#include <gtest/gtest.h>

#include "persistence/repositories/connection_profiles.h"
#include "persistence/repositories/ssh_profiles.h"
#include "support/db_seed.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::must;

class SshSettingsTest : public ::testing::Test {
 protected:
  // Hands the step's result to must, so callers work with the plain value. A test that expects an
  // error calls db_->step itself and inspects the Result.
  template <typename F>
  auto run(F&& f) {
    return must(db_->step(std::forward<F>(f)));
  }

  void SetUp() override {
    db_ = testing::open_test_database(dir_.path());
    run([](Connection& c) -> Result<void> {
      testing::seed_account(c, "a", "Acme");
      testing::seed_server(c, "s1", "a", "web-1", 1);
      testing::seed_server(c, "s2", "a", "web-2", 2);
      testing::seed_server(c, "s3", "a", "db-1", 3);
      // s2 is the server with a private address, and its port 2200 differs from the 22 of s1. This
      // lets a test tell which source a resolved host or port came from.
      must(c.execute("UPDATE servers SET private_ip_address = '10.0.0.2', ssh_port = 2200 WHERE id = 's2'"));
      // s3 has neither a port nor a public address. The address is an empty string here, not NULL,
      // and must still count as missing.
      must(c.execute("UPDATE servers SET ssh_port = NULL, ip_address = '' WHERE id = 's3'"));
      return {};
    });
  }

  // An empty optional means the server has no settings row, which is not an error.
  std::optional<SshConfig> fetch(const std::string& server_id) {
    return run([&](Connection& c) { return fetch_ssh_config(c, server_id); });
  }

  // Username, identity file and jump host are fixed, and the tests compare against those literals.
  // Without a port the column is NULL, which makes the server's port the one used. The address
  // word selects which of the server's addresses becomes the host.
  void add_profile(const std::string& id, const std::string& name, std::optional<std::int64_t> port,
                   const std::string& address) {
    run([&](Connection& c) {
      return c.execute(
          "INSERT INTO connection_profiles (id, name, username, port, identity_file, jump_host, address, "
          "created_at, updated_at) VALUES (?1, ?2, 'deploy', ?3, '/keys/id', 'bastion', ?4, 't', 't')",
          id, name, port, address);
    });
  }

  // The result holds, in this order, the names of servers lacking the address the profile needs,
  // the number of servers configured, and the number passed over because they already had settings
  // and overwrite was false.
  ApplyProfileResult apply(const std::string& profile, std::vector<std::string> ids, bool overwrite) {
    return run([&](Connection& c) { return apply_profile_to_servers(c, profile, ids, overwrite); });
  }

  // The query has to return a row, since value() throws on an empty optional. SELECT COUNT(*)
  // gives one even for an empty table.
  std::int64_t count(std::string_view sql) {
    return run([&](Connection& c) { return c.query_optional(sql, [](Row& r) { return r.i64(0); }); }).value();
  }

  // Declared before db_, so it is destroyed after it and the fixture lets go of the database
  // before the directory object ends.
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
};

// The port 2022 and the user differ from what the seeded servers and add_profile supply, so a
// value taken from the wrong source would show. The profile alias is left unset and appears as
// null in the JSON test.
SshConfigUpsert manual(const std::string& server_id) {
  SshConfigUpsert u;
  u.server_id = server_id;
  u.mode = SshMode::manual;
  u.host = "198.51.100.7";
  u.port = 2022;
  u.username = "ops";
  u.identity_file = "/home/ops/.ssh/id_ed25519";
  u.use_agent = false;
  u.jump_host = "jump.example.com";
  u.match_confidence = MatchConfidence::manual;
  return u;
}

TEST_F(SshSettingsTest, SavingAgainKeepsCreatedAtAndResetsTheState) {
  run([](Connection& c) { return upsert_ssh_config(c, manual("s1")); });
  const auto first = fetch("s1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->connectivity_state, ConnectivityState::configured_untested);
  EXPECT_EQ(first->host_key_state, HostKeyState::unknown);
  EXPECT_EQ(first->port, 2022);
  EXPECT_FALSE(first->use_agent);
  EXPECT_EQ(first->identity_file, "/home/ops/.ssh/id_ed25519");
  run([](Connection& c) -> Result<void> {
    // Gives the row a test result, a trusted key and a fingerprint first. Without them the checks
    // after the second save would pass even if that save reset nothing. The old created_at
    // likewise makes an overwritten creation time visible.
    must(record_connectivity_result(c, "s1", ConnectivityState::connected, 35, std::nullopt, HostKeyState::trusted));
    must(c.execute(
        "UPDATE server_ssh_config SET host_key_fingerprint = 'SHA256:x', created_at = '2000-01-01T00:00:00.000Z'"));
    return {};
  });
  auto again = manual("s1");
  again.host = "198.51.100.8";
  run([&](Connection& c) { return upsert_ssh_config(c, again); });
  const auto second = fetch("s1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->host, "198.51.100.8");
  EXPECT_EQ(second->connectivity_state, ConnectivityState::configured_untested);
  EXPECT_EQ(second->host_key_state, HostKeyState::unknown);
  EXPECT_EQ(second->host_key_fingerprint, std::nullopt);
  EXPECT_EQ(second->last_test_at, std::nullopt);
  EXPECT_EQ(second->last_test_latency_ms, std::nullopt);
  EXPECT_GE(second->updated_at, first->updated_at);
  // created_at keeps the value it had before the second save.
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_ssh_config WHERE created_at = '2000-01-01T00:00:00.000Z'"), 1);
}

TEST_F(SshSettingsTest, ConnectivityResultsKeepTheHostKeyWordWhenNoneIsGiven) {
  run([](Connection& c) { return upsert_ssh_config(c, manual("s1")); });
  run([](Connection& c) {
    return record_connectivity_result(c, "s1", ConnectivityState::timed_out, std::nullopt,
                                      std::string("Connection timed out"), HostKeyState::trusted);
  });
  auto stored = fetch("s1");
  EXPECT_EQ(stored->connectivity_state, ConnectivityState::timed_out);
  EXPECT_EQ(stored->last_test_error, "Connection timed out");
  EXPECT_EQ(stored->host_key_state, HostKeyState::trusted);
  // One moment is written to both columns, so the two times must be equal and not merely close.
  EXPECT_EQ(stored->last_test_at, stored->updated_at);

  run([](Connection& c) {
    // The two absent arguments act differently: without an error text the stored "Connection timed
    // out" is cleared, but without a host-key state the stored one stays trusted.
    return record_connectivity_result(c, "s1", ConnectivityState::connected, 40, std::nullopt, std::nullopt);
  });
  stored = fetch("s1");
  EXPECT_EQ(stored->connectivity_state, ConnectivityState::connected);
  EXPECT_EQ(stored->host_key_state, HostKeyState::trusted);
  EXPECT_EQ(stored->last_test_error, std::nullopt);
  EXPECT_EQ(stored->last_test_latency_ms, 40);

  run([](Connection& c) {
    return record_connectivity_result(c, "s1", ConnectivityState::host_key_mismatch, std::nullopt, std::nullopt,
                                      HostKeyState::mismatch);
  });
  EXPECT_EQ(fetch("s1")->host_key_state, HostKeyState::mismatch);
  // A server without settings: nothing happens, no error.
  run([](Connection& c) {
    return record_connectivity_result(c, "s2", ConnectivityState::connected, 1, std::nullopt, std::nullopt);
  });
  EXPECT_EQ(fetch("s2"), std::nullopt);
}

TEST_F(SshSettingsTest, UnknownConnectivityWordsReadAsUntested) {
  run([](Connection& c) { return upsert_ssh_config(c, manual("s1")); });
  // Matching is exact, so even "Connected" with a capital is unknown. Unlike the mode and host-key
  // words tested below, an unknown connectivity word is not kept on reading but becomes
  // configured_untested.
  for (const char* word : {"Connected", "", "offline"}) {
    run([&](Connection& c) { return c.execute("UPDATE server_ssh_config SET connectivity_state = ?1", word); });
    EXPECT_EQ(fetch("s1")->connectivity_state, ConnectivityState::configured_untested) << word;
  }
  EXPECT_EQ(parse_connectivity_state("dns_failure"), ConnectivityState::dns_failure);
  EXPECT_EQ(connectivity_state_word(ConnectivityState::unsupported_configuration), "unsupported_configuration");
}

TEST_F(SshSettingsTest, ProfileModeResolvesThroughTheProfile) {
  add_profile("pub", "Public", std::nullopt, "public");
  add_profile("priv", "Private", 2222, "private");
  // s1: public profile without port → the server's Dizoz port 22.
  EXPECT_EQ(apply("pub", {"s1"}, true).applied, 1);
  auto s1 = fetch("s1");
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->mode, SshMode::profile);
  EXPECT_EQ(s1->host, "203.0.113.10");
  EXPECT_EQ(s1->port, 22);
  EXPECT_EQ(s1->username, "deploy");
  EXPECT_EQ(s1->identity_file, "/keys/id");
  EXPECT_EQ(s1->jump_host, "bastion");
  EXPECT_EQ(s1->match_confidence, MatchConfidence::manual);
  EXPECT_TRUE(s1->use_agent);
  EXPECT_EQ(s1->connection_profile_id, "pub");
  EXPECT_EQ(s1->connection_profile_name, "Public");
  // s2: private profile with its own port.
  EXPECT_EQ(apply("priv", {"s2"}, true).applied, 1);
  auto s2 = fetch("s2");
  EXPECT_EQ(s2->host, "10.0.0.2");
  // The profile's 2222 wins over the 2200 of s2.
  EXPECT_EQ(s2->port, 2222);
  // Neither the profile nor the server has a port: absent.
  run([](Connection& c) -> Result<void> {
    // Only the server row changes here, yet the port read for s1 goes from 22 to absent, because
    // the settings row holds no resolved copy that a read would use.
    must(c.execute("UPDATE servers SET ssh_port = NULL WHERE id = 's1'"));
    return {};
  });
  EXPECT_EQ(fetch("s1")->port, std::nullopt);
  // The server's own columns are never a fall-back in profile mode.
  run([](Connection& c) {
    return c.execute("UPDATE server_ssh_config SET host = 'own', username = 'own', port = 1 WHERE server_id = 's1'");
  });
  EXPECT_EQ(fetch("s1")->host, "203.0.113.10");
  EXPECT_EQ(fetch("s1")->username, "deploy");
  // Deleting the profile removes the settings that used it.
  run([](Connection& c) { return c.execute("DELETE FROM connection_profiles WHERE id = 'pub'"); });
  EXPECT_EQ(fetch("s1"), std::nullopt);
  EXPECT_TRUE(fetch("s2"));
}

TEST_F(SshSettingsTest, ApplyingAProfileChecksTheAddressFirst) {
  add_profile("priv", "Private", std::nullopt, "private");
  add_profile("pub", "Public", std::nullopt, "public");
  run([](Connection& c) { return upsert_ssh_config(c, manual("s1")); });
  // s1 has settings but no private address: listed, not counted as configured.
  auto result = apply("priv", {"s1", "nope", "s2"}, false);
  // The address check comes before the check for existing settings, so s1 is named and the last
  // count stays 0. The unknown id "nope" appears in no part of the result, and s2 is the one
  // server configured.
  EXPECT_EQ(result, (ApplyProfileResult{{"web-1"}, 1, 0}));
  // s3's public address is empty.
  result = apply("pub", {"s3", "s1", "s2"}, false);
  // s1 has manual settings and s2 has settings from the private profile. Both kinds count as
  // already configured, which gives 2.
  EXPECT_EQ(result, (ApplyProfileResult{{"db-1"}, 0, 2}));
  // With overwrite set, both rows move to the public profile, whatever mode they had, and its
  // usage count becomes 2.
  result = apply("pub", {"s1", "s2"}, true);
  EXPECT_EQ(result, (ApplyProfileResult{{}, 2, 0}));
  EXPECT_EQ(run([](Connection& c) { return fetch_connection_profile(c, "pub"); }).usage_count, 2);

  // An unknown profile fails the call, whereas an unknown server id is passed over.
  auto missing = db_->step([](Connection& c) {
    std::vector<std::string> ids{"s1"};
    return apply_profile_to_servers(c, "gone", ids, true);
  });
  EXPECT_EQ(missing.error(), connection_profile_not_found());
}

TEST_F(SshSettingsTest, RepeatedServerIdsCountOnce) {
  add_profile("pub", "Public", std::nullopt, "public");
  // The five ids hold two distinct servers: s1 is configured once and s3 is named once, although
  // each is repeated.
  EXPECT_EQ(apply("pub", {"s1", "s3", "s1", "s3", "s1"}, true), (ApplyProfileResult{{"db-1"}, 1, 0}));
  // s2 is new and s1 already has settings, giving 1 and 1. The second s2 must not count as already
  // configured just because the first one wrote its row.
  EXPECT_EQ(apply("pub", {"s2", "s1", "s2"}, false), (ApplyProfileResult{{}, 1, 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_ssh_config"), 2);
}

TEST_F(SshSettingsTest, FailedApplicationLeavesNothing) {
  add_profile("pub", "Public", std::nullopt, "public");
  // A trigger makes the second upsert fail after the first one was written.
  run([](Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER refuse_s2 BEFORE INSERT ON server_ssh_config WHEN NEW.server_id = 's2' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  });
  // The order of the ids matters: s1 has to be written before s2 is refused, or there would be
  // nothing to undo.
  auto failed = db_->step([](Connection& c) {
    std::vector<std::string> ids{"s1", "s2"};
    return apply_profile_to_servers(c, "pub", ids, true);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::database);
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_ssh_config"), 0);
  // Autocommit being on shows that the failed call left no transaction open, which later steps on
  // this connection would otherwise run inside.
  EXPECT_TRUE(run([](Connection& c) { return Result<bool>(c.autocommit()); }));
}

TEST_F(SshSettingsTest, ProfilesListByNameWithUsage) {
  add_profile("p1", "beta", std::nullopt, "public");
  add_profile("p2", "Alpha", 22, "private");
  // The name differs from "Alpha" only in letter case and must still be refused. As the insert is
  // plain SQL, the refusal comes from the database itself and not from a check in the repository
  // code.
  auto duplicate = db_->step([](Connection& c) {
    return c.execute(
        "INSERT INTO connection_profiles (id, name, address, created_at, updated_at) "
        "VALUES ('p3', 'ALPHA', 'public', 't', 't')");
  });
  EXPECT_FALSE(duplicate);
  // Usage counts the settings rows that point at a profile, so "beta" reaches 2 while "Alpha",
  // applied to no server, stays at 0.
  apply("p1", {"s1", "s2"}, true);
  const auto profiles = run([](Connection& c) { return fetch_connection_profiles(c); });
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "Alpha");
  EXPECT_EQ(profiles[0].port, 22);
  EXPECT_EQ(profiles[0].usage_count, 0);
  EXPECT_EQ(profiles[1].name, "beta");
  EXPECT_EQ(profiles[1].usage_count, 2);
}

// The host is built from the alias, so two entries differ in more than their name. That makes
// comparing whole objects a stronger check than comparing aliases.
SshProfile alias(const std::string& name) {
  SshProfile p;
  p.alias = name;
  p.config_file = "/root/.ssh/config";
  p.effective_host = name + ".example.com";
  p.effective_port = 22;
  p.identity_files = {"~/.ssh/id_ed25519", "/keys/b"};
  p.identities_only = true;
  p.has_proxy_command = false;
  p.discovered_at = "2024-01-01T00:00:00.000Z";
  return p;
}

TEST_F(SshSettingsTest, AliasesAreReplacedWholeOrNotAtAll) {
  // Given out of order on purpose: the list comes back sorted by alias, not in the order of
  // insertion.
  run([](Connection& c) { return replace_ssh_profiles(c, {alias("bravo"), alias("Alpha"), alias("charlie")}); });
  auto listed = run([](Connection& c) { return fetch_ssh_profiles(c); });
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], alias("Alpha"));
  EXPECT_EQ(listed[1].alias, "bravo");
  EXPECT_EQ(listed[2].alias, "charlie");

  // The repeated alias makes the replacement fail. The old three entries must then still be there
  // and no "delta" may remain, so removing the old list and adding the new one have to succeed or
  // fail together.
  auto duplicate = db_->step([](Connection& c) { return replace_ssh_profiles(c, {alias("delta"), alias("delta")}); });
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(run([](Connection& c) { return fetch_ssh_profiles(c); }), listed);

  run([](Connection& c) {
    // Damaged columns do not fail the read. Text after the JSON array gives an empty list of
    // identity files, NULL stays an absent value instead of false, and a number other than 0, here
    // 3, reads as true.
    return c.execute(
        "UPDATE ssh_profiles SET identity_files_json = '[\"a\"] trailing', identities_only = NULL, "
        "has_proxy_command = 3 WHERE alias = 'bravo'");
  });
  listed = run([](Connection& c) { return fetch_ssh_profiles(c); });
  EXPECT_TRUE(listed[1].identity_files.empty());
  EXPECT_EQ(listed[1].identities_only, std::nullopt);
  EXPECT_TRUE(listed[1].has_proxy_command);

  // An empty list is a valid replacement and clears the table.
  run([](Connection& c) { return replace_ssh_profiles(c, {}); });
  EXPECT_TRUE(run([](Connection& c) { return fetch_ssh_profiles(c); }).empty());
}

// What is written reads back as its mode; a word no version writes is kept and answered as it is.
TEST_F(SshSettingsTest, ModeWordsReadAsTheirModeAndAnyOtherWordAsStored) {
  // written goes through the repository function, stored is then put in its place by SQL, and read
  // is the expected enum value. In the last two cases written only serves to create a row, as an
  // upsert needs some mode.
  struct Case {
    SshMode written;
    std::string stored;
    std::optional<SshMode> read;
  };
  const std::vector<Case> cases = {{SshMode::alias, "alias", SshMode::alias},
                                   {SshMode::manual, "manual", SshMode::manual},
                                   {SshMode::profile, "profile", SshMode::profile},
                                   {SshMode::manual, "Alias", std::nullopt},
                                   {SshMode::manual, "", std::nullopt}};
  for (const Case& c : cases) {
    SshConfigUpsert u = manual("s1");
    u.mode = c.written;
    run([&](Connection& conn) { return upsert_ssh_config(conn, u); });
    // Looks for the word of written, not stored, because the SQL that plants stored runs only
    // afterwards.
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_ssh_config WHERE mode = '" +
                    std::string(kSshModeWords.word(c.written)) + "'"),
              1)
        << c.stored;
    run([&](Connection& conn) { return conn.execute("UPDATE server_ssh_config SET mode = ?1", c.stored); });
    const auto config = fetch("s1");
    ASSERT_TRUE(config) << c.stored;
    // known() is empty for a word outside the enum, although the row is still read and its text
    // survives into the JSON below.
    EXPECT_EQ(config->mode.known(), c.read) << c.stored;
    JsonWriter w;
    write_ssh_config(w, *config);
    // The closing quote and the comma are part of the search, so a longer word starting with the
    // same letters would not match, and the empty word is found as a pair of quotes.
    EXPECT_NE(w.text().find(R"("mode":")" + c.stored + R"(",)"), std::string::npos) << w.text();
  }
}

// A saved confidence reads back as itself; a word no version writes is kept and answered as it is.
TEST_F(SshSettingsTest, ConfidenceWordsReadAsTheirConfidenceAndAnyOtherWordAsStored) {
  // json includes its own quotes because a missing confidence is written as a bare null.
  struct Case {
    std::optional<MatchConfidence> written;
    std::optional<std::string> stored;  // none: NULL
    std::optional<MatchConfidence> read;
    std::string json;
  };
  const std::vector<Case> cases = {
      {MatchConfidence::high, "high", MatchConfidence::high, R"("high")"},
      {MatchConfidence::medium, "medium", MatchConfidence::medium, R"("medium")"},
      {MatchConfidence::low, "low", MatchConfidence::low, R"("low")"},
      {MatchConfidence::manual, "manual", MatchConfidence::manual, R"("manual")"},
      {std::nullopt, std::nullopt, std::nullopt, "null"},
      {std::nullopt, "certain", std::nullopt, R"("certain")"},
      {std::nullopt, "High", std::nullopt, R"("High")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    SshConfigUpsert u = manual("s1");
    u.match_confidence = c.written;
    run([&](Connection& conn) { return upsert_ssh_config(conn, u); });
    if (c.written) {
      // Dereferencing stored relies on the table above: a case with a written value must also have
      // a stored word.
      EXPECT_EQ(count("SELECT COUNT(*) FROM server_ssh_config WHERE match_confidence = '" + *c.stored + "'"), 1);
    } else {
      EXPECT_EQ(count("SELECT COUNT(*) FROM server_ssh_config WHERE match_confidence IS NULL"), 1);
    }
    run([&](Connection& conn) { return conn.execute("UPDATE server_ssh_config SET match_confidence = ?1", c.stored); });
    const auto config = fetch("s1");
    ASSERT_TRUE(config);
    // There are two levels of absence. NULL gives no value at all, while "certain" gives a value
    // whose known() is empty.
    ASSERT_EQ(config->match_confidence.has_value(), c.stored.has_value());
    if (config->match_confidence) {
      EXPECT_EQ(config->match_confidence->known(), c.read);
    }
    JsonWriter w;
    write_ssh_config(w, *config);
    EXPECT_NE(w.text().find(R"("matchConfidence":)" + c.json + ","), std::string::npos) << w.text();
  }
}

// A recorded host-key state reads back as itself; a word no version writes is kept and answered as it is.
TEST_F(SshSettingsTest, HostKeyWordsReadAsTheirStateAndAnyOtherWordAsStored) {
  struct Case {
    std::optional<HostKeyState> written;
    std::string stored;
    std::optional<HostKeyState> read;
  };
  const std::vector<Case> cases = {
      {HostKeyState::unknown, "unknown", HostKeyState::unknown},
      {HostKeyState::trusted, "trusted", HostKeyState::trusted},
      {HostKeyState::untrusted, "untrusted", HostKeyState::untrusted},
      {HostKeyState::mismatch, "mismatch", HostKeyState::mismatch},
      {std::nullopt, "revoked", std::nullopt},
      {std::nullopt, "Trusted", std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  // One upsert before the loop is enough, since recording a result updates an existing row and
  // does nothing for a server without one. Each case then replaces the state left by the case
  // before.
  run([](Connection& c) { return upsert_ssh_config(c, manual("s1")); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    if (c.written) {
      run([&](Connection& conn) {
        return record_connectivity_result(conn, "s1", ConnectivityState::connected, 1, std::nullopt, c.written);
      });
      EXPECT_EQ(count("SELECT COUNT(*) FROM server_ssh_config WHERE host_key_state = '" + c.stored + "'"), 1);
    } else {
      // The enum cannot express these words, so SQL is the way to get them into the row.
      run([&](Connection& conn) { return conn.execute("UPDATE server_ssh_config SET host_key_state = ?1", c.stored); });
    }
    const auto config = fetch("s1");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->host_key_state.known(), c.read);
    JsonWriter w;
    write_ssh_config(w, *config);
    EXPECT_NE(w.text().find(R"("hostKeyState":")" + c.stored + R"(",)"), std::string::npos) << w.text();
  }
}

// A saved address reads back as itself and picks its Dizoz address; a word no version writes is
// kept and answered as it is, and connects to the public address.
TEST_F(SshSettingsTest, ProfileAddressWordsReadAsTheirAddressAndAnyOtherWordAsStored) {
  struct Case {
    std::optional<ProfileAddress> written;
    std::string stored;
    std::optional<ProfileAddress> read;
    std::string host;  // s2's address through the profile
  };
  const std::vector<Case> cases = {
      {ProfileAddress::public_ip, "public", ProfileAddress::public_ip, "203.0.113.10"},
      {ProfileAddress::private_ip, "private", ProfileAddress::private_ip, "10.0.0.2"},
      {std::nullopt, "Private", std::nullopt, "203.0.113.10"},
      {std::nullopt, "", std::nullopt, "203.0.113.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto saved = run([&](Connection& conn) {
      ConnectionProfileWrite write;
      // Profile names must be unique, so the position in the vector is used, giving p0 to p3. This
      // works because c is a reference into cases; the address of a copy would give a meaningless
      // difference.
      write.name = "p" + std::to_string(&c - cases.data());
      write.address = c.written.value_or(ProfileAddress::public_ip);
      return store_connection_profile(conn, write);
    });
    if (c.written) {
      // The count covers the profiles of earlier cases too. It is 1 because "public" and "private"
      // are each written once before the unknown words follow; another case with either word would
      // need a different check.
      EXPECT_EQ(count("SELECT COUNT(*) FROM connection_profiles WHERE address = '" + c.stored + "'"), 1);
    } else {
      run([&](Connection& conn) {
        // Limited to the new id, as the profiles from earlier rounds are still in the table.
        return conn.execute("UPDATE connection_profiles SET address = ?1 WHERE id = ?2", c.stored, saved.id);
      });
    }
    const auto profile = run([&](Connection& conn) { return fetch_connection_profile(conn, saved.id); });
    EXPECT_EQ(profile.address.known(), c.read);
    JsonWriter w;
    write_connection_profile(w, profile);
    EXPECT_NE(w.text().find(R"("address":")" + c.stored + R"(",)"), std::string::npos) << w.text();
    // Overwrite has to be true: from the second round on, s2 already has settings and would be
    // passed over, leaving applied at 0.
    EXPECT_EQ(apply(saved.id, {"s2"}, true).applied, 1);
    EXPECT_EQ(fetch("s2")->host, c.host);
  }
}

TEST_F(SshSettingsTest, JsonFormHasEveryKeyInOrder) {
  run([](Connection& c) { return upsert_ssh_config(c, manual("s1")); });
  auto config = *fetch("s1");
  // The save stamps the current time, so it is replaced by a fixed one to let the whole text be
  // compared.
  config.updated_at = "2024-01-01T00:00:00.000Z";
  JsonWriter w;
  write_ssh_config(w, config);
  // Comparing the complete text fixes the key names, their order and the rule that absent values
  // are written as null and not left out.
  EXPECT_EQ(
      w.text(),
      R"({"serverId":"s1","mode":"manual","profileAlias":null,"host":"198.51.100.7","port":2022,"username":"ops",)"
      R"("identityFile":"/home/ops/.ssh/id_ed25519","useAgent":false,"jumpHost":"jump.example.com",)"
      R"("matchConfidence":"manual","connectivityState":"configured_untested","lastTestAt":null,)"
      R"("lastTestLatencyMs":null,"lastTestError":null,"hostKeyState":"unknown","hostKeyFingerprint":null,)"
      R"("updatedAt":"2024-01-01T00:00:00.000Z","connectionProfileId":null,"connectionProfileName":null})");
}

}  // namespace
}  // namespace corvane
