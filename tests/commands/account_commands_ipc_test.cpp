// The account commands through the headless driver: a real database file, the keyring of the
// test session and the fake Dizoz over HTTPS.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "persistence/connection.h"
#include "support/db_seed.h"
#include "support/fake_dizoz.h"
#include "support/ipc_process.h"
#include "support/temp_dir.h"
#include "util/child_process.h"
#include "util/uuid.h"

namespace corvane {
namespace {

using testing::FakeDizoz;
using testing::IpcProcess;
using testing::must;
using testing::TempDir;

// The service attribute of the driver's keyring items. The helpers below search by it, so it has
// to match what the driver stores under.
constexpr const char* kService = "com.brenlow.corvane.dizoz-token";

// Tokens of the fake's world; each test makes its own, since the tests of one run share a keyring.
struct Tokens {
  // The first group of a UUID, eight hex digits. The tokens below are built from it, and members
  // are initialised in declaration order, so it has to stay first.
  std::string tag = new_uuid_string().substr(0, 8);
  // The ending WXYZ differs from the other tokens' endings, so a token hint can be traced to this
  // one.
  std::string ann = "ann-" + tag + "-0123456789abcdefWXYZ";
  std::string ann_second = "ann2-" + tag + "-0123456789abcdef";
  std::string bob = "bob-" + tag + "-0123456789abcdef";
  std::string nameless = "anon-" + tag + "-0123456789abcdef";
  std::string named = "named-" + tag + "-0123456789abcdef";
  std::string empty_mail = "blank-" + tag + "-0123456789abcdef";
};

Json org(const std::string& slug, const std::string& name) {
  return {{"id", slug}, {"type", "organizations"}, {"attributes", {{"slug", slug}, {"name", name}}}};
}

// Standard output of a program run with this process's environment (its session bus).
std::string program_output(const std::vector<std::string>& args) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child. A write end left open there
  // would outlive the stream it was passed as.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // The first argument is the program and the rest are its arguments. Only its output goes into
  // the pipe; the other two streams are the null device.
  auto child = ChildProcess::spawn(args.front(), {args.begin() + 1, args.end()},
                                   ChildStreams{null.get(), write_end.get(), null.get()});
  if (!child) throw std::runtime_error("cannot start " + args.front());
  // This process gives up its write end before reading. A pipe reports its end only when no writer
  // is left, so with this copy open the loop below would never finish.
  write_end = UniqueFd();
  std::string out;
  char buffer[4096];
  // Zero is the end of the output. A read cut short by a signal is tried again; another error ends
  // the loop with what has been read so far.
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // Waits only after the output is drained: a child with more to write than the pipe holds would
  // block and never exit. The exit code is not used, so a lookup without a match is simply empty
  // output.
  child->wait_exit_code();
  return out;
}

// The bare secret stored under the reference, or an empty string when the keyring has none.
std::string keyring_lookup(const std::string& secret_ref) {
  return program_output({"secret-tool", "lookup", "service", kService, "account", secret_ref});
}

// Every item of the service, secrets included.
std::string keyring_listing() { return program_output({"secret-tool", "search", "--all", "service", kService}); }

// Binary mode and a plain byte copy, so that a token can be searched for in files that are not
// text.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AccountCommandsIpc : public ::testing::Test {
 protected:
  // A skip here leaves out the test body, but TearDown still runs; that is one reason it checks
  // whether a driver exists.
  void SetUp() override {
    if (!std::getenv("CVN_REQUIRE_SECRET_SERVICE")) {
      GTEST_SKIP() << "needs the test session of scripts/test-session";
    }
    // Ann's two tokens both answer with user 42, which makes them two tokens of one identity. The
    // last three users lack a name, an address or both, or have an empty address, for the cases on
    // missing details.
    fake_.set_world({
        {"users",
         {
             {tokens_.ann, {{"id", 42}, {"name", "Ann"}, {"email", "ann@example.com"}}},
             {tokens_.ann_second, {{"id", 42}, {"name", "Ann"}, {"email", "ann@example.com"}}},
             {tokens_.bob, {{"id", 7}, {"name", "Bob"}, {"email", "bob@example.com"}}},
             {tokens_.nameless, {{"id", 8}}},
             {tokens_.named, {{"id", 9}, {"name", "Nora"}}},
             {tokens_.empty_mail, {{"id", 10}, {"name", "Eve"}, {"email", ""}}},
         }},
        {"orgs", {org("acme", "Acme Org"), org("beta", "Beta Org")}},
    });
    start();
  }

