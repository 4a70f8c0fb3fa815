// The two sync commands through the headless driver: real database file, the test session's
// keyring and the fake Dizoz.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "persistence/db.h"
#include "security/secret_service_store.h"
#include "support/db_seed.h"
#include "support/fake_dizoz.h"
#include "support/immutable_file.h"
#include "support/ipc_process.h"
#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using testing::eventually;
using testing::FakeDizoz;
using testing::IpcProcess;
using testing::must;
using testing::ProgramHome;

// Drives the sync commands of a separate driver process against a scripted server, then checks the
// answers, the events, the requests the server saw and the rows left in the database. The fixture
// owns the home directory, the fake and the driver; a test shapes the fake's world, adds accounts
// and sends calls. Where timing matters, an organization list is held at the fake until the test
// releases it, so other calls arrive while that sync is known to be under way. Database rows are
// read after the driver has finished. Without CVN_REQUIRE_SECRET_SERVICE the tests are skipped.
bool secret_service_expected() { return std::getenv("CVN_REQUIRE_SECRET_SERVICE") != nullptr; }

// Derived from the name alone, so the fake's user table, the add_account call and the expected
// Authorization header agree without sharing state: "beta" gives "tok-beta-8c1f2e9a7b6d5c4e".
std::string token_of(const std::string& who) { return "tok-" + who + "-8c1f2e9a7b6d5c4e"; }

// Id, slug and name are the same word, so the key under the world's "servers" and "sites" is also
// the one in the request path: org("beta") is read at /api/orgs/beta/servers.
Json org(const std::string& slug) { return {{"id", slug}, {"attributes", {{"slug", slug}, {"name", slug}}}}; }

// The id is text here but the address uses it as the last octet, so it has to stay within 0 to
// 255: server(11) is "srv-11" at 198.51.100.11.
Json server(int id) {
  return {{"id", std::to_string(id)},
          {"attributes", {{"name", "srv-" + std::to_string(id)}, {"ip_address", "198.51.100." + std::to_string(id)}}}};
}

// Extra keys such as "hold" are kept beside the status and body, which is how a scripted answer is
// told to wait. The null cursor makes the list a single page.
Json answer_with(Json extra, Json data) {
  extra["status"] = 200;
  extra["json"] = {{"data", std::move(data)}, {"meta", {{"next_cursor", nullptr}}}};
  return extra;
}

// Each user sees one organization of its own name with two servers.
Json world_of(const std::vector<std::string>& users) {
  // The organization list starts empty; a test that needs a certain list assigns world["orgs"]
  // before handing the world to the fake.
  Json world = {
      {"users", Json::object()}, {"orgs", Json::array()}, {"servers", Json::object()}, {"sites", Json::object()}};
  int next = 1;
  for (const auto& user : users) {
    world["users"][token_of(user)] = {{"id", next}, {"name", user}};
    // Ids depend on the position in the list, not on the name: with alpha, beta and gamma, beta
    // has 20 and 21, but in a world of beta alone it has 10 and 11.
    world["servers"][user] = Json::array({server(next * 10), server(next * 10 + 1)});
    // An empty list is not the same as no entry: the fake answers 404 for the sites of an
    // organization that has no entry, and that would put an error into the sync result.
    world["sites"][user] = Json::array();
    ++next;
  }
  return world;
}

