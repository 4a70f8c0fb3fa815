// The headless driver run as a real process in a temporary home: the program's own set-up,
// commands and log output, as the desktop window would meet them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "persistence/db.h"
#include "support/ipc_process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::IpcProcess;
using testing::TempDir;

// HOME points at the test's own directory, so the data directory lands under it. Without `demo`
// the variable CVN_DEMO is not in the map at all, which is a different case from an empty value.
std::map<std::string, std::string> env_for(const TempDir& home, std::optional<std::string> demo = std::nullopt) {
  std::map<std::string, std::string> env = {{"HOME", home.path().string()}, {"NO_COLOR", "1"}};
  if (demo) env["CVN_DEMO"] = *demo;
  return env;
}

TEST(IpcDriver, FirstStartCreatesThePrivateDataDirectoryAndLogsTheStart) {
  TempDir home;
  IpcProcess ipc(env_for(home));
  const auto info = ipc.call(1, "get_app_info");
  ASSERT_TRUE(info) << ipc.stderr_text();
  // The driver has ended before its log is searched, so the text read below is complete.
  EXPECT_EQ(ipc.finish(), 0);

  const auto data_dir = home.path() / ".local/share/com.brenlow.corvane";
  struct stat dir_info{};
  ASSERT_EQ(::stat(data_dir.c_str(), &dir_info), 0);
  // The mask keeps the permission bits only: the owner has full access, group and others none.
  EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
  struct stat db_info{};
  ASSERT_EQ(::stat((data_dir / "corvane.sqlite").c_str(), &db_info), 0);
  EXPECT_EQ(db_info.st_mode & 0777, 0600u);

  const std::string log = ipc.stderr_text();
  // The closing newline is part of the match, so no further field may follow data_dir in this
  // record.
  EXPECT_NE(log.find(" INFO corvane_lib: Corvane started demo=false data_dir=\"" + data_dir.string() + "\"\n"),
            std::string::npos)
      << log;
  // These two characters open a terminal colour sequence.
  EXPECT_EQ(log.find("\x1b["), std::string::npos) << "NO_COLOR must turn colours off";

  const Json& value = (*info)["value"];
  EXPECT_EQ((*info)["ok"], true);
  EXPECT_EQ(value["version"], "0.1.8");
  EXPECT_EQ(value["dataDir"], data_dir.string());
  EXPECT_EQ(value["databasePath"], (data_dir / "corvane.sqlite").string());
  EXPECT_EQ(value["appKnownHostsPath"], (data_dir / "known_hosts").string());
  EXPECT_EQ(value["secretBackend"], "Secret Service keyring");
  EXPECT_EQ(value["sshBinary"], "/usr/bin/ssh");
  EXPECT_EQ(value["demoMode"], false);
  EXPECT_EQ(value["platform"], "linux");
}

TEST(IpcDriver, DemoSwitchTakesOnlyExactValues) {
  // Unset and empty are separate rows. Only the exact texts `1` and `true` turn the demo on;
  // `TRUE` and `yes` do not.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"", false},    {"0", false}, {"false", false},
      {"TRUE", false},       {"yes", false}, {"1", true},  {"true", true},
  };
  for (const auto& [value, demo] : cases) {
    // Each case gets a new home, so the database file found at its end can only come from this
    // start.
    TempDir home;
    IpcProcess ipc(env_for(home, value));
    const auto info = ipc.call(1, "get_app_info");
    ASSERT_TRUE(info) << ipc.stderr_text();
    const Json& answer = (*info)["value"];
    const std::string label = value.value_or("<unset>");
    EXPECT_EQ(answer["demoMode"], demo) << label;
    EXPECT_TRUE(answer["databasePath"].get<std::string>().ends_with(demo ? "/demo.sqlite" : "/corvane.sqlite"))
        << label;
    // The leading slash makes the whole file name count: a bare `known_hosts` would also match the
    // end of `demo_known_hosts`.
    EXPECT_TRUE(answer["appKnownHostsPath"].get<std::string>().ends_with(demo ? "/demo_known_hosts" : "/known_hosts"))
        << label;
    EXPECT_EQ(answer["secretBackend"], demo ? "In-memory (demo/test only)" : "Secret Service keyring") << label;
    EXPECT_EQ(ipc.finish(), 0);
    // The reported path is one thing, the file on disk another: this checks that the start really
    // made the one it named.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/com.brenlow.corvane" /
                                        (demo ? "demo.sqlite" : "corvane.sqlite")))
        << label;
  }
}