  // Tests that end the driver themselves reset `ipc_` afterwards, so it is not finished a second
  // time here.
  void TearDown() override {
    if (ipc_) {
      EXPECT_EQ(ipc_->finish(), 0) << ipc_->stderr_text();
    }
  }

  std::map<std::string, std::string> env() const { return testing::driver_environment(home_.path(), fake_); }

  void start() { ipc_.emplace(env()); }

  std::filesystem::path data_dir() const { return home_.path() / ".local/share/com.brenlow.corvane"; }

  // The reply of one call; a test ends when the driver does not answer.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    // Ids start at 1 and go on counting when a test starts a second driver.
    auto reply = ipc_->call(++next_id_, cmd, args);
    if (!reply) throw std::runtime_error("no reply to " + cmd + ": " + ipc_->stderr_text());
    return *reply;
  }
  // The check does not stop the test: after an unexpected failure the missing value reads as null
  // and the later checks fail on it. `error` works the same way for the opposite outcome.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    Json reply = call(cmd, args);
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
  }
  Json error(const std::string& cmd, const Json& args = Json::object()) {
    Json reply = call(cmd, args);
    EXPECT_EQ(reply["ok"], false) << cmd << ": " << reply.dump();
    return reply["error"];
  }
  static Json app_error(const std::string& kind, const std::string& message) {
    return {{"kind", kind}, {"message", message}};
  }

  // Taken as a mark before a step; `events_since` with that mark then gives what the step caused,
  // apart from earlier events.
  std::size_t events() const { return ipc_->events().size(); }
  std::vector<Json> events_since(std::size_t mark) const {
    return {ipc_->events().begin() + static_cast<std::ptrdiff_t>(mark), ipc_->events().end()};
  }
  static Json accounts_event() { return {{"event", "data-changed"}, {"payload", "accounts"}}; }

  Json add(const std::string& name, const std::string& token, const Json& extra = Json::object()) {
    Json request = {{"displayName", name}, {"token", token}};
    // Keys in `extra` replace those already in the request, so a caller can add fields or override
    // the two defaults.
    request.update(extra);
    return ok("add_account", {{"request", request}});
  }

  // A statement on the driver's database file, beside its own connection.
  void sql(const std::string& statement) {
    auto c = must(Connection::open((data_dir() / "corvane.sqlite").string()));
    must(c.execute_batch(statement));
  }

  Tokens tokens_;
  FakeDizoz fake_;
  TempDir home_;
  // Declared after the fake and the home, so it is destroyed before the server and the directory
  // that the driver uses. It is empty in a skipped test and after a test has ended the driver
  // itself.
  std::optional<IpcProcess> ipc_;
  int next_id_ = 0;
};

constexpr std::array kAccountKeys = {
    "id",
    "displayName",
    "color",
    "icon",
    "tokenHint",
    "dizozUserId",
    "dizozUserEmail",
    "dizozUserName",
    "status",
    "lastSyncAt",
    "lastSyncStatus",
    "lastSyncError",
    "lastSyncCounts",
    "serverCount",
    "activeServerCount",
    "configuredSshCount",
    "lastHealthCheckAt",
    "createdAt",
    "updatedAt",
};