class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the driver exists, so ipc_ stays null; gtest does not run
    // the test body after it.
    if (!secret_service_expected()) GTEST_SKIP() << "needs the test session of scripts/test-session";
    fake_.set_world(world_of({"alpha", "beta", "gamma"}));
    ipc_ = std::make_unique<IpcProcess>(environment());
  }

  // Also used to start a second driver on the same home and fake, which is how a test looks at
  // what the next start does with stored rows.
  std::map<std::string, std::string> environment() const { return testing::driver_environment(home_.path(), fake_); }

  // A company whose token belongs to the fake's `user`; its id.
  std::string add_account(const std::string& name, const std::string& user) {
    const auto reply =
        ipc_->call(next_id_++, "add_account", {{"request", {{"displayName", name}, {"token", token_of(user)}}}});
    EXPECT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : ipc_->stderr_text());
    // With no reply the failure is already recorded above and the id is empty, so the test goes on
    // to its own checks with an id that matches no account.
    return reply ? (*reply)["value"]["id"].get<std::string>() : std::string();
  }

  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const auto reply = ipc_->call(next_id_++, cmd, args);
    if (!reply) ADD_FAILURE() << cmd << ": no reply\n" << ipc_->stderr_text();
    return reply.value_or(Json());
  }

  std::vector<std::string> paths() {
    std::vector<std::string> all;
    // In order of arrival. A test that waits for this list to become non-empty has to call
    // fake_.reset() first, or requests from add_account would satisfy the wait at once.
    for (const auto& request : fake_.requests()) all.push_back(request["path"]);
    return all;
  }

  int servers_events() const {
    int count = 0;
    // The comparison adds 0 or 1. The count runs from the start of the driver, so a test with two
    // syncs expects 1 and then 2.
    for (const auto& event : ipc_->events()) count += event["event"] == "data-changed" && event["payload"] == "servers";
    return count;
  }

  // The run rows, one line each: status, error and the number of servers stored.
  std::string sync_runs() {
    // Opens a connection of the test's own; the tests call this after finish(), when the driver
    // has stopped writing.
    auto db = must(Database::open(home_.database_file()));
    return must(db->step([](Connection& c) -> Result<std::string> {
      std::string lines;
      // The count is over the whole servers table, not per run, so it shows whether a failed sync
      // left rows behind. A run that has not ended has no error and reads "running - 0".
      CVN_TRY(
          c.query_all("SELECT status || ' ' || COALESCE(error, '-') || ' ' || (SELECT COUNT(*) FROM servers) "
                      "FROM dizoz_sync_runs ORDER BY started_at",
                      [&](Row& row) {
                        lines += row.text(0) + "\n";
                        return 0;
                      }));
      return lines;
    }));
  }

  // Starts a sync of `id` whose organization list waits for release(`hold`); its call id.
  int start_held_sync(const std::string& id, const std::string& slug, const std::string& hold) {
    // The order matters: the old requests are dropped, the held answer is set up, and then the
    // sync starts. The world stays as it was, so the requests after the held one are answered from
    // it.
    fake_.reset();
    fake_.script("/api/orgs", Json::array({answer_with({{"hold", hold}}, Json::array({org(slug)}))}));
    const int sync_id = next_id_++;
    // Sent without waiting for the reply, because the reply cannot come before the test releases
    // the hold.
    ipc_->send(sync_id, "sync_account", {{"id", id}});
    EXPECT_TRUE(eventually([&] { return !paths().empty(); }));
    return sync_id;
  }

  // Members are destroyed in reverse order, so the driver goes before the fake it talks to and the
  // home directory it writes in.
  ProgramHome home_;
  FakeDizoz fake_;
  std::unique_ptr<IpcProcess> ipc_;
  // Shared by the helpers and by calls sent directly, so replies can be told apart. Tests that
  // number their own batches start at 100 or 1000 to stay clear of it.
  int next_id_ = 1;
};

