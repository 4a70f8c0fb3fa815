// Saving and clearing a server's SSH settings on a real database file.

#include "ssh/ssh_config_save.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "persistence/repositories/ssh_config.h"
#include "support/db_seed.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace testing;

// Gives each test a fresh database and a temporary home of its own. The database starts with one
// server without SSH settings and two connection profiles, and the home with one key file. Tests
// go in through save() and look at the outcome through row(), which reads the table directly and
// so does not depend on what save() returned.
class SshConfigSave : public ::testing::Test {
 protected:
  SshConfigSave() : db_(open_test_database(dir_.path())) {
    // The home needs a file at the key path, because a save that names a missing key is refused.
    // The content is no real key, and saves that name it still succeed.
    std::filesystem::create_directories(home_.path() / ".ssh");
    write_file(home_.path() / ".ssh/id_test", "not really a key\n");
    step([](Connection& c) {
      seed_account(c, "acct-1", "Acme");
      seed_server(c, "srv-1", "acct-1", "web-1", 1);
      // `prof-pub` asks for the server's public address and carries its own port 2200. `prof-priv`
      // asks for a private address, which the seeded server lacks; the refusal test relies on
      // that.
      must(
          c.execute("INSERT INTO connection_profiles (id, name, username, port, address, created_at, updated_at) "
                    "VALUES ('prof-pub', 'Deploy', 'deploy', 2200, 'public', 'x', 'x'), "
                    "('prof-priv', 'Inside', 'ops', NULL, 'private', 'x', 'x')"));
    });
  }

  // Lets a test pass a callable that returns nothing: the wrapper reports success for it. A
  // failing statement inside `work` therefore has to be checked there, as the seed code does with
  // must().
  template <typename F>
  void step(F&& work) {
    must(db_->step([&](Connection& c) -> Result<void> {
      work(c);
      return {};
    }));
  }

  // The stored row's columns as text, NULL as "NULL".
  std::map<std::string, std::string> row(const std::string& server_id) {
    // The position in this list is also the column index used when the row is read, so the SELECT
    // and the result map stay in step when a name is added.
    static const std::vector<std::string> names = {"mode",
                                                   "profile_alias",
                                                   "host",
                                                   "port",
                                                   "username",
                                                   "identity_file",
                                                   "use_agent",
                                                   "jump_host",
                                                   "match_confidence",
                                                   "connection_profile_id",
                                                   "connectivity_state",
                                                   "host_key_state",
                                                   "created_at"};
    std::string columns;
    // The cast lets integer columns go through the same text accessor: port 2222 is read as "2222"
    // and a false flag as "0".
    for (const auto& name : names) columns += (columns.empty() ? "CAST(" : ", CAST(") + name + " AS TEXT)";
    return must(db_->step([&](Connection& c) -> Result<std::map<std::string, std::string>> {
      auto found = CVN_TRY(c.query_optional(
          "SELECT " + columns + " FROM server_ssh_config WHERE server_id = ?1",
          [](Row& r) {
            std::map<std::string, std::string> values;
            // SQL NULL becomes the word NULL, so tests can tell it from a stored empty string.
            for (std::size_t i = 0; i < names.size(); ++i)
              values[names[i]] = r.opt_text(static_cast<int>(i)).value_or("NULL");
            return values;
          },
          server_id));
      // A server without a row gives an empty map, which is how the tests see that nothing was
      // stored.
      return found.value_or(std::map<std::string, std::string>{});
    }));
  }

  // Passing the temporary home makes `~/.ssh/id_test` resolve to the fixture's key and not to a
  // file of the user running the tests.
  Result<SshConfig> save(SaveSshConfigRequest request) { return save_server_ssh_config(*db_, request, home_.path()); }

  // Sets only the server and the mode. Everything else keeps the struct's defaults, so a test
  // shows just the fields it is about.
  static SaveSshConfigRequest request(std::string mode) {
    SaveSshConfigRequest r;
    r.server_id = "srv-1";
    r.mode = std::move(mode);
    return r;
  }

  // Members are built in this order and destroyed in reverse. db_ is opened under dir_, so it must
  // stay below it and be released before the folder is removed.
  TempDir dir_;
  TempDir home_;
  std::shared_ptr<Database> db_;
};

