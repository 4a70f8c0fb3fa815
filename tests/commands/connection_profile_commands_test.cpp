// Connection profiles through the headless driver on a real database file: the checks of a save,
// the effects on the servers that use a profile, and the "servers" event that precedes each answer.

#include <gtest/gtest.h>

#include <filesystem>

#include "persistence/db.h"
#include "persistence/repositories/connection_profiles.h"
#include "support/db_seed.h"
#include "support/ipc_process.h"
#include "support/program_home.h"

namespace corvane {
namespace {

using namespace testing;

// Owns a program home whose database file is used in turn by the test and by the process it
// starts. A test seeds through its own handle, calls start, lets the process finish, and then
// reads the file again through a handle opened on demand. Two accounts are there from the
// beginning.
class ProfileFleet {
 public:
  ProfileFleet() {
    std::filesystem::create_directories(home_.data_dir());
    db_ = must(Database::open(home_.database_file()));
    seed([](Connection& c) {
      seed_account(c, "acct-a", "Acme");
      seed_account(c, "acct-b", "Globex");
    });
  }

  // The body returns nothing, so it is wrapped in a function that gives step the Result it asks
  // for. Statements inside the body have to check their own results with must.
  template <typename F>
  void seed(F&& body) {
    must(reopen().step([&](Connection& c) -> Result<void> {
      body(c);
      return {};
    }));
  }
  // The name is "srv-" plus the id, which is how a server shows up in a list of skipped ones. The
  // private address is not an argument of seed_server, so it is set by an update in the same step.
  void server(const std::string& id, const std::string& account, const std::string& state = "active",
              std::optional<std::string> ip = "203.0.113.10", std::optional<std::string> private_ip = std::nullopt) {
    seed([&](Connection& c) {
      // The counter grows with each call, so no two servers of one fleet are seeded with the same
      // number.
      seed_server(c, id, account, "srv-" + id, ++servers_, state, ip);
      if (private_ip) must(c.execute("UPDATE servers SET private_ip_address = ?1 WHERE id = ?2", *private_ip, id));
    });
  }

  // Lets go of the test's handle before the process starts on the same file, which it finds
  // through HOME. Later calls of seed, count or text open a new handle, so the tests let the
  // process finish first.
  IpcProcess start() {
    db_.reset();
    return IpcProcess({{"HOME", home_.path().string()}, {"NO_COLOR", "1"}});
  }