TEST_F(SyncCommands, SyncAccountAnswersTheResultAndTellsThePage) {
  Json world = world_of({"alpha"});
  world["orgs"] = Json::array({org("alpha")});
  fake_.set_world(world);
  const std::string id = add_account("Alpha", "alpha");

  const Json reply = call("sync_account", {{"id", id}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(
      reply["value"],
      Json::parse(R"({"accountId":")" + id +
                  R"(","accountName":"Alpha","status":"success","counts":{"organizations":1,"added":2,"updated":0,)"
                  R"("unchanged":0,"markedMissing":0,"restored":0,"sitesImported":0},"errors":[]})"));
  // One event for the command, although it added two servers.
  EXPECT_EQ(servers_events(), 1);
  const Json listed = call("list_accounts");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  // The counts are read back through another command, which shows they were stored with the
  // account and not just answered.
  EXPECT_EQ(listed["value"][0]["lastSyncCounts"], reply["value"]["counts"]);
  EXPECT_EQ(listed["value"][0]["lastSyncStatus"], "success");

  // The two refusals differ in shape: an unknown id gives an object with kind and message, a
  // missing argument gives a plain string.
  const Json unknown = call("sync_account", {{"id", "nobody"}});
  EXPECT_EQ(unknown["error"], (Json{{"kind", "not_found"}, {"message", "Company account not found."}}));
  const Json missing = call("sync_account");
  EXPECT_TRUE(missing["error"].is_string()) << missing.dump();
  // Still 1: neither refused call told the page that servers changed.
  EXPECT_EQ(servers_events(), 1);
  EXPECT_EQ(ipc_->finish(), 0);
}

TEST_F(SyncCommands, SyncAllTakesTheListInNameOrderAndALaterSyncWaitsItsTurn) {
  Json world = world_of({"alpha", "beta", "gamma"});
  world["orgs"] = Json::array({org("beta")});
  fake_.set_world(world);
  // Beta is added before Alpha, so a list in the order of creation would put beta first and fail
  // the check on results[0].
  const std::string beta = add_account("beta", "beta");
  const std::string alpha = add_account("Alpha", "alpha");
  const std::string gamma = add_account("gamma", "gamma");
  // The token is taken from the keyring behind the driver's back. The account still counts as
  // connected, so the sync has to report the missing token as that account's own failure and go on
  // to the next.
  must(SecretServiceStore::create()->remove("acct:" + alpha));
  ASSERT_EQ(call("disconnect_account", {{"id", gamma}})["ok"], true);

  fake_.reset();
  // Alpha has no token and sends no request, so the first organization list, the held one, is
  // asked for by beta.
  fake_.script("/api/orgs", Json::array({answer_with({{"hold", "all"}}, Json::array({org("beta")}))}));
  const int all_id = next_id_++;
  ipc_->send(all_id, "sync_all_accounts");
  ASSERT_TRUE(eventually([&] { return !paths().empty(); }));
  // Sent while the sync of every account holds the lock; the settings reply shows it was read.
  const int one_id = next_id_++;
  ipc_->send(one_id, "sync_account", {{"id", beta}});
  ASSERT_EQ(call("get_settings")["ok"], true);
  fake_.release("all");

  const auto all = ipc_->reply(all_id);
  ASSERT_TRUE(all) << ipc_->stderr_text();
  ASSERT_EQ((*all)["ok"], true) << all->dump();
  const Json& results = (*all)["value"];
  // Alpha and beta; the disconnected gamma is left out altogether, not listed as failed.
  ASSERT_EQ(results.size(), 2u) << results.dump();
  EXPECT_EQ(
      results[0],
      Json::parse(R"({"accountId":")" + alpha +
                  R"(","accountName":"Alpha","status":"failed","counts":{"organizations":0,"added":0,"updated":0,)"
                  R"("unchanged":0,"markedMissing":0,"restored":0,"sitesImported":0},"errors":["No token is stored )"
                  R"(for this account in the credential store. Replace the token to sync."]})"));
  EXPECT_EQ(results[1]["accountName"], "beta");
  EXPECT_EQ(results[1]["status"], "success");
  EXPECT_EQ(results[1]["counts"]["added"], 2);
  // One event for the whole command, not one per account.
  EXPECT_EQ(servers_events(), 1);

  const auto one = ipc_->reply(one_id);
  ASSERT_TRUE(one) << ipc_->stderr_text();
  // The same two servers were stored by the first command, so the second sync finds nothing to
  // add. Had it run first, these would have been counted as added.
  EXPECT_EQ((*one)["value"]["counts"]["unchanged"], 2) << one->dump();
  EXPECT_EQ(servers_events(), 2);
  // The later sync asked Dizoz nothing before the whole first command was done.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/orgs", "/api/orgs/beta/servers", "/api/orgs/beta/sites",
                                               "/api/orgs", "/api/orgs/beta/servers", "/api/orgs/beta/sites"}));
  EXPECT_EQ(ipc_->finish(), 0);
}