TEST_F(SshConfigSave, EachModeStoresOnlyItsOwnFields) {
  // Fills the fields of the three modes at once, so whatever does not belong to the chosen mode
  // has to be dropped by the save. The stray spaces, the capitals and the final dot test the
  // clean-up along the way.
  auto everything = [](std::string mode) {
    SaveSshConfigRequest r = request(std::move(mode));
    r.connection_profile_id = "prof-pub";
    r.profile_alias = " prod-web ";
    r.host = "Web.Example.";
    r.port = 2222;
    r.username = " deploy ";
    r.identity_file = "~/.ssh/id_test";
    r.use_agent = false;
    r.jump_host = "bastion";
    r.match_confidence = " low ";
    return r;
  };
  struct Case {
    std::string mode;
    std::map<std::string, std::string> stored;
  };
  const std::string key = (home_.path() / ".ssh/id_test").string();
  // The cases save to the same server one after the other, so each has to clear what the one
  // before it stored: after `manual`, the `profile` save must leave host, port and key NULL.
  // `Web.Example.` becomes `web.example` and the `~/` path becomes absolute. Profile mode also
  // ignores the given agent flag and confidence, and stores 1 and `manual` instead.
  const Case cases[] = {
      {"alias",
       {{"mode", "alias"},
        {"profile_alias", "prod-web"},
        {"host", "NULL"},
        {"port", "NULL"},
        {"username", "NULL"},
        {"identity_file", "NULL"},
        {"use_agent", "0"},
        {"jump_host", "NULL"},
        {"match_confidence", "low"},
        {"connection_profile_id", "NULL"}}},
      {"manual",
       {{"mode", "manual"},
        {"profile_alias", "NULL"},
        {"host", "web.example"},
        {"port", "2222"},
        {"username", "deploy"},
        {"identity_file", key},
        {"use_agent", "0"},
        {"jump_host", "bastion"},
        {"match_confidence", "low"},
        {"connection_profile_id", "NULL"}}},
      {"profile",
       {{"mode", "profile"},
        {"profile_alias", "NULL"},
        {"host", "NULL"},
        {"port", "NULL"},
        {"username", "NULL"},
        {"identity_file", "NULL"},
        {"use_agent", "1"},
        {"jump_host", "NULL"},
        {"match_confidence", "manual"},
        {"connection_profile_id", "prof-pub"}}},
  };
  for (const auto& c : cases) {
    const auto saved = save(everything(c.mode));
    ASSERT_TRUE(saved) << c.mode << ": " << saved.error().message;
    auto stored = row("srv-1");
    for (const auto& [column, value] : c.stored) EXPECT_EQ(stored[column], value) << c.mode << " " << column;
  }
  // The answer of a profile save is resolved through the profile.
  const auto saved = save(everything("profile"));
  ASSERT_TRUE(saved);
  // The request's own host, port 2222 and padded user name play no part in this answer. The port
  // and user come from `prof-pub`, and the host is the address looked up for the server.
  EXPECT_EQ(saved->host, "203.0.113.10");
  EXPECT_EQ(saved->port, 2200);
  EXPECT_EQ(saved->username, "deploy");
  EXPECT_EQ(saved->connection_profile_name, "Deploy");
}

TEST_F(SshConfigSave, OptionalValuesAndTheirNormalForms) {
  // Each case changes one thing in a valid manual request and names the single column to check.
  struct Case {
    const char* what;
    std::function<void(SaveSshConfigRequest&)> change;
    const char* column;
    std::string stored;
  };
  // Optional values that are blank or not recognised are stored as NULL and do not make the save
  // fail. Confidence words are case-sensitive, so `Low` is dropped, and a no-break space counts as
  // blank. Brackets around an address are removed, but `FE80::1` keeps its capitals, unlike a host
  // name, which is stored in lower case.
  const Case cases[] = {
      {"unknown confidence", [](auto& r) { r.match_confidence = "certain"; }, "match_confidence", "NULL"},
      {"capital confidence", [](auto& r) { r.match_confidence = "Low"; }, "match_confidence", "NULL"},
      {"blank confidence", [](auto& r) { r.match_confidence = "  "; }, "match_confidence", "NULL"},
      {"empty user", [](auto& r) { r.username = ""; }, "username", "NULL"},
      {"blank user", [](auto& r) { r.username = " "; }, "username", "NULL"},
      {"no port", [](auto& r) { r.port = std::nullopt; }, "port", "NULL"},
      {"bracketed address", [](auto& r) { r.host = "[10.0.0.1]"; }, "host", "10.0.0.1"},
      {"IPv6 case kept", [](auto& r) { r.host = "[FE80::1]"; }, "host", "FE80::1"},
      {"blank key", [](auto& r) { r.identity_file = " "; }, "identity_file", "NULL"},
      {"blank jump host", [](auto& r) { r.jump_host = "\u00a0"; }, "jump_host", "NULL"},
      {"agent default", [](auto&) {}, "use_agent", "1"},
  };
  for (const auto& c : cases) {
    SaveSshConfigRequest r = request("manual");
    // Manual mode is refused without a host. It is set before the change runs, so a case can still
    // replace it.
    r.host = "web.example";
    c.change(r);
    const auto saved = save(r);
    ASSERT_TRUE(saved) << c.what << ": " << saved.error().message;
    EXPECT_EQ(row("srv-1")[c.column], c.stored) << c.what;
  }
}

