// Terminal sessions through the headless driver: fake terminal programs in ~/.local/bin record
// what they were started with, so every launch kind, the session script and the failures show.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "persistence/db.h"
#include "support/db_seed.h"
#include "support/fleet_seed.h"
#include "support/ipc_process.h"
#include "support/program_home.h"
#include "support/release_gate.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Opens SSH terminals through the real driver, with shell scripts standing in for the terminal
// programs. TerminalFleet prepares a home with three servers (one with manual SSH settings, one
// with an alias, one with none) and installs a recording script under each of these names. A test
// starts the driver, chooses a terminal, sends the call and then collects the recorded command
// lines, which also clears them for the next call. Tests that depend on which program gets started
// are skipped when a real one is found in a system folder.
constexpr const char* kTerminals[] = {"kitty", "ghostty", "alacritty", "wezterm", "x-terminal-emulator"};

class TerminalFleet {
 public:
  TerminalFleet() : launches_(home_.path() / "launches") {
    fs::create_directories(home_.data_dir());
    fs::create_directories(launches_);
    // The apostrophe and the space are deliberate: the path must arrive as one argument and must
    // survive being quoted in a shell script.
    key_ = home_.path() / "keys/o'brien key";
    fs::create_directories(key_.parent_path());
    write_file(key_, "not a real key\n");
    auto db = must(Database::open(home_.database_file()));
    must(db->step([&](Connection& c) -> Result<void> {
      seed_account(c, "acct", "Acme");
      // The tab shows what becomes of control characters when the name is written into the session
      // script.
      seed_server(c, "s-host", "acct", "srv-host\twith a tab", 1);
      seed_server(c, "s-alias", "acct", "srv-alias", 2);
      seed_server(c, "s-none", "acct", "srv-none", 3);
      seed_manual_ssh(c, "s-host", ManualSsh{"db.example.com", 2222, "dizoz", key_.string()});
      must(c.execute(
          "INSERT INTO server_ssh_config (server_id, mode, profile_alias, created_at, updated_at) "
          "VALUES ('s-alias', 'alias', 'web-alias', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')"));
      return {};
    }));
    for (const char* name : kTerminals) {
      // The last match wins, which is enough, as tests need to know whether there is one and a
      // name for the skip message.
      if (fs::exists(fs::path("/usr/bin") / name) || fs::exists(fs::path("/usr/local/bin") / name) ||
          fs::exists(fs::path("/snap/bin") / name)) {
        system_terminal_ = name;
      }
      fake(name, "");
    }
  }

  // A fake terminal that records its arguments (NUL-separated, one file per launch), then runs `tail`.
  void fake(const std::string& name, const std::string& tail) {
    const fs::path path = home_.path() / ".local/bin" / name;
    fs::create_directories(path.parent_path());
    // $$ is the shell's own process id, so launches do not overwrite each other and a test can
    // read the id of a running stub from the file name.
    const std::string out = (launches_ / "launch-$$").string();
    // printf repeats its format for each argument, so the file holds the program path and then the
    // arguments, a NUL after each. The rename at the end means a file without .tmp is complete.
    // `tail` runs afterwards, so a stub that fails or waits has still left its record.
    write_file(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"" + out + ".tmp\" && mv \"" + out + ".tmp\" \"" +
                         out + "\"\n" + tail);
    fs::permissions(path, fs::perms::owner_all);
  }

  IpcProcess start(bool demo = false, std::map<std::string, std::string> env = {}) {
    // insert leaves existing keys alone, so a value the caller passed for HOME or NO_COLOR is
    // kept.
    env.insert({{"HOME", home_.path().string()}, {"NO_COLOR", "1"}});
    if (demo) env["CVN_DEMO"] = "1";
    return IpcProcess(env);
  }

  std::vector<std::vector<std::string>> take_launches() {
    std::vector<std::vector<std::string>> all;
    for (const auto& entry : fs::directory_iterator(launches_)) {
      if (entry.path().extension() == ".tmp") continue;
      std::vector<std::string> words;
      std::istringstream in(read_file(entry.path()));
      // Splitting at NUL keeps spaces and line breaks inside an argument as they were.
      for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
      all.push_back(std::move(words));
      // Taken launches are deleted, so the next call returns just what was started since. The
      // order of the list is that of the directory, not of the launches.
      fs::remove(entry.path());
    }
    return all;
  }

  const fs::path& home() const { return home_.path(); }
  fs::path data_dir() const { return home_.data_dir(); }
  const fs::path& key() const { return key_; }
  const fs::path& launches() const { return launches_; }
  // A real terminal program in a system folder would be found before the fakes.
  const std::optional<std::string>& system_terminal() const { return system_terminal_; }