// Calls sent back to back in one write: each sync's place is taken as its call arrives, so the
// answers and the requests at Dizoz follow the order of the calls, whichever thread runs first.
TEST_F(SyncCommands, SyncsRunInTheOrderTheirCallsCame) {
  Json world = world_of({"alpha", "beta"});
  // Both accounts see the same organization, so the paths are alike for both and the token in the
  // request is what tells the askers apart.
  world["orgs"] = Json::array({org("shared")});
  world["servers"]["shared"] = Json::array({server(1)});
  world["sites"]["shared"] = Json::array();
  fake_.set_world(world);
  const std::string alpha = add_account("Alpha", "alpha");
  add_account("beta", "beta");
  // Drops the requests made while the accounts were added, so the askers collected below come from
  // the syncs alone.
  fake_.reset();

  constexpr int kPairs = 10;
  constexpr int kFirstId = 100;
  std::string lines;
  for (int pair = 0; pair < kPairs; ++pair) {
    if (pair) lines += '\n';
    // Pair 0 has ids 100 and 101, pair 9 has 118 and 119. The twenty ids have no gap, which lets
    // the check below compare them with a plain run of numbers.
    lines += Json{{"id", kFirstId + 2 * pair}, {"cmd", "sync_all_accounts"}, {"args", Json::object()}}.dump() + '\n';
    lines += Json{{"id", kFirstId + 2 * pair + 1}, {"cmd", "sync_account"}, {"args", {{"id", alpha}}}}.dump();
  }
  ipc_->send_line(lines);

  std::vector<int> answered;
  while (answered.size() < 2 * kPairs) {
    const auto line = ipc_->next_line();
    ASSERT_TRUE(line) << ipc_->stderr_text();
    // Events come on the same stream as the answers and carry no id; they are passed over without
    // counting towards the twenty.
    if (!line->contains("id")) continue;
    EXPECT_EQ((*line)["ok"], true) << line->dump();
    answered.push_back((*line)["id"].get<int>());
  }
  // Every call is answered once. An answer is written after its sync has let the lock go, so two
  // may pass each other; the order of the syncs themselves is what Dizoz saw, below.
  std::ranges::sort(answered);
  std::vector<int> sent(2 * kPairs);
  std::iota(sent.begin(), sent.end(), kFirstId);
  EXPECT_EQ(answered, sent);

  // Whose token asked for the organizations, in the order Dizoz saw it: every account of the
  // first call in name order, then the one of the second.
  std::vector<std::string> askers;
  for (const auto& request : fake_.requests()) {
    // An account's sync asks for the organizations once, so this path alone gives one entry per
    // account synced; the server and site requests would only repeat the token.
    if (request["path"] != "/api/orgs") continue;
    for (const auto& header : request["headers"]) {
      if (header[0] == "Authorization") askers.push_back(header[1]);
    }
  }
  std::vector<std::string> expected;
  for (int pair = 0; pair < kPairs; ++pair) {
    // A pair gives three askers: alpha and beta from the sync of all accounts, then alpha from the
    // single one. Ten pairs make thirty entries.
    for (const char* user : {"alpha", "beta", "alpha"}) expected.push_back("Bearer " + token_of(user));
  }
  EXPECT_EQ(askers, expected);
  EXPECT_EQ(ipc_->finish(), 0);
}

// Syncs that wait for the lock hold no thread: more of them than the driver has threads for
// commands leave every other command free to run.
TEST_F(SyncCommands, WaitingSyncsHoldUpNoOtherCommand) {
  Json world = world_of({"beta"});
  world["orgs"] = Json::array({org("beta")});
  fake_.set_world(world);
  const std::string beta = add_account("beta", "beta");
  fake_.reset();
  fake_.script("/api/orgs", Json::array({answer_with({{"hold", "first"}}, Json::array({org("beta")}))}));
  constexpr int kFirstId = 1000;
  constexpr int kWaiting = 40;
  ipc_->send(kFirstId, "sync_account", {{"id", beta}});
  // The first sync must be at Dizoz, and so hold the lock, before the others are sent; otherwise
  // they might not have to wait.
  ASSERT_TRUE(eventually([&] { return !paths().empty(); }));
  std::string lines;
  for (int i = 1; i <= kWaiting; ++i) {
    if (i > 1) lines += '\n';
    lines += Json{{"id", kFirstId + i}, {"cmd", "sync_account"}, {"args", {{"id", beta}}}}.dump();
  }
  ipc_->send_line(lines);
  // Answered while the hold is still in place. If the forty waiting syncs each kept a thread, this
  // call could find none free, and the release below would not be reached with a reply in hand.
  EXPECT_EQ(call("get_settings")["ok"], true);
  EXPECT_EQ(call("list_accounts")["ok"], true);
  fake_.release("first");

  // Starts at 0 to take in the held sync too, which makes 41 replies.
  for (int i = 0; i <= kWaiting; ++i) {
    const auto reply = ipc_->reply(kFirstId + i);
    ASSERT_TRUE(reply) << ipc_->stderr_text();
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  }
  // Waiting syncs of the same account are not merged: the held one and the forty behind it each
  // ask for the organizations.
  EXPECT_EQ(std::ranges::count(paths(), "/api/orgs"), kWaiting + 1);
  EXPECT_EQ(ipc_->finish(), 0);
}