// The parsed reply keeps no key order (the writer's own test holds it): all nineteen, nothing else.
void expect_account_keys(const Json& account) {
  // A fatal check in a helper returns from the helper only; the calling test goes on.
  ASSERT_TRUE(account.is_object()) << account.dump();
  std::set<std::string> keys;
  for (const auto& item : account.items()) keys.insert(item.key());
  // Comparing whole sets catches a missing key as well as an extra one.
  EXPECT_EQ(keys, std::set<std::string>(kAccountKeys.begin(), kAccountKeys.end()));
}

TEST_F(AccountCommandsIpc, AddAccountKeepsTheTokenInTheKeyringOnly) {
  const std::size_t mark = events();
  // The fields carry blanks or are empty: name, token and colour must come back trimmed, the
  // colour with its capitals, and the empty icon as null.
  const Json added = add("  Acme Ops \t", "\n  " + tokens_.ann + "  ", {{"color", " #ABCDEF "}, {"icon", ""}});
  expect_account_keys(added);
  EXPECT_EQ(added["displayName"], "Acme Ops");
  EXPECT_EQ(added["color"], "#ABCDEF");
  EXPECT_EQ(added["icon"], nullptr);
  // The three bytes are the UTF-8 form of an ellipsis; the token's last four characters follow it.
  EXPECT_EQ(added["tokenHint"], "\xE2\x80\xA6WXYZ");
  // The fake sends the id as the number 42; the account holds it as text.
  EXPECT_EQ(added["dizozUserId"], "42");
  EXPECT_EQ(added["dizozUserEmail"], "ann@example.com");
  EXPECT_EQ(added["dizozUserName"], "Ann");
  EXPECT_EQ(added["status"], "active");
  EXPECT_EQ(added["serverCount"], 0);
  EXPECT_EQ(added["lastSyncCounts"], nullptr);
  EXPECT_EQ(added["createdAt"], added["updatedAt"]);
  EXPECT_EQ(events_since(mark), std::vector<Json>{accounts_event()});

  const std::string id = added["id"];
  // The reference is `acct:` and the account's id, so each account has an entry of its own in the
  // keyring.
  EXPECT_EQ(keyring_lookup("acct:" + id), tokens_.ann);
  EXPECT_EQ(ok("list_accounts"), Json::array({added}));

  // The same Dizoz user again: refused without the flag, a second company with it.
  const Json conflict = error("add_account", {{"request", {{"displayName", "Again"}, {"token", tokens_.ann_second}}}});
  EXPECT_EQ(conflict, app_error("conflict",
                                "This Dizoz identity (ann@example.com) is already connected as \"Acme Ops\". "
                                "Importing it twice would duplicate every server. Use that account, or confirm "
                                "that you deliberately want a second copy."));
  // The refused token must not stay behind in the keyring, where no account would point to it.
  EXPECT_EQ(keyring_listing().find(tokens_.ann_second), std::string::npos);
  const std::size_t before_second = events();
  // With the flag the second account is made under a new id. Both tokens are looked up afterwards,
  // since a shared reference would have let the second overwrite the first.
  const Json second = add("Acme Copy", tokens_.ann_second, {{"allowDuplicateIdentity", true}});
  EXPECT_NE(second["id"], added["id"]);
  EXPECT_EQ(second["dizozUserId"], "42");
  EXPECT_EQ(keyring_lookup("acct:" + second["id"].get<std::string>()), tokens_.ann_second);
  EXPECT_EQ(keyring_lookup("acct:" + id), tokens_.ann);
  EXPECT_EQ(events_since(before_second), std::vector<Json>{accounts_event()});

  // A null flag is an argument error, plain text that does not quote the request.
  const std::size_t before_refusals = events();
  const Json null_flag =
      error("add_account",
            {{"request", {{"displayName", "Null"}, {"token", tokens_.bob}, {"allowDuplicateIdentity", nullptr}}}});
  // An argument error is a bare string; errors from the command itself are objects with kind and
  // message.
  ASSERT_TRUE(null_flag.is_string()) << null_flag.dump();
  EXPECT_NE(null_flag.get<std::string>().find("`request`"), std::string::npos) << null_flag;
  EXPECT_EQ(null_flag.get<std::string>().find(tokens_.bob), std::string::npos);
  const Json wrong_token = error("add_account", {{"request", {{"displayName", "Num"}, {"token", 12345}}}});
  EXPECT_TRUE(wrong_token.is_string()) << wrong_token.dump();

  // Name, colour, icon, then token: the colour is reported first.
  EXPECT_EQ(error("add_account", {{"request", {{"displayName", "Bad"}, {"color", "#abc"}, {"token", "short"}}}}),
            app_error("validation", "Color must be a hex value like #6366f1."));
  // Trimming only removes blanks at the ends, so the space after `Bearer` stays inside the token
  // and is refused.
  EXPECT_EQ(error("add_account", {{"request", {{"displayName", "Bad"}, {"token", "Bearer " + tokens_.bob}}}}),
            app_error("validation", "The token contains whitespace or control characters."));
  // The four refused requests left no account, and the next check shows that they raised no event.
  EXPECT_EQ(ok("list_accounts").size(), 2u);
  EXPECT_TRUE(events_since(before_refusals).empty());

  // The driver ends first, so its log is complete and its files no longer change while they are
  // searched.
  EXPECT_EQ(ipc_->finish(), 0);
  const std::string log = ipc_->stderr_text();
  ipc_.reset();
  for (const std::string& token : {tokens_.ann, tokens_.ann_second}) {
    EXPECT_EQ(log.find(token), std::string::npos) << "the log holds a token";
    // Goes through each regular file in the data directory, so anything the database keeps beside
    // its main file is searched too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(file_bytes(entry.path()).find(token), std::string::npos) << entry.path();
    }
  }
}