TEST(IpcDriver, SettingsRoundTripThroughTheCommands) {
  TempDir home;
  {
    IpcProcess ipc(env_for(home));
    const auto defaults = ipc.call(1, "get_settings");
    ASSERT_TRUE(defaults);
    EXPECT_EQ((*defaults)["value"]["recoveredFromCorruption"], false);
    EXPECT_EQ((*defaults)["value"]["settings"]["concurrency"], 4);

    // A key the settings do not have is dropped from the answer and does not make the request
    // fail.
    const auto saved = ipc.call(2, "save_settings", {{"settings", {{"concurrency", 8}, {"unknown", 1}}}});
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["ok"], true);
    EXPECT_EQ((*saved)["value"]["concurrency"], 8);
    EXPECT_FALSE((*saved)["value"].contains("unknown"));

    // Zero lies just below the range of 1 to 10. The refusal must leave the saved 8 alone, which
    // the second process below confirms.
    const auto invalid = ipc.call(3, "save_settings", {{"settings", {{"concurrency", 0}}}});
    ASSERT_TRUE(invalid);
    EXPECT_EQ((*invalid)["ok"], false);
    EXPECT_EQ((*invalid)["error"],
              (Json{{"kind", "validation"}, {"message", "Concurrency must be between 1 and 10."}}));
    EXPECT_EQ(ipc.finish(), 0);
  }
  // A second process on the same home, started once the first has ended: the 8 can only come from
  // disk.
  IpcProcess again(env_for(home));
  const auto reloaded = again.call(1, "get_settings");
  ASSERT_TRUE(reloaded);
  EXPECT_EQ((*reloaded)["value"]["settings"]["concurrency"], 8);
  EXPECT_EQ(again.finish(), 0);
}

TEST(IpcDriver, ArgumentErrorsAndUnknownCommandsArePlainStrings) {
  TempDir home;
  IpcProcess ipc(env_for(home));
  // 4.0 would be within the range, but it is written as a fraction and fails while the arguments
  // are read. Such an error is a plain string, where a failed validation gives an object with kind
  // and message.
  const auto fraction = ipc.call(1, "save_settings", {{"settings", {{"concurrency", 4.0}}}});
  ASSERT_TRUE(fraction);
  EXPECT_EQ((*fraction)["ok"], false);
  ASSERT_TRUE((*fraction)["error"].is_string());
  EXPECT_TRUE(
      (*fraction)["error"].get<std::string>().starts_with("invalid args `settings` for command `save_settings`: "))
      << (*fraction)["error"];

  const auto missing = ipc.call(2, "save_settings", Json::object());
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["error"], "invalid args `settings` for command `save_settings`: missing required key");

  // The capital G is the whole difference: command names are case-sensitive.
  const auto unknown = ipc.call(3, "Get_settings");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (Json{{"id", 3}, {"ok", false}, {"error", "Command Get_settings not found"}}));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(IpcDriver, OverlappingCallsAreAllAnswered) {
  TempDir home;
  IpcProcess ipc(env_for(home));
  // All ten requests go out before the first reply is read; odd ids ask for the settings, even
  // ones for the app info.
  for (int id = 1; id <= 10; ++id) ipc.send(id, id % 2 ? "get_settings" : "get_app_info");
  std::set<int> answered;
  for (int id = 1; id <= 10; ++id) {
    const auto reply = ipc.reply(id);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ((*reply)["ok"], true);
    answered.insert((*reply)["id"].get<int>());
  }
  // A set, so an id answered twice in place of another would leave fewer than ten.
  EXPECT_EQ(answered.size(), 10u);
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(IpcDriver, DataDirectoryThatIsAFileEndsTheStart) {
  TempDir home;
  std::filesystem::create_directories(home.path() / ".local/share");
  // A plain file now has the name the data directory needs, so the start fails before a command is
  // sent.
  testing::write_file(home.path() / ".local/share/com.brenlow.corvane", "not a folder");
  IpcProcess ipc(env_for(home));
  EXPECT_EQ(ipc.finish(), 1);
  EXPECT_NE(ipc.stderr_text().find("File exists"), std::string::npos) << ipc.stderr_text();
}

// The owner made the database read-only; a start that cannot use it must not make it writable
// again on its way out. Root writes whatever the mode, so for root the driver runs as nobody.
TEST(IpcDriver, ARefusedStartLeavesAReadOnlyDatabaseAsItWas) {
  TempDir home;
  const auto data_dir = home.path() / ".local/share/com.brenlow.corvane";
  const auto file = data_dir / "corvane.sqlite";
  {
    IpcProcess first(env_for(home));
    ASSERT_TRUE(first.call(1, "get_settings")) << first.stderr_text();
    EXPECT_EQ(first.finish(), 0);
  }
  // Stays empty for an ordinary user; only root needs the program that changes the user first.
  std::vector<std::string> launcher;
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(home.path().c_str(), kNobody, kNobody), 0);
    // The entries change owner too, since the first start made them private to its own user.
    // lchown acts on a link itself and not on what it points to.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
  const std::string before = testing::read_file(file);

  IpcProcess refused(env_for(home), launcher);
  EXPECT_EQ(refused.finish(), 1) << refused.stderr_text();
  EXPECT_NE(refused.stderr_text().find("readonly database"), std::string::npos) << refused.stderr_text();
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The wider mask takes in the set-user, set-group and sticky bits, so a change to those would
  // show as well.
  EXPECT_EQ(info.st_mode & 07777, 0400u);
  // Compared inside EXPECT_TRUE so that a failure prints the message and not two whole database
  // images.
  EXPECT_TRUE(testing::read_file(file) == before) << "the refused start changed the file";
}