TEST_F(SyncCommands, DisconnectDuringASyncSticks) {
  Json world = world_of({"beta"});
  world["orgs"] = Json::array({org("beta")});
  fake_.set_world(world);
  const std::string beta = add_account("beta", "beta");
  fake_.reset();
  fake_.script("/api/orgs", Json::array({answer_with({{"hold", "held"}}, Json::array({org("beta")}))}));
  const int sync_id = next_id_++;
  ipc_->send(sync_id, "sync_account", {{"id", beta}});
  ASSERT_TRUE(eventually([&] { return !paths().empty(); }));
  // Gets its answer while the sync is still held, so disconnecting does not wait for the sync to
  // end.
  ASSERT_EQ(call("disconnect_account", {{"id", beta}})["ok"], true);
  fake_.release("held");

  const auto synced = ipc_->reply(sync_id);
  ASSERT_TRUE(synced) << ipc_->stderr_text();
  // The sync that had already begun runs to its end and records its result, but writing that
  // result must not turn the account back to connected.
  EXPECT_EQ((*synced)["value"]["status"], "success") << synced->dump();
  const Json listed = call("list_accounts");
  EXPECT_EQ(listed["value"][0]["status"], "disconnected") << listed.dump();
  EXPECT_EQ(listed["value"][0]["lastSyncStatus"], "success");
  EXPECT_EQ(ipc_->finish(), 0);
}