TEST_F(AccountCommandsIpc, FailedInsertTakesTheTokenBack) {
  ok("list_accounts");  // the database exists
  // The trigger makes the insert fail inside the database, after Dizoz has accepted the token. Its
  // text, `accounts refused`, comes back in the command's error.
  sql("CREATE TRIGGER refuse_accounts BEFORE INSERT ON dizoz_accounts "
      "BEGIN SELECT RAISE(ABORT, 'accounts refused'); END;");
  const std::size_t mark = events();
  const Json refused = error("add_account", {{"request", {{"displayName", "Acme"}, {"token", tokens_.bob}}}});
  EXPECT_EQ(refused, app_error("database", "Local database error: accounts refused"));
  // A row that was never stored must leave no secret: the entry would have no account through
  // which to remove it.
  EXPECT_EQ(keyring_listing().find(tokens_.bob), std::string::npos);
  EXPECT_TRUE(events_since(mark).empty());
  EXPECT_EQ(ok("list_accounts"), Json::array());

  // The listing does show stored tokens: with the trigger gone the same request stores it.
  sql("DROP TRIGGER refuse_accounts");
  add("Acme", tokens_.bob);
  EXPECT_NE(keyring_listing().find(tokens_.bob), std::string::npos);
}

TEST_F(AccountCommandsIpc, UpdateAccountEditsOnlyTheFormFields) {
  const Json added = add("Acme", tokens_.ann, {{"color", "#6366f1"}, {"icon", "AC"}});
  // Set by hand to a status that the form does not carry, so an edit that rewrote the whole row
  // would show.
  sql("UPDATE dizoz_accounts SET status = 'auth_failed'");
  const std::size_t mark = events();
  // A colour of blanks and a null icon both clear the stored value.
  const Json updated =
      ok("update_account",
         {{"request", {{"id", added["id"]}, {"displayName", " Acme Two "}, {"color", "  "}, {"icon", nullptr}}}});
  expect_account_keys(updated);
  EXPECT_EQ(updated["displayName"], "Acme Two");
  EXPECT_EQ(updated["color"], nullptr);
  EXPECT_EQ(updated["icon"], nullptr);
  EXPECT_EQ(updated["status"], "auth_failed");
  EXPECT_EQ(updated["tokenHint"], added["tokenHint"]);
  EXPECT_EQ(updated["dizozUserId"], added["dizozUserId"]);
  EXPECT_EQ(error("update_account", {{"request", {{"id", "no-such-id"}, {"displayName", "X"}}}}),
            app_error("not_found", "Company account not found."));
  EXPECT_EQ(error("update_account", {{"request", {{"id", added["id"]}, {"displayName", " "}}}}),
            app_error("validation", "Company name must be 1-80 characters."));
  // Unlike adding an account, an edit raises no event, whether it succeeds or is refused.
  EXPECT_TRUE(events_since(mark).empty());
}