TEST_F(SshConfigSave, RefusalsComeBeforeTheDatabaseAndChangeNothing) {
  const std::string alias_message =
      "'bad alias' is not a usable SSH Host alias. Aliases may contain letters, digits, '.', '_', '-', '+', '@' "
      "and ':' and must not start with '-' or contain wildcards.";
  // The refusal quotes the expanded path, so the expected text is built from the temporary home
  // and not from `~/.ssh/missing`.
  const std::string missing_key = (home_.path() / ".ssh/missing").string();
  struct Case {
    const char* what;
    std::function<void(SaveSshConfigRequest&)> change;
    AppError error;
  };
  // The case with a bad alias and an unknown server has two faults and expects the alias message,
  // which shows that the fields are checked before the server is looked up. The padded ` prof-priv
  // ` is refused for its missing address and not as unknown, so the id is trimmed before the
  // lookup.
  const Case cases[] = {
      {"mode in capitals", [](auto& r) { r.mode = "Alias"; },
       AppError::validation("Mode must be 'alias', 'manual' or 'profile'.")},
      {"mode with spaces", [](auto& r) { r.mode = " manual"; },
       AppError::validation("Mode must be 'alias', 'manual' or 'profile'.")},
      {"no alias",
       [](auto& r) {
         r.mode = "alias";
         r.profile_alias = " ";
       },
       AppError::validation("Choose an SSH Host alias.")},
      {"bad alias",
       [](auto& r) {
         r.mode = "alias";
         r.profile_alias = "bad alias";
       },
       AppError::validation(alias_message)},
      {"bad alias, unknown server",
       [](auto& r) {
         r.mode = "alias";
         r.profile_alias = "bad alias";
         r.server_id = "nope";
       },
       AppError::validation(alias_message)},
      {"no host", [](auto& r) { r.host = std::nullopt; }, AppError::validation("Enter a hostname or IP address.")},
      {"bad host", [](auto& r) { r.host = "web..example"; },
       AppError::validation("Enter a valid hostname or IP address.")},
      {"port 0", [](auto& r) { r.port = 0; }, AppError::validation("Port must be between 1 and 65535.")},
      {"port 65536", [](auto& r) { r.port = 65536; }, AppError::validation("Port must be between 1 and 65535.")},
      {"bad user", [](auto& r) { r.username = "-oops"; },
       AppError::validation("Username may contain letters, digits, '_', '-' and '.' only.")},
      {"missing key", [](auto& r) { r.identity_file = "~/.ssh/missing"; },
       AppError::validation("Identity file not found: " + missing_key +
                            ". The key must already exist on this computer.")},
      {"bad jump host", [](auto& r) { r.jump_host = "a, b"; },
       AppError::validation("Jump host must be [user@]host[:port] or a trusted SSH alias.")},
      {"no profile",
       [](auto& r) {
         r.mode = "profile";
         r.connection_profile_id = "";
       },
       AppError::validation("Choose a connection profile.")},
      {"unknown server", [](auto& r) { r.server_id = "nope"; }, AppError::not_found("Server not found.")},
      {"unknown profile",
       [](auto& r) {
         r.mode = "profile";
         r.connection_profile_id = "nope";
       },
       AppError::not_found("Connection profile not found.")},
      {"no private address",
       [](auto& r) {
         r.mode = "profile";
         r.connection_profile_id = " prof-priv ";
       },
       AppError::validation(
           "This server has no private IP address in Dizoz, so the \"Inside\" profile can't be used for it.")},
  };
  for (const auto& c : cases) {
    SaveSshConfigRequest r = request("manual");
    r.host = "web.example";
    c.change(r);
    const auto saved = save(r);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error(), c.error) << c.what;
    // No row exists when the test starts, so anything a refused save wrote would show up here.
    EXPECT_TRUE(row("srv-1").empty()) << c.what;
  }
}