  // Opens the file just when no handle is held, so calls in a row share one handle until start
  // drops it.
  Database& reopen() {
    if (!db_) db_ = must(Database::open(home_.database_file()));
    return *db_;
  }
  // Gives -1 when the query has no row, which no count can equal.
  std::int64_t count(const std::string& sql) {
    return must(
               reopen().step([&](Connection& c) { return c.query_optional(sql, [](Row& row) { return row.i64(0); }); }))
        .value_or(-1);
  }
  // The row may be absent and its column may be null, giving an optional inside an optional. Both
  // cases come back as none, so a caller cannot tell them apart.
  std::optional<std::string> text(const std::string& sql, const std::string& param) {
    return must(reopen().step([&](Connection& c) {
             return c.query_optional(sql, [](Row& row) { return row.opt_text(0); }, param);
           }))
        .value_or(std::nullopt);
  }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  ProgramHome home_;
  std::shared_ptr<Database> db_;
  std::int64_t servers_ = 0;
};

// The reply, after checking that exactly `events` "servers" events came before it and none later.
Json call_counting_events(IpcProcess& ipc, int id, const std::string& cmd, const Json& args,
                          std::size_t expected_events) {
  // The process keeps its events for as long as it runs, so the number held before the call is
  // needed to tell which ones belong to it.
  const std::size_t before = ipc.events().size();
  const auto reply = ipc.call(id, cmd, args);
  // Throws instead of recording a failure, because the reply is dereferenced below and there would
  // be nothing to return.
  if (!reply) throw std::runtime_error("no reply to " + cmd + ": " + ipc.stderr_text());
  EXPECT_EQ(ipc.events().size() - before, expected_events) << cmd << " " << args.dump();
  // Starts at the first new event, so the kinds of earlier ones are not checked again.
  for (std::size_t i = before; i < ipc.events().size(); ++i) {
    EXPECT_EQ(ipc.events()[i]["event"], "data-changed");
    EXPECT_EQ(ipc.events()[i]["payload"], "servers");
  }
  return *reply;
}

// The smallest request the save accepts: username, port, identity file and jump host are left out.
Json profile_request(const std::string& name, const std::string& address = "public") {
  return Json{{"name", name}, {"address", address}};
}

TEST(ConnectionProfileCommands, JsonFormsKeepTheirKeyOrder) {
  // The identity file alone is none, which shows that it is written as null and not dropped. The
  // usage count is last in the struct but comes before the dates in the JSON.
  ConnectionProfile profile{"p1",
                            "web",
                            "dizoz",
                            2222,
                            std::nullopt,
                            "bastion",
                            ProfileAddress::private_ip,
                            "2024-01-01T00:00:00.000Z",
                            "2024-01-02T00:00:00.000Z",
                            3};
  JsonWriter w;
  write_connection_profile(w, profile);
  EXPECT_EQ(w.take(),
            R"({"id":"p1","name":"web","username":"dizoz","port":2222,"identityFile":null,"jumpHost":"bastion",)"
            R"("address":"private","usageCount":3,"createdAt":"2024-01-01T00:00:00.000Z",)"
            R"("updatedAt":"2024-01-02T00:00:00.000Z"})");
  // The struct starts with the skipped names and the JSON ends with them: {"a", "b"}, 2, 1 is
  // written as applied 2, already configured 1, then the names.
  JsonWriter r;
  write_apply_profile_result(r, ApplyProfileResult{{"a", "b"}, 2, 1});
  EXPECT_EQ(r.take(), R"({"applied":2,"skippedAlreadyConfigured":1,"skippedNoAddress":["a","b"]})");
}

TEST(ConnectionProfileCommands, SaveChecksInOrderAndStoresWhatTheChecksReturn) {
  ProfileFleet fleet;
  auto ipc = fleet.start();
  // Sixty characters take 180 bytes here, so a limit that counted bytes would refuse a name that
  // has to be accepted.
  std::string cjk60;
  for (int i = 0; i < 60; ++i) cjk60 += "\xe6\x97\xa5";  // U+65E5, three bytes

  // The blanks around the name must be dropped on saving, because the request named "web" below is
  // expected to clash with this profile.
  const Json first =
      call_counting_events(ipc, 1, "save_connection_profile", {{"request", profile_request(" Web ")}}, 1);
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string web_id = first["value"]["id"];

  struct Case {
    std::string label;
    Json request;
    std::string kind;     // empty: saved
    std::string message;  // error message, or the stored name
  };
  // Where a request has several faults, the expected message tells which check runs first: an
  // empty name wins over a bad username and a bad address, and a bad username wins over port 0.
  // The id is looked up for an otherwise valid request, and an unknown one is an error rather than
  // a new profile. The clash on "web" relies on the profile saved above.
  const std::vector<Case> cases = {
      {"60 multi-byte characters", profile_request(cjk60), "", cjk60},
      {"61 characters", profile_request(cjk60 + "x"), "validation", "Profile name must be 1-60 characters."},
      {"empty name", profile_request(""), "validation", "Profile name must be 1-60 characters."},
      {"blank name", profile_request(" \t "), "validation", "Profile name must be 1-60 characters."},
      {"name taken in another case", profile_request("web"), "conflict",
       "A connection profile named \"web\" already exists."},
      {"name before username", Json{{"name", ""}, {"username", "-x"}, {"address", "nowhere"}}, "validation",
       "Profile name must be 1-60 characters."},
      {"bad username", Json{{"name", "u"}, {"username", "-root"}, {"address", "public"}}, "validation",
       "Username may contain letters, digits, '_', '-' and '.' only."},
      {"username before port", Json{{"name", "u"}, {"username", "a b"}, {"port", 0}, {"address", "public"}},
       "validation", "Username may contain letters, digits, '_', '-' and '.' only."},
      {"port 0", Json{{"name", "p"}, {"port", 0}, {"address", "public"}}, "validation",
       "Port must be between 1 and 65535."},
      {"negative port", Json{{"name", "p"}, {"port", -22}, {"address", "public"}}, "validation",
       "Port must be between 1 and 65535."},
      {"port 65536", Json{{"name", "p"}, {"port", 65536}, {"address", "public"}}, "validation",
       "Port must be between 1 and 65535."},
      {"relative identity file", Json{{"name", "i"}, {"identityFile", "id_rsa"}, {"address", "public"}}, "validation",
       "Identity file must be an absolute path or start with ~/."},
      {"bad jump host", Json{{"name", "j"}, {"jumpHost", "-oProxyCommand=x"}, {"address", "public"}}, "validation",
       "Jump host must be [user@]host[:port] or a trusted SSH alias."},
      {"address with a capital", profile_request("a", "Public"), "validation", "Address must be public or private."},
      {"address with blanks", profile_request("a", " private"), "validation", "Address must be public or private."},
      {"unknown id", Json{{"id", "no-such-profile"}, {"name", "gone"}, {"address", "public"}}, "not_found",
       "Connection profile not found."},
  };
  // The sixteen cases use call ids 11 to 26, which stay clear of the fixed ids from 50 on.
  int id = 10;
  for (const Case& c : cases) {
    // An accepted save sends one event and a refused one sends none, since it has changed nothing.
    const Json reply =
        call_counting_events(ipc, ++id, "save_connection_profile", {{"request", c.request}}, c.kind.empty() ? 1 : 0);
    if (c.kind.empty()) {
      EXPECT_EQ(reply["ok"], true) << c.label << reply.dump();
      EXPECT_EQ(reply["value"]["name"], c.message) << c.label;
    } else {
      EXPECT_EQ(reply["ok"], false) << c.label;
      EXPECT_EQ(reply["error"]["kind"], c.kind) << c.label << reply.dump();
      EXPECT_EQ(reply["error"]["message"], c.message) << c.label;
    }
  }

  // Blank optional values are none and go unchecked; a blank id creates a new profile.
  const Json blanks = call_counting_events(ipc, 50, "save_connection_profile",
                                           {{"request",
                                             {{"id", "  "},
                                              {"name", "blanks"},
                                              {"username", "  "},
                                              {"jumpHost", " "},
                                              {"identityFile", ""},
                                              {"port", nullptr},
                                              {"address", "private"}}}},
                                           1);
  ASSERT_EQ(blanks["ok"], true) << blanks.dump();
  EXPECT_NE(blanks["value"]["id"], web_id);
  EXPECT_EQ(blanks["value"]["username"], nullptr);
  EXPECT_EQ(blanks["value"]["jumpHost"], nullptr);
  EXPECT_EQ(blanks["value"]["identityFile"], nullptr);
  EXPECT_EQ(blanks["value"]["address"], "private");

  // Renaming a profile to its own name in another case is no conflict.
  const Json renamed = call_counting_events(
      ipc, 51, "save_connection_profile",
      {{"request", {{"id", web_id}, {"name", "WEB"}, {"username", " dizoz "}, {"port", 2222}, {"address", "public"}}}},
      1);
  ASSERT_EQ(renamed["ok"], true) << renamed.dump();
  const Json& profile = renamed["value"];
  // The update is made in place: the id and creation time are those of the first save, while the
  // name takes the new letter case and the username loses its blanks.
  EXPECT_EQ(profile["id"], web_id);
  EXPECT_EQ(profile["name"], "WEB");
  EXPECT_EQ(profile["username"], "dizoz");
  EXPECT_EQ(profile["port"], 2222);
  EXPECT_EQ(profile["usageCount"], 0);
  EXPECT_EQ(profile["createdAt"], first["value"]["createdAt"]);

  // A request of the wrong shape fails before any check, with the shell's argument error.
  const Json shapeless = call_counting_events(ipc, 52, "save_connection_profile",
                                              {{"request", {{"name", "x"}, {"address", "public"}, {"port", "22"}}}}, 0);
  EXPECT_EQ(shapeless["ok"], false);
  // The error is a plain string here. A request that fails a check gets an object with a kind and
  // a message instead.
  EXPECT_TRUE(shapeless["error"].is_string()) << shapeless.dump();

  const Json listed = call_counting_events(ipc, 53, "list_connection_profiles", Json::object(), 0);
  ASSERT_EQ(listed["ok"], true);
  std::vector<std::string> names;
  for (const auto& p : listed["value"]) names.push_back(p["name"]);
  // Sorted without regard to letter case: by bytes "WEB" would come before "blanks", because
  // capitals have lower codes. Just three names also shows that the refused saves left no profile
  // behind.
  EXPECT_EQ(names, (std::vector<std::string>{"blanks", "WEB", cjk60}));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(ConnectionProfileCommands, UpdateResetsTheTestStateOfItsServersAndKeepsTheirTrust) {
  ProfileFleet fleet;
  // The profile is applied to the first three servers, and s4 stays without settings, so the
  // counts of 3 below also show that it was left out.
  for (const char* id : {"s1", "s2", "s3", "s4"}) fleet.server(id, "acct-a");
  auto ipc = fleet.start();
  const Json saved = *ipc.call(1, "save_connection_profile", {{"request", profile_request("shared")}});
  const std::string profile_id = saved["value"]["id"];
  const Json applied =
      *ipc.call(2, "apply_connection_profile",
                {{"request", {{"profileId", profile_id}, {"serverIds", {"s1", "s2", "s3"}}, {"overwrite", false}}}});
  ASSERT_EQ(applied["value"]["applied"], 3) << applied.dump();
  // The process has to end here, since the next step writes to the same file through the test's
  // own handle.
  ASSERT_EQ(ipc.finish(), 0);

  // With no WHERE clause this fills the settings of all three servers with results of an old
  // connection test, so that each value the save should clear is there to be cleared.
  fleet.seed([](Connection& c) {
    must(c.execute(
        "UPDATE server_ssh_config SET connectivity_state = 'connected', last_test_at = '2024-02-02T00:00:00.000Z', "
        "last_test_latency_ms = 42, last_test_error = 'old', host_key_state = 'trusted', "
        "host_key_fingerprint = 'SHA256:abc', updated_at = '2024-02-02T00:00:00.000Z'"));
  });
  auto again = fleet.start();
  // The name and address are the ones already stored, so the test state is reset by the save
  // itself and not by a difference in its values.
  const Json updated =
      call_counting_events(again, 3, "save_connection_profile",
                           {{"request", {{"id", profile_id}, {"name", "shared"}, {"address", "public"}}}}, 1);
  ASSERT_EQ(updated["ok"], true) << updated.dump();
  EXPECT_EQ(updated["value"]["usageCount"], 3);
  ASSERT_EQ(again.finish(), 0);

  // One query holds all the conditions, so a server counts just when its four test fields are
  // reset and its host key is kept. Three means that none of the servers fell short in any of
  // them.
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM server_ssh_config WHERE connectivity_state = 'configured_untested' "
                        "AND last_test_at IS NULL AND last_test_latency_ms IS NULL AND last_test_error IS NULL "
                        "AND host_key_state = 'trusted' AND host_key_fingerprint = 'SHA256:abc'"),
            3);
  // The settings carry the same time as the profile in the reply, so one save stamps both alike.
  EXPECT_EQ(fleet.text("SELECT updated_at FROM server_ssh_config WHERE server_id = ?1", "s1"),
            updated["value"]["updatedAt"].get<std::string>());
}

TEST(ConnectionProfileCommands, DeleteCountsItsServersAndTakesTheirSettingsAlong) {
  ProfileFleet fleet;
  for (const char* id : {"s1", "s2", "s3"}) fleet.server(id, "acct-a");
  // The third server has settings of its own that do not come from the profile, and these must
  // survive its deletion.
  fleet.seed([](Connection& c) { seed_ssh_config(c, "s3"); });
  auto ipc = fleet.start();
  const std::string profile_id =
      (*ipc.call(1, "save_connection_profile", {{"request", profile_request("p")}}))["value"]["id"];
  ASSERT_EQ((*ipc.call(2, "apply_connection_profile",
                       {{"request", {{"profileId", profile_id}, {"serverIds", {"s1", "s2"}}}}}))["value"]["applied"],
            2);

  const Json deleted = call_counting_events(ipc, 3, "delete_connection_profile", {{"id", profile_id}}, 1);
  EXPECT_EQ(deleted["value"], 2) << deleted.dump();
  // Deleting the same id again is not an error: it answers 0 servers, and the event is sent all
  // the same.
  const Json unknown = call_counting_events(ipc, 4, "delete_connection_profile", {{"id", profile_id}}, 1);
  EXPECT_EQ(unknown["value"], 0) << unknown.dump();
  ASSERT_EQ(ipc.finish(), 0);

  // The one row left is that of s3. The settings of s1 and s2 went with the profile, while all
  // three servers remain.
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM server_ssh_config"), 1);
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM servers"), 3);
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM connection_profiles"), 0);
}

TEST(ConnectionProfileCommands, ApplyChoosesServersAndReportsWhatItSkipped) {
  ProfileFleet fleet;
  // The servers of acct-a differ from a-active in one respect each: state, lack of a private
  // address, or settings already present, which are added below. The one in acct-b shows whether
  // an apply reaches beyond its account.
  fleet.server("a-active", "acct-a", "active", "203.0.113.1", "10.0.0.1");
  fleet.server("a-missing", "acct-a", "missing", "203.0.113.2", "10.0.0.2");
  fleet.server("a-archived", "acct-a", "archived", "203.0.113.3", "10.0.0.3");
  fleet.server("a-public-only", "acct-a", "active", "203.0.113.4", std::nullopt);
  fleet.server("a-configured", "acct-a", "active", "203.0.113.5", "10.0.0.5");
  fleet.server("b-active", "acct-b", "active", "198.51.100.1", "10.1.0.1");
  fleet.seed([](Connection& c) {
    // This server has settings and also lacks a private address, which shows which reason for
    // skipping it is reported.
    seed_ssh_config(c, "a-public-only");
    seed_ssh_config(c, "a-configured");
  });
  auto ipc = fleet.start();
  const std::string private_id =
      (*ipc.call(1, "save_connection_profile", {{"request", profile_request("vpn", "private")}}))["value"]["id"];
  const std::string public_id =
      (*ipc.call(2, "save_connection_profile", {{"request", profile_request("pub", "public")}}))["value"]["id"];

  // No overwrite is given, which acts as false. Of the five servers the archived one is left out,
  // and the other four split into 2 applied, 1 already configured and 1 without an address.
  const Json by_account = call_counting_events(ipc, 3, "apply_connection_profile",
                                               {{"request", {{"accountId", "acct-a"}, {"profileId", private_id}}}}, 1);
  ASSERT_EQ(by_account["ok"], true) << by_account.dump();
  EXPECT_EQ(by_account["value"]["applied"], 2);  // active and missing; archived is not chosen
  EXPECT_EQ(by_account["value"]["skippedAlreadyConfigured"], 1);
  // Skipped servers are listed by name, not by id. This one also has settings but is not counted
  // under them, so a lacking address is the reason that gets reported.
  EXPECT_EQ(by_account["value"]["skippedNoAddress"], Json::array({"srv-a-public-only"}));

  // Named servers are taken as given, archived ones too; unknown ids count nowhere.
  const Json named = call_counting_events(
      ipc, 4, "apply_connection_profile",
      {{"request", {{"accountId", "acct-b"}, {"profileId", public_id}, {"serverIds", {"a-archived", "nobody"}}}}}, 1);
  // The named server belongs to acct-a although the request says acct-b, so the list of ids
  // decides and the account is ignored.
  EXPECT_EQ(named["value"]["applied"], 1) << named.dump();
  EXPECT_EQ(named["value"]["skippedAlreadyConfigured"], 0);

  // Every server of the account has settings now: nothing applied, the event still sent.
  const Json none =
      call_counting_events(ipc, 5, "apply_connection_profile",
                           {{"request", {{"accountId", "acct-a"}, {"profileId", public_id}, {"overwrite", false}}}}, 1);
  EXPECT_EQ(none["value"]["applied"], 0) << none.dump();
  // These are a-active and a-missing from the first apply, plus the two seeded with settings. The
  // profile now uses the public address, so a-public-only is no longer skipped for its address.
  // The archived server has settings too, but an apply by account does not choose it, so the count
  // is 4 and not 5.
  EXPECT_EQ(none["value"]["skippedAlreadyConfigured"], 4);

  // An unknown profile is refused before any server is changed, so no event is sent and b-active
  // stays as it was.
  const Json unknown = call_counting_events(ipc, 6, "apply_connection_profile",
                                            {{"request", {{"profileId", "nope"}, {"serverIds", {"b-active"}}}}}, 0);
  EXPECT_EQ(unknown["error"]["kind"], "not_found");
  EXPECT_EQ(unknown["error"]["message"], "Connection profile not found.");

  // With overwrite set, the seeded settings of a-configured are replaced, so it counts as applied
  // although it was skipped before.
  const Json overwrite = call_counting_events(
      ipc, 7, "apply_connection_profile",
      {{"request", {{"profileId", public_id}, {"serverIds", {"a-configured"}}, {"overwrite", true}}}}, 1);
  EXPECT_EQ(overwrite["value"]["applied"], 1) << overwrite.dump();
  ASSERT_EQ(ipc.finish(), 0);

  // None is expected because b-active was named just in the refused request, and the apply that
  // gave its account went by server ids instead.
  EXPECT_EQ(fleet.text("SELECT connection_profile_id FROM server_ssh_config WHERE server_id = ?1", "b-active"),
            std::nullopt);
  // Still the private profile: the later apply of the public one skipped this server because it
  // already had settings.
  EXPECT_EQ(fleet.text("SELECT connection_profile_id FROM server_ssh_config WHERE server_id = ?1", "a-missing"),
            private_id);
  EXPECT_EQ(fleet.text("SELECT connection_profile_id FROM server_ssh_config WHERE server_id = ?1", "a-configured"),
            public_id);
  EXPECT_EQ(fleet.text("SELECT mode FROM server_ssh_config WHERE server_id = ?1", "a-archived"), "profile");
}

}  // namespace
}  // namespace corvane