TEST_F(AccountCommandsIpc, TestDizozTokenNamesTheUserAndStoresNothing) {
  struct Case {
    std::string token;
    std::string message;
    // Held as JSON so that null (the user has none) and an empty string stay two different
    // answers.
    Json user_name;
    Json user_email;
  };
  // The message names the user by address, then by name, then by the fixed words `Dizoz user`. An
  // empty address still counts as an address, so Eve's message has nothing between `as` and the
  // full stop.
  const std::vector<Case> cases = {
      {tokens_.ann, "Connected as ann@example.com. 2 organization(s) visible.", "Ann", "ann@example.com"},
      {tokens_.named, "Connected as Nora. 2 organization(s) visible.", "Nora", nullptr},
      {tokens_.nameless, "Connected as Dizoz user. 2 organization(s) visible.", nullptr, nullptr},
      {tokens_.empty_mail, "Connected as . 2 organization(s) visible.", "Eve", ""},
  };
  for (const Case& test : cases) {
    const Json result = ok("test_dizoz_token", {{"token", " " + test.token + "\n"}});
    EXPECT_EQ(result, Json({{"ok", true},
                            {"userName", test.user_name},
                            {"userEmail", test.user_email},
                            {"organizations", {"Acme Org", "Beta Org"}},
                            {"existingAccountName", nullptr},
                            {"message", test.message}}))
        << result.dump();
  }

  add("Ann's company", tokens_.ann);
  const std::size_t mark = events();
  const Json known = ok("test_dizoz_token", {{"token", tokens_.ann_second}});
  // This token was never stored. The match comes from its user, 42, who is the one behind Ann's
  // company.
  EXPECT_EQ(known["existingAccountName"], "Ann's company");

  // Replaces the fake's answer with an empty list: a user who sees no organization is still a
  // successful test.
  fake_.script("/api/orgs", Json::array({{{"status", 200}, {"json", {{"data", Json::array()}}}}}));
  const Json no_orgs = ok("test_dizoz_token", {{"token", tokens_.bob}});
  EXPECT_EQ(no_orgs["organizations"], Json::array());
  EXPECT_EQ(no_orgs["message"], "Connected as bob@example.com. 0 organization(s) visible.");

  EXPECT_EQ(error("test_dizoz_token", {{"token", "unknown-token-0123456789"}}),
            app_error("dizoz_auth", "Dizoz rejected the API token (401). It may be invalid, expired or revoked."));
  EXPECT_EQ(error("test_dizoz_token", {{"token", "  "}}), app_error("validation", "Enter a Dizoz API token."));
  EXPECT_TRUE(events_since(mark).empty());
  EXPECT_EQ(ok("list_accounts").size(), 1u);
  // Bob's token was accepted by Dizoz a few steps above, and even so the test of a token must not
  // store it.
  EXPECT_EQ(keyring_listing().find(tokens_.bob), std::string::npos);
}