TEST_F(SyncCommands, AFailedReconciliationEndsItsRunWithTheReason) {
  Json world = world_of({"beta"});
  world["orgs"] = Json::array({org("beta")});
  fake_.set_world(world);
  const std::string beta = add_account("beta", "beta");
  {
    // A second connection beside the running driver, closed at the end of this block so that it is
    // gone before the sync writes. With beta alone in the world its servers are 10 and 11, so the
    // trigger refuses one of the two.
    auto db = must(Database::open(home_.database_file()));
    must(db->step([](Connection& c) {
      return c.execute_batch(
          "CREATE TRIGGER refuse_one BEFORE INSERT ON servers WHEN NEW.dizoz_server_id = 11 "
          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    }));
  }
  const Json failed = call("sync_account", {{"id", beta}});
  EXPECT_EQ(failed["error"], (Json{{"kind", "database"}, {"message", "Local database error: refused by test"}}));
  // Nothing was stored, so the page is not told to reload.
  EXPECT_EQ(servers_events(), 0);
  EXPECT_EQ(ipc_->finish(), 0);
  // The 0 is the point: server 10 was acceptable to the trigger, yet it is not kept either. The
  // run row does end, with the same text as the answer.
  EXPECT_EQ(sync_runs(), "failed Local database error: refused by test 0\n");

  IpcProcess restarted(environment());
  ASSERT_EQ(restarted.call(1, "get_settings").value_or(Json())["ok"], true);
  EXPECT_EQ(restarted.finish(), 0);
  // Unchanged by the restart: a run that ended with its own reason is not rewritten as an
  // interrupted one.
  EXPECT_EQ(sync_runs(), "failed Local database error: refused by test 0\n");
}

// The database turns read-only while the sync waits on Dizoz: the answer says so, and the row it
// could not end is not blamed on a closed app by the next start.
TEST_F(SyncCommands, ASyncWhoseDatabaseTurnsReadOnly) {
  Json world = world_of({"beta"});
  world["orgs"] = Json::array({org("beta")});
  fake_.set_world(world);
  const std::string beta = add_account("beta", "beta");
  const int sync_id = start_held_sync(beta, "beta", "held");
  // In write-ahead logging SQLite appends changes to this file, so making it immutable stops
  // writes from here on. The sync is already held at Dizoz, which means its run row was written
  // before.
  testing::ImmutableFile wal(home_.data_dir() / "corvane.sqlite-wal");
  if (!wal.set()) {
    // The hold is let go before the skip so that the driver is not left waiting for an answer
    // while the fixture is taken down.
    fake_.release("held");
    GTEST_SKIP() << "cannot make the database read-only: " << wal.error();
  }
  fake_.release("held");
  const auto synced = ipc_->reply(sync_id);
  ASSERT_TRUE(synced) << ipc_->stderr_text();
  EXPECT_EQ((*synced)["error"]["kind"], "database") << synced->dump();
  EXPECT_TRUE((*synced)["error"]["message"].get<std::string>().starts_with("Local database error: ")) << synced->dump();
  EXPECT_EQ(servers_events(), 0);
  // An immutable file cannot be written or deleted, so the flag has to go before the driver closes
  // the database and the directory is removed.
  wal.clear();
  EXPECT_EQ(ipc_->finish(), 0);
  // The end of the run could not be written, so the row still says running, with no error.
  EXPECT_EQ(sync_runs(), "running - 0\n");

  IpcProcess restarted(environment());
  ASSERT_EQ(restarted.call(1, "get_settings").value_or(Json())["ok"], true);
  EXPECT_EQ(restarted.finish(), 0);
  // The next start ends the leftover row, and its text names both possible causes because the row
  // alone cannot tell them apart.
  EXPECT_EQ(sync_runs(),
            "failed Interrupted: this sync did not finish, because the app closed or its result could not be "
            "stored. 0\n");
}

TEST_F(SyncCommands, RemovingTheCompanyDuringItsSyncAnswersThatItIsGone) {
  Json world = world_of({"beta"});
  world["orgs"] = Json::array({org("beta")});
  fake_.set_world(world);
  const std::string beta = add_account("beta", "beta");
  const int sync_id = start_held_sync(beta, "beta", "held");
  // The account and its data go while the sync is held, so the sync finds no account when it comes
  // to store its result.
  ASSERT_EQ(call("remove_account", {{"request", {{"id", beta}, {"deleteData", true}}}})["ok"], true);
  fake_.release("held");

  const auto synced = ipc_->reply(sync_id);
  ASSERT_TRUE(synced) << ipc_->stderr_text();
  EXPECT_EQ((*synced)["error"], (Json{{"kind", "not_found"}, {"message", "Company account not found."}}));
  EXPECT_EQ(ipc_->finish(), 0);
  // The run row went with the company, and the late sync did not write a new one.
  EXPECT_EQ(sync_runs(), "");
}

TEST_F(SyncCommands, TheTokenIsRedactedFromEveryEntryEvenAnOrganizationsName) {
  const std::string token = token_of("beta");
  Json world = world_of({"beta"});
  world["orgs"] = Json::array({{{"id", "ops"}, {"attributes", {{"slug", "ops"}, {"name", "Ops " + token}}}}});
  world["servers"]["ops"] = Json::array();
  fake_.set_world(world);
  const std::string beta = add_account("beta", "beta");
  fake_.reset();
  // The scripted 404 forces an error entry, and that entry quotes the organization's name, which
  // is where the token sits.
  fake_.script("/api/orgs/ops/servers", Json::array({{{"status", 404}, {"json", {{"errors", Json::array()}}}}}));

  const Json synced = call("sync_account", {{"id", beta}});
  // A failed server list does not fail the call: the answer is ok and carries the entry, while the
  // stored run below is marked failed.
  ASSERT_EQ(synced["ok"], true) << synced.dump();
  ASSERT_EQ(synced["value"]["errors"].size(), 1u) << synced.dump();
  const std::string entry = synced["value"]["errors"][0];
  EXPECT_TRUE(entry.starts_with("Servers in 'Ops [REDACTED]': ")) << entry;
  const Json listed = call("list_accounts");
  // Answer, account and run row hold the same redacted text.
  EXPECT_EQ(listed["value"][0]["lastSyncError"], entry) << listed.dump();
  EXPECT_EQ(ipc_->finish(), 0);
  EXPECT_EQ(sync_runs(), "failed " + entry + " 0\n");
}

// Every file of the data directory, whole, as one text.
std::string data_directory_bytes(const std::filesystem::path& dir) {
  std::string bytes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) bytes += testing::read_file(entry.path());
  }
  return bytes;
}