TEST_F(SshConfigSave, EverySaveStartsTheConnectionStateOverAndKeepsTheCreationTime) {
  SaveSshConfigRequest r = request("manual");
  r.host = "web.example";
  const auto first = save(r);
  ASSERT_TRUE(first);
  const std::string created = row("srv-1")["created_at"];
  step([](Connection& c) {
    // Gives the state fields values that differ from those of a fresh save, so that the second
    // save has something to reset. The fingerprint is set by plain SQL right after for the same
    // reason.
    must(record_connectivity_result(c, "srv-1", ConnectivityState::connected, 42, std::nullopt, HostKeyState::trusted));
    must(c.execute("UPDATE server_ssh_config SET host_key_fingerprint = 'SHA256:x' WHERE server_id = 'srv-1'"));
  });
  const auto again = save(r);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->connectivity_state, ConnectivityState::configured_untested);
  EXPECT_EQ(again->host_key_state, HostKeyState::unknown);
  EXPECT_EQ(again->host_key_fingerprint, std::nullopt);
  EXPECT_EQ(again->last_test_at, std::nullopt);
  EXPECT_EQ(again->last_test_latency_ms, std::nullopt);
  EXPECT_EQ(row("srv-1")["created_at"], created);
  // The update time is the one field allowed to differ between the two saves. Copying it over lets
  // the remaining fields be compared in a single check.
  SshConfig same = *again;
  same.updated_at = first->updated_at;
  EXPECT_EQ(same, *first);
}

TEST_F(SshConfigSave, ClearIsOneDeleteAndNeverFails) {
  SaveSshConfigRequest r = request("manual");
  r.host = "web.example";
  ASSERT_TRUE(save(r));
  ASSERT_TRUE(clear_server_ssh_config(*db_, "srv-1"));
  EXPECT_TRUE(row("srv-1").empty());
  // Clearing twice, or clearing an id that no server has, also succeeds, so a caller need not
  // check first.
  EXPECT_TRUE(clear_server_ssh_config(*db_, "srv-1"));
  EXPECT_TRUE(clear_server_ssh_config(*db_, "no-such-server"));
}

TEST(SaveSshConfigRequestReader, ReadsTheRequestShape) {
  // The reader checks types, not ranges: -7 passes here, and the save step is what refuses ports
  // such as 0 and 65536. A null user name reads as unset, and the unknown key `extra` is ignored.
  const auto full = read_save_ssh_config_request(Json::parse(
      R"({"serverId":"s","mode":"manual","host":"h","port":-7,"useAgent":false,"username":null,"extra":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->port, -7);
  EXPECT_FALSE(full->use_agent);
  EXPECT_EQ(full->username, std::nullopt);
  const auto minimal = read_save_ssh_config_request(Json::parse(R"({"serverId":"s","mode":"alias"})"));
  ASSERT_TRUE(minimal);
  // A request without `useAgent` means true, so only an explicit false turns the agent off.
  EXPECT_TRUE(minimal->use_agent);

  // `serverId` and `mode` are required, and the mode must be text. A port has to be a JSON
  // integer, so 22.0 and "22" are both refused. `useAgent` may be left out but not be null, unlike
  // the user name, and an array is refused even when it holds the right values.
  for (const char* refused :
       {R"({"mode":"alias"})", R"({"serverId":"s"})", R"({"serverId":"s","mode":1})",
        R"({"serverId":"s","mode":"manual","port":22.0})", R"({"serverId":"s","mode":"manual","port":"22"})",
        R"({"serverId":"s","mode":"manual","useAgent":null})", R"({"serverId":"s","mode":"manual","host":5})",
        R"(["s","manual"])"}) {
    EXPECT_FALSE(read_save_ssh_config_request(Json::parse(refused))) << refused;
  }
}

}  // namespace
}  // namespace corvane