TEST_F(AccountCommandsIpc, ReplaceTokenGuardsTheIdentity) {
  const Json added = add("Acme", tokens_.ann);
  const std::string id = added["id"];
  const std::string secret_ref = "acct:" + id;

  // Bob is user 7 while the account was connected as user 42, so without the flag the switch is
  // refused.
  const Json other = error("replace_account_token", {{"request", {{"id", id}, {"token", tokens_.bob}}}});
  EXPECT_EQ(other, app_error("conflict",
                             "This token belongs to a different Dizoz user (bob@example.com) than the one this "
                             "company was connected with (ann@example.com). Confirm to switch identities."));
  // The refusal comes before the old token is overwritten; the account keeps working with it.
  EXPECT_EQ(keyring_lookup(secret_ref), tokens_.ann);

  // The same user needs no flag; the row keeps pointing at the reference it names.
  sql("UPDATE dizoz_accounts SET status = 'disconnected'");
  const std::size_t mark = events();
  // Ann's second token has the same user 42. It takes the old token's place under the same
  // reference and turns the disconnected account active again.
  const Json same = ok("replace_account_token", {{"request", {{"id", id}, {"token", tokens_.ann_second}}}});
  EXPECT_EQ(same["status"], "active");
  // Worked out from the token in use: this one ends in `abcdef`, so the hint shows `cdef` after
  // the ellipsis.
  EXPECT_EQ(same["tokenHint"], "\xE2\x80\xA6" + tokens_.ann_second.substr(tokens_.ann_second.size() - 4));
  EXPECT_EQ(keyring_lookup(secret_ref), tokens_.ann_second);

  // With the flag the stored identity follows the token: id, address and name all become Bob's.
  const Json switched =
      ok("replace_account_token", {{"request", {{"id", id}, {"token", tokens_.bob}, {"allowIdentityChange", true}}}});
  EXPECT_EQ(switched["dizozUserId"], "7");
  EXPECT_EQ(switched["dizozUserEmail"], "bob@example.com");
  EXPECT_EQ(switched["dizozUserName"], "Bob");
  EXPECT_EQ(keyring_lookup(secret_ref), tokens_.bob);

  // Switching to a user without a name or address clears both.
  const Json anonymous = ok("replace_account_token",
                            {{"request", {{"id", id}, {"token", tokens_.nameless}, {"allowIdentityChange", true}}}});
  EXPECT_EQ(anonymous["dizozUserId"], "8");
  EXPECT_EQ(anonymous["dizozUserEmail"], nullptr);
  EXPECT_EQ(anonymous["dizozUserName"], nullptr);
  // Covers the three successful replacements above: none of them raises an event.
  EXPECT_TRUE(events_since(mark).empty());

  // An unknown id is refused before Dizoz is asked.
  fake_.reset();
  EXPECT_EQ(error("replace_account_token", {{"request", {{"id", "nope"}, {"token", tokens_.bob}}}}),
            app_error("not_found", "Company account not found."));
  // An empty request list since the reset shows that the unknown id was settled locally.
  EXPECT_EQ(fake_.requests(), Json::array());
  EXPECT_TRUE(error("replace_account_token",
                    {{"request", {{"id", id}, {"token", tokens_.bob}, {"allowIdentityChange", nullptr}}}})
                  .is_string());
}