// Dizoz sends the account's own token back in every name: alone, after "Bearer ", inside a
// longer run and after a key word. None of it reaches the database or an answer; the entry that
// quotes such a name keeps its closing quote and the words after it.
TEST_F(SyncCommands, ATokenThatDizozEchoesIsNeitherStoredNorShown) {
  const std::string token = token_of("beta");
  Json world = world_of({"beta"});
  world["users"][token] = {{"id", 2}, {"name", "Ann " + token}, {"email", "ann+" + token + "@example.com"}};
  world["orgs"] =
      Json::array({{{"id", "south"}, {"attributes", {{"slug", "south"}, {"name", "South token=" + token}}}},
                   {{"id", "north"}, {"attributes", {{"slug", "north"}, {"name", "North Bearer " + token}}}}});
  Json echoing = testing::fake_server_item(5);
  // No space or punctuation sets the token apart here, so the redaction has to replace the token's
  // own text and cannot depend on word boundaries.
  echoing["attributes"]["name"] = "web" + token + "x";
  echoing["attributes"]["provider"] = "Bearer " + token;
  echoing["attributes"]["region"] = token;
  echoing["relationships"]["tags"]["data"] = Json::array({{{"type", "tags"}, {"id", token}}});
  world["servers"]["north"] = Json::array({echoing});
  world["servers"]["south"] = Json::array({server(40)});
  // The relationship to server 5 is what places this site in that server's sites_json, checked
  // below.
  world["sites"]["north"] = Json::array(
      {{{"id", "1"},
        {"attributes", {{"name", token + ".example.com"}, {"status", "Bearer " + token}, {"aliases", {token}}}},
        {"relationships", {{"server", {{"data", {{"id", "5"}}}}}}}}});
  // The sites of "south" are not there: Dizoz answers 404 for them.
  fake_.set_world(world);

  const Json tested = call("test_dizoz_token", {{"token", token}});
  ASSERT_EQ(tested["ok"], true) << tested.dump();
  EXPECT_EQ(tested["value"]["userName"], "Ann [REDACTED]");
  EXPECT_EQ(tested["value"]["organizations"], Json({"South token=[REDACTED]", "North Bearer [REDACTED]"}));
  // Called directly and not through the fixture's helper, because the whole answer is searched for
  // the token below.
  const Json added = call("add_account", {{"request", {{"displayName", "Beta"}, {"token", token}}}});
  ASSERT_EQ(added["ok"], true) << added.dump();
  const Json synced = call("sync_account", {{"id", added["value"]["id"]}});
  ASSERT_EQ(synced["ok"], true) << synced.dump();
  EXPECT_EQ(synced["value"]["errors"],
            Json({"Sites in 'South token=[REDACTED]': Dizoz returned 404 for /api/orgs/south/sites."}));
  const Json servers = call("list_servers");
  const Json accounts = call("list_accounts");
  for (const Json* answer : {&tested, &added, &synced, &servers, &accounts}) {
    EXPECT_EQ(answer->dump().find(token), std::string::npos) << answer->dump();
  }
  // The driver has to end first, so that its error output is complete and its last writes are in
  // the database.
  ASSERT_EQ(ipc_->finish(), 0);
  EXPECT_EQ(ipc_->stderr_text().find(token), std::string::npos) << ipc_->stderr_text();

  auto db = must(Database::open(home_.database_file()));
  const std::string stored = must(db->step([](Connection& c) -> Result<std::string> {
    std::string text;
    CVN_TRY(c.query_all(
        "SELECT s.name || '|' || s.organization_name || '|' || s.provider || '|' || s.region || '|' || s.tags_json "
        "|| '|' || s.sites_json || '|' || a.dizoz_user_name || '|' || a.dizoz_user_email "
        "FROM servers s JOIN dizoz_accounts a ON a.id = s.account_id WHERE s.dizoz_server_id = 5",
        [&](Row& row) {
          text += row.text(0);
          return 0;
        }));
    return text;
  }));
  EXPECT_EQ(stored,
            "web[REDACTED]x|North Bearer [REDACTED]|Bearer [REDACTED]|[REDACTED]|[\"[REDACTED]\"]|"
            "[{\"name\":\"[REDACTED].example.com\",\"status\":\"Bearer [REDACTED]\",\"aliases\":[\"[REDACTED]\"]}]|"
            "Ann [REDACTED]|ann+[REDACTED]@example.com");
  // Lets go of the test's connection before the raw files are read. The search of the bytes
  // reaches further than the query: other tables, side files and leftover pages count too.
  db.reset();
  EXPECT_EQ(data_directory_bytes(home_.data_dir()).find(token), std::string::npos);
}

}  // namespace
}  // namespace corvane