TEST(IpcDriver, UnreadableRequestsAreAnsweredUnderTheirId) {
  using namespace std::string_literals;
  TempDir home;
  IpcProcess ipc(env_for(home));
  // 1e309 is above the largest double, about 1.8e308, so the number cannot be held; the reply must
  // still carry id 41.
  ipc.send_line(R"({"id":41,"cmd":"get_settings","args":{"n":1e309}})");
  const auto overflow = ipc.reply(41);
  ASSERT_TRUE(overflow) << ipc.stderr_text();
  EXPECT_EQ((*overflow)["ok"], false);
  const std::string message = (*overflow)["error"].get<std::string>();
  EXPECT_TRUE(message.starts_with("invalid request: number overflow")) << message;
  // The JSON library's own exception label must not reach the caller.
  EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;

  // The `s` suffix keeps the NUL and the text after it; a plain C string would end at the NUL. The
  // object is 30 characters long, so the first surplus character, the NUL, stands at column 31.
  ipc.send_line("{\"id\":42,\"cmd\":\"get_settings\"}\0junk"s);
  const auto trailing = ipc.reply(42);
  ASSERT_TRUE(trailing) << ipc.stderr_text();
  EXPECT_EQ(*trailing,
            (Json{{"id", 42}, {"ok", false}, {"error", "invalid request: trailing characters at line 1 column 31"}}));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(IpcDriver, OneProcessPerDataDirectory) {
  TempDir home;
  const auto data_dir = home.path() / ".local/share/com.brenlow.corvane";
  IpcProcess first(env_for(home));
  ASSERT_TRUE(first.call(1, "get_app_info")) << first.stderr_text();
  // A run of the first process, still going.
  {
    // The test opens the file beside the running driver: what turns away a second Corvane does not
    // stop another database connection.
    auto db = Database::open(data_dir / "corvane.sqlite").value();
    ASSERT_TRUE(db->step([](Connection& c) {
      return c.execute(
          "INSERT INTO health_runs (id, scope, started_at, requested, status) "
          "VALUES ('live', 'all', '2024-05-01T09:30:00.250Z', 3, 'running')");
    }));
  }
  const auto run_status = [&] {
    auto db = Database::open(data_dir / "corvane.sqlite").value();
    return db
        ->step([](Connection& c) {
          return c.query_optional("SELECT status FROM health_runs WHERE id = 'live'",
                                  [](Row& row) { return row.text(0); });
        })
        .value()
        .value_or("<none>");
  };

  IpcProcess second(env_for(home));
  EXPECT_EQ(second.finish(), 1);
  EXPECT_NE(second.stderr_text().find("Another Corvane is already using " + data_dir.string() + "."), std::string::npos)
      << second.stderr_text();
  // The refused start must not repair anything: the row belongs to a process that is still alive.
  EXPECT_EQ(run_status(), "running");
  ASSERT_TRUE(first.call(2, "get_settings"));
  EXPECT_EQ(first.finish(), 0);

  // Once the first has gone, the next start is the only one and repairs what it left.
  IpcProcess third(env_for(home));
  ASSERT_TRUE(third.call(1, "get_app_info")) << third.stderr_text();
  EXPECT_EQ(third.finish(), 0);
  // The same row that the refused start had to leave as `running` is now closed by a start that
  // has the directory to itself.
  EXPECT_EQ(run_status(), "interrupted");
}

}  // namespace
}  // namespace corvane