TEST_F(AccountCommandsIpc, ConnectionTestRecordsOnlyWhatDizozSaid) {
  const std::string id = add("Acme", tokens_.ann)["id"];
  const auto status = [&] { return ok("list_accounts")[0]["status"]; };
  // Starts from `error`, so that the change to `active` after a good test can be seen.
  sql("UPDATE dizoz_accounts SET status = 'error'");
  const std::size_t mark = events();

  EXPECT_EQ(ok("test_account_connection", {{"id", id}}),
            Json({{"ok", true},
                  {"userName", "Ann"},
                  {"userEmail", "ann@example.com"},
                  {"organizations", {"Acme Org", "Beta Org"}},
                  {"existingAccountName", nullptr},
                  {"message", "Token works. 2 organization(s) visible."}}));
  EXPECT_EQ(status(), "active");

  // A refusal of the organizations after a good user still marks the token as refused.
  fake_.script("/api/orgs", Json::array({{{"status", 403}, {"json", {{"message", "Forbidden."}}}}}));
  // The user request succeeds and only the organizations are refused with 403; that alone is
  // enough for `auth_failed`.
  const Json forbidden = error("test_account_connection", {{"id", id}});
  EXPECT_EQ(forbidden["kind"], "dizoz_auth") << forbidden.dump();
  EXPECT_EQ(status(), "auth_failed");

  // Rate limited on every attempt: an error, the status as it was.
  Json busy = Json::array();
  for (int i = 0; i < 4; ++i) busy.push_back({{"status", 429}, {"json", {{"message", "Too many."}}}});
  fake_.script("/api/me", busy);
  EXPECT_EQ(error("test_account_connection", {{"id", id}})["kind"], "dizoz_rate_limited");
  // Still the status from the step before: a rate limit says nothing about the token, so neither
  // `active` nor `error` may be written.
  EXPECT_EQ(status(), "auth_failed");

  EXPECT_EQ(ok("disconnect_account", {{"id", id}})["status"], "disconnected");
  // The disconnect removed the token, so there is nothing to test with. The error comes from the
  // secret store, and the status stays `disconnected`.
  EXPECT_EQ(error("test_account_connection", {{"id", id}}),
            app_error("secret_store", "No token stored for this account. Replace the token."));
  EXPECT_EQ(status(), "disconnected");
  EXPECT_EQ(error("test_account_connection", {{"id", "nope"}}), app_error("not_found", "Company account not found."));
  EXPECT_TRUE(events_since(mark).empty());
}

TEST_F(AccountCommandsIpc, ConnectionTestAgainstAClosedPortLeavesTheStatus) {
  const std::string id = add("Acme", tokens_.ann)["id"];
  EXPECT_EQ(ipc_->finish(), 0);
  // Empties the optional once the first driver has ended; the next one takes over the same home,
  // so the account and its token are still there.
  ipc_.reset();
  auto closed = env();
  closed["CVN_IPC_DIZOZ_BASE_URL"] = "https://127.0.0.1:9/api";
  ipc_.emplace(closed);
  // A connection that cannot be made is no verdict on the token, so the account stays `active`.
  EXPECT_EQ(error("test_account_connection", {{"id", id}})["kind"], "network");
  EXPECT_EQ(ok("list_accounts")[0]["status"], "active");
}