 private:
  // Has to stay the first member: launches_ is built from its path in the constructor's
  // initializer list.
  ProgramHome home_;
  fs::path launches_;
  fs::path key_;
  std::optional<std::string> system_terminal_;
};

void prefer(IpcProcess& ipc, int id, const std::string& terminal) {
  const auto saved = ipc.call(id, "save_settings", {{"settings", {{"preferredTerminal", terminal}}}});
  ASSERT_TRUE(saved && (*saved)["ok"] == true) << (saved ? saved->dump() : ipc.stderr_text());
}

Json open_terminal(IpcProcess& ipc, int id, const std::vector<std::string>& ids) {
  const auto reply = ipc.call(id, "open_ssh_terminal", {{"serverIds", ids}});
  // A test cannot go on without an answer; the exception ends it and gtest reports the driver's
  // error output.
  if (!reply) throw std::runtime_error("no reply: " + ipc.stderr_text());
  return *reply;
}

// ssh takes several files in UserKnownHostsFile, separated by spaces, so the path is quoted to
// remain one file even with a space in it.
std::string known_hosts_option_tail(const TerminalFleet& fleet) {
  return "\"" + (fleet.data_dir() / "known_hosts").string() + "\"";
}

TEST(TerminalCommands, RefusalsComeBeforeAnyLaunch) {
  TerminalFleet fleet;
  {
    auto demo = fleet.start(true);
    // The empty list would be refused as well; getting the demo message shows that the demo check
    // comes first.
    const Json refused = open_terminal(demo, 1, {});
    EXPECT_EQ(refused["error"]["kind"], "validation");
    EXPECT_EQ(refused["error"]["message"], "Opening a terminal is disabled in demo mode (the servers are fictional).");
    EXPECT_EQ(demo.finish(), 0);
  }
  auto ipc = fleet.start();
  EXPECT_EQ(open_terminal(ipc, 2, {})["error"]["message"], "Open SSH for 1 to 10 servers at a time.");
  // Eleven is the first number above the limit. The ids are all the same, so repeats count towards
  // it.
  EXPECT_EQ(open_terminal(ipc, 3, std::vector<std::string>(11, "s-host"))["error"]["message"],
            "Open SSH for 1 to 10 servers at a time.");
  // A terminal that is not installed can still be saved as the preference; the refusal comes when
  // it is opened.
  prefer(ipc, 4, "warp");
  EXPECT_EQ(open_terminal(ipc, 5, {"s-host"})["error"]["message"],
            "Warp isn't installed. Pick another terminal in Settings → Terminal.");
  prefer(ipc, 6, "kitty");
  // Removed while the driver runs, so the refusal below shows that the program is looked for at
  // the time of the call.
  fs::remove(fleet.home() / ".local/bin/kitty");
  if (!fleet.system_terminal()) {
    EXPECT_EQ(open_terminal(ipc, 7, {"s-host"})["error"]["message"],
              "kitty isn't installed. Pick another terminal in Settings → Terminal.");
  }
  const auto listed = ipc.call(8, "list_terminal_apps");
  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, bool>> installed;
  for (const auto& app : (*listed)["value"]) installed.emplace_back(app["id"], app["installed"]);
  if (!fleet.system_terminal()) {
    EXPECT_EQ(installed, (std::vector<std::pair<std::string, bool>>{{"terminal", true},
                                                                    {"iterm2", false},
                                                                    {"ghostty", true},
                                                                    {"wezterm", true},
                                                                    {"kitty", false},
                                                                    {"alacritty", true},
                                                                    {"warp", false}}));
  }
  EXPECT_EQ(ipc.finish(), 0);
  // None of the refused calls started a stub.
  EXPECT_TRUE(fleet.take_launches().empty());
}