TEST_F(AccountCommandsIpc, DisconnectAndRemove) {
  const Json kept = add("Kept", tokens_.ann);
  const Json gone = add("Gone", tokens_.bob);
  const std::string kept_id = kept["id"];
  const std::string gone_id = gone["id"];
  {
    auto c = must(Connection::open((data_dir() / "corvane.sqlite").string()));
    // Both accounts get the same set of rows, one for each table. After one is removed, a count of
    // 1 therefore shows that its rows went and the other's stayed.
    for (const auto& [server, account] : {std::pair{"s-kept", kept_id}, std::pair{"s-gone", gone_id}}) {
      // `server` is a plain C string here; turning one side into std::string compares the text and
      // not the pointers.
      const std::int64_t number = server == std::string("s-kept") ? 1 : 2;
      testing::seed_server(c, server, account, server, number);
      testing::seed_ssh_config(c, server);
      testing::seed_sample(c, std::string(server) + "-h1", server, "2024-03-01T10:00:00.000Z", false);
      testing::seed_error(c, std::string(server) + "-e1", server, std::string(server) + "-h1",
                          "2024-03-01T10:00:00.000Z", "ssh_unavailable", "down");
      must(
          c.execute("INSERT INTO service_expectations (server_id, service_key, expectation, updated_at) "
                    "VALUES (?1, 'nginx', 'required', 't')",
                    server));
      must(c.execute("INSERT INTO dizoz_sync_runs (id, account_id, started_at, status) VALUES (?1, ?2, 't', 'success')",
                     "sync-" + std::string(server), account));
    }
    must(
        c.execute("INSERT INTO health_runs (id, scope, started_at, requested, status) "
                  "VALUES ('run-1', 'all', 't', 2, 'completed')"));
  }

  // Twice: the second deletion finds no token and is no error either.
  const std::size_t mark = events();
  for (int i = 0; i < 2; ++i) {
    const Json disconnected = ok("disconnect_account", {{"id", kept_id}});
    expect_account_keys(disconnected);
    // Only the token goes: the hint and the server stay with the account.
    EXPECT_EQ(disconnected["status"], "disconnected");
    EXPECT_EQ(disconnected["tokenHint"], kept["tokenHint"]);
    EXPECT_EQ(disconnected["serverCount"], 1);
  }
  EXPECT_EQ(keyring_lookup("acct:" + kept_id), "");
  EXPECT_TRUE(events_since(mark).empty());
  EXPECT_EQ(error("disconnect_account", {{"id", "nope"}}), app_error("not_found", "Company account not found."));

  // Without deleteData the request is refused and nothing is touched.
  EXPECT_TRUE(error("remove_account", {{"request", {{"id", gone_id}}}}).is_string());
  // The request may also be an array, the id first and then the flag. An array with the id alone
  // lacks the flag and is refused like the object above.
  EXPECT_TRUE(error("remove_account", {{"request", Json::array({gone_id})}}).is_string());
  EXPECT_EQ(keyring_lookup("acct:" + gone_id), tokens_.bob);
  EXPECT_TRUE(events_since(mark).empty());

  // Keeping the data: disconnected, servers still there.
  EXPECT_EQ(ok("remove_account", {{"request", Json::array({kept_id, false})}}), nullptr);
  // The account was disconnected already, yet its removal still raises one event.
  EXPECT_EQ(events_since(mark), std::vector<Json>{accounts_event()});

  EXPECT_EQ(ok("remove_account", {{"request", {{"id", gone_id}, {"deleteData", true}}}}), nullptr);
  EXPECT_EQ(events_since(mark), (std::vector<Json>{accounts_event(), accounts_event()}));
  EXPECT_EQ(keyring_lookup("acct:" + gone_id), "");
  const Json listed = ok("list_accounts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], kept_id);
  EXPECT_EQ(listed[0]["status"], "disconnected");
  EXPECT_EQ(listed[0]["serverCount"], 1);
  // Removing again is an error, unlike a repeated disconnect, because the row itself is gone.
  EXPECT_EQ(error("remove_account", {{"request", {{"id", gone_id}, {"deleteData", true}}}}),
            app_error("not_found", "Company account not found."));

  // The driver ends before the rows are counted, so the counts show its final state.
  EXPECT_EQ(ipc_->finish(), 0);
  ipc_.reset();
  auto c = must(Connection::open((data_dir() / "corvane.sqlite").string()));
  // The argument is pasted after FROM, so it can be a table name or a table name with a condition,
  // as the last two checks use it. -1 would mean that the query gave no row.
  const auto count = [&](const std::string& table) {
    return must(c.query_optional("SELECT COUNT(*) FROM " + table, [](Row& row) { return row.i64(0); })).value_or(-1);
  };
  // Only the kept account's rows are left; the run names no account and stays.
  for (const std::string table : {"servers", "server_ssh_config", "health_samples", "health_errors",
                                  "service_expectations", "dizoz_sync_runs", "health_runs"}) {
    EXPECT_EQ(count(table), 1) << table;
  }
  // The counts above only say that one row is left; these two show that it is the kept account's.
  EXPECT_EQ(count("servers WHERE id = 's-kept'"), 1);
  EXPECT_EQ(count("dizoz_sync_runs WHERE account_id = '" + kept_id + "'"), 1);
}

}  // namespace
}  // namespace corvane