TEST(TerminalCommands, EachLaunchKindGetsTheSshCommandLineInItsForm) {
  TerminalFleet fleet;
  if (fleet.system_terminal()) GTEST_SKIP() << *fleet.system_terminal() << " is installed system-wide";
  auto ipc = fleet.start();
  // The manual settings as ssh options: port, user and key, then "--", which ends the options so
  // that the host cannot be read as one.
  const std::vector<std::string> host_tail = {
      "-p", "2222", "-l", "dizoz", "-i", fleet.key().string(), "-o", "IdentitiesOnly=yes", "--", "db.example.com"};
  struct Case {
    std::string terminal;
    std::vector<std::string> before_ssh;
  };
  // The words a terminal needs in front of the command it is to run; kitty takes the command
  // directly.
  const std::vector<Case> cases = {
      {"kitty", {}}, {"ghostty", {"-e"}}, {"alacritty", {"-e"}}, {"wezterm", {"start", "--"}}};
  int id = 10;
  for (const Case& c : cases) {
    prefer(ipc, ++id, c.terminal);
    const Json opened = open_terminal(ipc, ++id, {"s-host", "s-alias"});
    ASSERT_EQ(opened["value"], 2) << c.terminal << opened.dump();
    auto launches = fleet.take_launches();
    ASSERT_EQ(launches.size(), 2u) << c.terminal;
    // Directory order is not fixed. Sorted by the last word, "db.example.com" comes before
    // "web-alias".
    std::sort(launches.begin(), launches.end(), [](const auto& a, const auto& b) { return a.back() < b.back(); });
    for (const auto& words : launches) {
      EXPECT_EQ(words[0], (fleet.home() / ".local/bin" / c.terminal).string());
      std::vector<std::string> rest(words.begin() + 1, words.end());
      // Five is the shortest command, the alias one: ssh, -o, its value, "--" and the alias. The
      // check protects the indexing and erasing below.
      ASSERT_GE(rest.size(), c.before_ssh.size() + 5) << c.terminal;
      EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.begin() + c.before_ssh.size()), c.before_ssh);
      rest.erase(rest.begin(), rest.begin() + c.before_ssh.size());
      EXPECT_EQ(rest[0], "/usr/bin/ssh");
      EXPECT_EQ(rest[1], "-o");
      EXPECT_TRUE(rest[2].starts_with("UserKnownHostsFile=\"")) << rest[2];
      // The space in front shows that the app's own file comes after at least one other in the
      // list.
      EXPECT_TRUE(rest[2].ends_with(" " + known_hosts_option_tail(fleet))) << rest[2];
      rest.erase(rest.begin(), rest.begin() + 3);
      // An alias carries no port, user or key here, since ssh looks those up in its own
      // configuration.
      if (words.back() == "web-alias") {
        EXPECT_EQ(rest, (std::vector<std::string>{"--", "web-alias"})) << c.terminal;
      } else {
        EXPECT_EQ(rest, host_tail) << c.terminal;
      }
    }
  }
  EXPECT_FALSE(fs::exists(fleet.data_dir() / "sessions"));  // only the system terminal gets a script
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(TerminalCommands, SystemTerminalRunsASessionScriptThatIsRemovedLater) {
  TerminalFleet fleet;
  if (fleet.system_terminal()) GTEST_SKIP() << *fleet.system_terminal() << " is installed system-wide";
  // The terminal keeps what it was given to open, as a real one reads it, before the script goes.
  const fs::path seen = fleet.home() / "script-seen";
  // No terminal is chosen in this test, so all the stubs get the same tail. $2 is the script,
  // after "-e"; cp -p keeps its mode for the check below, and the rename makes the copy appear
  // whole.
  for (const char* name : kTerminals)
    fleet.fake(name,
               "cp -p \"$2\" '" + seen.string() + ".tmp' && mv '" + seen.string() + ".tmp' '" + seen.string() + "'\n");
  // Shortens the script's life to five seconds, so the test can watch it go without waiting a
  // minute.
  auto ipc = fleet.start(false, {{"CVN_IPC_SESSION_SCRIPT_MS", "5000"}});
  const Json opened = open_terminal(ipc, 1, {"s-host"});
  ASSERT_EQ(opened["value"], 1) << opened.dump();
  const auto launches = fleet.take_launches();
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_EQ(launches[0].size(), 3u);
  EXPECT_EQ(launches[0][1], "-e");
  const fs::path script = launches[0][2];
  EXPECT_EQ(script.parent_path(), fleet.data_dir() / "sessions");
  ASSERT_TRUE(eventually([&] { return fs::exists(seen); }));
  struct stat info{};
  ASSERT_EQ(::stat(seen.c_str(), &info), 0);
  // Owner only, and the mask takes in the set-id and sticky bits as well.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(script.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  const std::string text = read_file(seen);
  EXPECT_TRUE(
      text.starts_with("#!/bin/sh\n# Corvane: SSH session for srv-hostwith a tab\nclear\nexec '/usr/bin/ssh' '-o' "))
      << text;
  // Inside single quotes an apostrophe is written by closing the quote, adding an escaped one and
  // opening it again: o'brien becomes o'\''brien.
  const std::string quoted_key =
      "'" + fleet.key().parent_path().string() + "/o'\\''brien key' '-o' 'IdentitiesOnly=yes' '--' 'db.example.com'\n";
  EXPECT_TRUE(text.ends_with(quoted_key)) << text;
  // Its lifetime (a minute unless the driver is told) after the launch, the script goes while the
  // program still runs.
  EXPECT_TRUE(eventually([&] { return !fs::exists(script); }));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(TerminalCommands, ScriptsAnEarlierRunLeftBehindGoAtTheNextStart) {
  TerminalFleet fleet;
  const fs::path sessions = fleet.data_dir() / "sessions";
  fs::create_directories(sessions);
  const auto now = fs::file_time_type::clock::now();
  // Sets the modification time back by `age`, since that is how old the cleanup will take the
  // script to be.
  const auto script_written = [&](const std::string& name, fs::file_time_type::duration age) {
    write_file(sessions / name, "#!/bin/sh\n");
    fs::last_write_time(sessions / name, now - age);
    return sessions / name;
  };
  // The ages lie around the one-minute life: two hours is long past it, 59 seconds leaves about
  // one second, and 0 leaves nearly all of it.
  const fs::path stale = script_written("ssh-1b4e28ba-2fa1-11d2-883f-0016d3cca427.command", std::chrono::hours(2));
  const fs::path expiring =
      script_written("ssh-2c5f39cb-2fa1-11d2-883f-0016d3cca427.command", std::chrono::seconds(59));
  const fs::path fresh = script_written("ssh-3d6a4adc-2fa1-11d2-883f-0016d3cca427.command", std::chrono::seconds(0));
  // As old as the stale script but not named like one, so its age alone must not get it removed.
  const fs::path other = script_written("notes.txt", std::chrono::hours(2));
  const fs::path outside = fleet.home() / "outside.command";
  write_file(outside, "not ours\n");
  // The link's name begins and ends like a script's, but it leads out of the folder; neither the
  // link nor its target may be deleted.
  fs::create_symlink(outside, sessions / "ssh-link.command");

  auto ipc = fleet.start();
  // Answered once the start is done.
  ASSERT_TRUE(ipc.call(1, "get_settings"));
  // Checked without waiting, so old scripts must be gone before the first answer.
  EXPECT_FALSE(fs::exists(stale));
  // One the earlier run wrote less than a minute ago lives out its minute: its terminal may not
  // have read it yet.
  EXPECT_TRUE(fs::exists(fresh));
  // Had its last second left at the start, so it goes a little later, while the driver runs.
  EXPECT_TRUE(eventually([&] { return !fs::exists(expiring); }));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(sessions / "ssh-link.command"));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(TerminalCommands, FailuresStopTheCallWhereTheyHappen) {
  TerminalFleet fleet;
  if (fleet.system_terminal()) GTEST_SKIP() << *fleet.system_terminal() << " is installed system-wide";
  auto ipc = fleet.start();
  prefer(ipc, 1, "kitty");
  // The server without SSH is in the middle: the first terminal has been opened by then and stays
  // open, and the third is not tried.
  const Json stopped = open_terminal(ipc, 2, {"s-host", "s-none", "s-alias"});
  EXPECT_EQ(stopped["error"]["kind"], "validation");
  EXPECT_EQ(stopped["error"]["message"], "SSH is not configured for this server yet.");
  const auto launches = fleet.take_launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].back(), "db.example.com");

  // The spaces around the word show that the program's error output is trimmed before it goes into
  // the message.
  fleet.fake("kitty", "echo '  boom ' >&2\nexit 1\n");
  const Json boom = open_terminal(ipc, 3, {"s-alias", "s-host"});
  EXPECT_EQ(boom["error"]["kind"], "internal");
  EXPECT_EQ(boom["error"]["message"], "kitty could not be opened: boom");
  // Just the failing launch is recorded; the second server is not tried after it.
  EXPECT_EQ(fleet.take_launches().size(), 1u);
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(TerminalCommands, ALongRunningTerminalOutlivesTheProgram) {
  TerminalFleet fleet;
  if (fleet.system_terminal()) GTEST_SKIP() << *fleet.system_terminal() << " is installed system-wide";
  ReleaseGate release(fleet.home() / "release");
  fleet.fake("kitty", release.waiting_command() + "\n");
  auto ipc = fleet.start();
  prefer(ipc, 1, "kitty");
  const Json opened = open_terminal(ipc, 2, {"s-alias"});
  // Answered while the terminal still waits for its release.
  EXPECT_EQ(opened["value"], 1) << opened.dump();
  pid_t pid = -1;
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry : fs::directory_iterator(fleet.launches())) {
      const std::string name = entry.path().filename().string();
      // The name is "launch-" and the process id, so the number starts at character 7:
      // "launch-4321" gives 4321.
      if (name.starts_with("launch-") && !name.ends_with(".tmp")) pid = std::stoi(name.substr(7));
    }
    return pid > 1;
  }));
  // The terminal leads a session of its own, so it does not share the driver's and is not hung up
  // along with it.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_FALSE(process_ended(pid));
  // Let go after the check above, so that the stub ends and is not left running once the test is
  // over.
  release.release();
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
}

}  // namespace
}  // namespace corvane
