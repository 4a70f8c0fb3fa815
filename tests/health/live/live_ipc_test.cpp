// Live views through the headless driver: the two commands, their events, demo mode and a real
// OpenSSH server on loopback running the live script here.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "persistence/db.h"
#include "support/db_seed.h"
#include "support/fleet_seed.h"
#include "support/ipc_process.h"
#include "support/shell_commands.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace testing;

// A temporary home with a seeded database for one driver process. Servers are added before
// start(), which drops this side's database handle; execute() and text() open it again when
// needed, so they work while the driver runs and after it has ended.
class LiveHome {
 public:
  explicit LiveHome(bool demo) : demo_(demo), data_dir_(data_dir_for_home(home_.path())) {
    std::filesystem::create_directories(data_dir_);
    db_ = Database::open(data_dir_ / (demo ? "demo.sqlite" : "corvane.sqlite")).value();
    seed([](Connection& c) {
      seed_account(c, "acct-1", "Acme");
      seed_settings_json(c, R"({"sshConnectTimeoutSecs":30})");
    });
  }

  // Without `ssh` the server gets no SSH row, which is the case that a start must refuse.
  void add(const std::string& id, std::optional<ManualSsh> ssh) {
    seed([&](Connection& c) {
      seed_server(c, id, "acct-1", "srv-" + id, ++servers_, "missing", "127.0.0.1");
      if (ssh) seed_manual_ssh(c, id, *ssh);
    });
  }
  void add(const std::string& id, const SshdFixture& sshd) {
    add(id, ManualSsh{sshd.host(), sshd.port(), sshd.user(), sshd.client_key().string()});
    // The driver finds the server's host key here at its first connection. Appending keeps the
    // lines of servers added earlier to the same home.
    std::ofstream(data_dir_ / "known_hosts", std::ios::app) << sshd.known_hosts_line() << "\n";
  }

  // Changes stored rows, also while the driver runs.
  void execute(const std::string& sql, const std::string& param) {
    if (!db_) db_ = Database::open(data_dir_ / (demo_ ? "demo.sqlite" : "corvane.sqlite")).value();
    seed([&](Connection& c) { (void)must(c.execute(sql, param)); });
  }

  // One text column of one row, or none.
  std::optional<std::string> text(const std::string& sql, const std::string& param) {
    if (!db_) db_ = Database::open(data_dir_ / (demo_ ? "demo.sqlite" : "corvane.sqlite")).value();
    return db_->step([&](Connection& c) { return c.query_optional(sql, [](Row& row) { return row.text(0); }, param); })
        .value();
  }

  // Seeding has to be done by now, since the handle is given up before the driver opens the same
  // file. CVN_DEMO is set only for a demo home and has to agree with the database name chosen in
  // the constructor, or the driver would not see the seeded rows.
  IpcProcess start() {
    db_.reset();
    std::map<std::string, std::string> env{{"HOME", home_.path().string()}, {"NO_COLOR", "1"}};
    if (demo_) env["CVN_DEMO"] = "1";
    return IpcProcess(env);
  }

 private:
  // Lets a body that returns nothing run as a database step, which expects a Result, and hands the
  // outcome to must() so that a failed step is not passed over.
  template <typename F>
  void seed(F&& body) {
    must(db_->step([&](Connection& c) -> Result<void> {
      body(c);
      return {};
    }));
  }

  bool demo_;
  // Declared before data_dir_, because members are initialised in this order and data_dir_ is
  // computed from this path.
  TempDir home_;
  std::filesystem::path data_dir_;
  std::shared_ptr<Database> db_;
  std::int64_t servers_ = 0;
};

// Looks only at what has been read from the driver so far and does not wait. Filtering by session
// matters once a second view or a check runs, as their events arrive mixed; the order of arrival
// is kept.
std::vector<Json> live_events(const IpcProcess& ipc, const std::string& session_id) {
  std::vector<Json> out;
  for (const auto& event : ipc.events()) {
    if (event["event"] == "live-event" && event["payload"]["sessionId"] == session_id) out.push_back(event["payload"]);
  }
  return out;
}

std::size_t samples_of(const IpcProcess& ipc, const std::string& session_id) {
  std::size_t count = 0;
  for (const auto& event : live_events(ipc, session_id)) count += event["kind"] == "sample" ? 1 : 0;
  return count;
}

// The first status other than "connected"; none means that the view, as far as read, is still
// running.
std::optional<Json> final_status(const IpcProcess& ipc, const std::string& session_id) {
  for (const auto& event : live_events(ipc, session_id)) {
    if (event["kind"] == "status" && event["state"] != "connected") return event;
  }
  return std::nullopt;
}

// Reads output lines until `ready` holds; whether it did.
template <typename Ready>
bool read_until(IpcProcess& ipc, Ready ready) {
  // `ready` is asked before the first read, since the events it looks for may have been collected
  // already. When no line comes within the limit the wait ends with false, so a driver that hangs
  // fails the test instead of blocking it.
  while (!ready()) {
    if (!ipc.next_line(kHangLimit)) return false;
  }
  return true;
}

// Returns an empty id after recording a failure. ADD_FAILURE is used because the ASSERT macros
// return without a value and do not compile in a function that returns a string.
std::string start_view(IpcProcess& ipc, int id, const std::string& server_id, bool demo) {
  const auto reply = ipc.call(id, "start_live_session", {{"serverId", server_id}});
  if (!reply || (*reply)["ok"] != true) {
    ADD_FAILURE() << (reply ? reply->dump() : "no reply") << ipc.stderr_text();
    return {};
  }
  const Json& info = (*reply)["value"];
  EXPECT_EQ(info["serverId"], server_id);
  EXPECT_EQ(info["intervalSecs"], 2);
  EXPECT_EQ(info["maxSeconds"], 600);
  EXPECT_EQ(info["demo"], demo);
  // Counting the fields makes an additional one show up as well.
  EXPECT_EQ(info.size(), 5u);
  const std::string session_id = info["sessionId"].get<std::string>();
  // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(
      std::regex_match(session_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << session_id;
  return session_id;
}

// The value of a successful reply; null when there was none.
Json value_of(const std::optional<Json>& reply) {
  EXPECT_TRUE(reply) << "no reply";
  if (!reply) return Json();
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  return (*reply)["value"];
}

Json error_of(const std::optional<Json>& reply) {
  EXPECT_TRUE(reply);
  if (!reply) return Json();
  EXPECT_EQ((*reply)["ok"], false) << reply->dump();
  return (*reply)["error"];
}

TEST(LiveIpc, DemoViewSamplesStopAndErrors) {
  LiveHome home(true);
  // The address belongs to a range reserved for documentation, so readings for this server can
  // only be generated ones.
  home.add("s1", ManualSsh{"192.0.2.1", 22, "dizoz", std::nullopt});
  home.add("s2", std::nullopt);
  IpcProcess ipc = home.start();

  const std::string session = start_view(ipc, 1, "s1", true);
  ASSERT_TRUE(read_until(ipc, [&] { return samples_of(ipc, session) >= 3; })) << ipc.stderr_text();
  EXPECT_EQ(value_of(ipc.call(2, "stop_live_session", {{"sessionId", session}})), true);
  ASSERT_TRUE(read_until(ipc, [&] { return final_status(ipc, session).has_value(); }));

  const auto events = live_events(ipc, session);
  // Three samples at least, then the status.
  ASSERT_GE(events.size(), 4u);
  const Json& s0 = events[0]["sample"];
  EXPECT_EQ(events[0]["kind"], "sample") << "no \"connected\" in demo mode";
  EXPECT_EQ(s0["cpuPercent"], 46.0);
  EXPECT_EQ(s0["iowaitPercent"], 2.0);
  EXPECT_EQ(s0["perCore"], (Json{46.0, 53.2, 58.6, 61.0}));
  EXPECT_EQ(s0["load1"], 1.2);
  EXPECT_EQ(s0["memUsed"], 2'619'930'050u);
  EXPECT_EQ(s0["memPercent"], 61.0);
  EXPECT_EQ(s0["netRxBps"], 180000.0);
  EXPECT_EQ(s0["netTxBps"], 160000.0);
  EXPECT_EQ(s0["diskReadBps"], 0.0);
  EXPECT_EQ(s0["diskWriteBps"], 220000.0);
  EXPECT_EQ(s0["topCpu"][0], (Json{{"name", "php-fpm8.3"}, {"cpu", 23.0}, {"mem", 6.2}, {"count", 12}}));
  EXPECT_EQ(s0["topCpu"][1]["cpu"], 11.5);
  const Json& s1 = events[1]["sample"];
  EXPECT_EQ(s1["t"].get<std::int64_t>() - s0["t"].get<std::int64_t>(), 2);
  EXPECT_EQ(s1["cpuPercent"], 42.4);
  EXPECT_EQ(s1["iowaitPercent"], 2.3);
  EXPECT_EQ(s1["perCore"], (Json{49.6, 55.0, 57.4, 56.1}));
  EXPECT_EQ(s1["load1"], 1.3);
  EXPECT_EQ(s1["memPercent"], 61.4);
  EXPECT_EQ(s1["topCpu"][0]["cpu"], 21.2);
  EXPECT_EQ(s1["topCpu"][1]["cpu"], 10.6);

  // The status is the last event of the session.
  EXPECT_EQ(
      events.back(),
      (Json{
          {"kind", "status"}, {"sessionId", session}, {"state", "ended"}, {"message", "Stopped."}, {"hint", nullptr}}));
  // Stopping a session that has ended is no error: the value is false, just as for an id that was
  // never given out.
  EXPECT_EQ(value_of(ipc.call(3, "stop_live_session", {{"sessionId", session}})), false);
  EXPECT_EQ(value_of(ipc.call(4, "stop_live_session", {{"sessionId", "never-was"}})), false);

  const Json no_ssh = error_of(ipc.call(5, "start_live_session", {{"serverId", "s2"}}));
  EXPECT_EQ(no_ssh, (Json{{"kind", "validation"}, {"message", "Set up SSH for this server first."}}));
  // An unknown server is refused with the same error as one without SSH settings.
  EXPECT_EQ(error_of(ipc.call(6, "start_live_session", {{"serverId", "nope"}})), no_ssh);
  // A missing or wrongly typed argument gives a plain string, unlike the refusals above, which are
  // objects with a kind and a message.
  EXPECT_TRUE(error_of(ipc.call(7, "start_live_session", Json::object())).is_string());
  EXPECT_TRUE(error_of(ipc.call(8, "stop_live_session", {{"sessionId", 5}})).is_string());
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(LiveIpc, RealServerSecondStartAndUnusableSettings) {
  SshdFixture sshd;
  LiveHome home(false);
  home.add("s1", sshd);
  IpcProcess ipc = home.start();

  const std::string first = start_view(ipc, 1, "s1", false);
  // A final status ends the wait as well, so a view that fails to connect is reported at once and
  // not after the hang limit.
  ASSERT_TRUE(read_until(ipc, [&] { return samples_of(ipc, first) >= 1 || final_status(ipc, first); }))
      << ipc.stderr_text();
  const auto first_events = live_events(ipc, first);
  // The "connected" status comes first, then the sample.
  ASSERT_GE(first_events.size(), 2u);
  EXPECT_EQ(first_events[0]["state"], "connected") << first_events[0].dump();
  const Json& sample = first_events[1]["sample"];
  EXPECT_TRUE(sample["cpuPercent"].is_number()) << sample.dump();
  EXPECT_TRUE(sample["memTotal"].is_number_unsigned());
  EXPECT_FALSE(sample["topMem"].empty());

  // A second view of the same server ends the first.
  const std::string second = start_view(ipc, 2, "s1", false);
  EXPECT_NE(second, first);
  ASSERT_TRUE(read_until(ipc, [&] { return final_status(ipc, first).has_value(); }));
  EXPECT_EQ((*final_status(ipc, first))["message"], "Stopped.");
  // The replaced session is already gone, so there is nothing left to stop.
  EXPECT_EQ(value_of(ipc.call(3, "stop_live_session", {{"sessionId", first}})), false);
  ASSERT_TRUE(read_until(ipc, [&] {
    for (const auto& event : live_events(ipc, second)) {
      if (event["state"] == "connected") return true;
    }
    return final_status(ipc, second).has_value();
  }));
  // The text after << is evaluated only when the expectation fails, which is when there is a
  // status to dereference.
  EXPECT_FALSE(final_status(ipc, second)) << final_status(ipc, second)->dump();

  // Stopped by its id, twice.
  EXPECT_EQ(value_of(ipc.call(4, "stop_live_session", {{"sessionId", second}})), true);
  ASSERT_TRUE(read_until(ipc, [&] { return final_status(ipc, second).has_value(); }));
  EXPECT_EQ((*final_status(ipc, second))["message"], "Stopped.");
  EXPECT_EQ(value_of(ipc.call(5, "stop_live_session", {{"sessionId", second}})), false);

  // Settings that cannot be used: the start fails with the resolution's error, and the running
  // view of that server has been stopped on the way.
  const std::string third = start_view(ipc, 6, "s1", false);
  // Written straight into the database of the running driver, so the port gets past any check made
  // when settings are saved, and the next start has to read the row afresh to notice it.
  home.execute("UPDATE server_ssh_config SET port = 70000 WHERE server_id = ?1", "s1");
  const Json refused = error_of(ipc.call(7, "start_live_session", {{"serverId", "s1"}}));
  EXPECT_EQ(refused["kind"], "validation") << refused.dump();
  EXPECT_EQ(refused["message"], "Port must be between 1 and 65535.");
  ASSERT_TRUE(read_until(ipc, [&] { return final_status(ipc, third).has_value(); }));
  EXPECT_EQ((*final_status(ipc, third))["message"], "Stopped.");
  EXPECT_EQ(value_of(ipc.call(8, "stop_live_session", {{"sessionId", third}})), false);
  EXPECT_EQ(ipc.finish(), 0);
}

// A process name as given to the kernel, which keeps 15 bytes of it, and as a reading shows it.
struct OddName {
  std::string given;
  std::string shown;
};

// The first name has 14 letters, so byte 15 is the first half of the two-byte character and is
// shown as one U+FFFD. In the third, 1 + 4 * 3 = 13 bytes are whole and the next character keeps
// two of its three, again one U+FFFD. Tab, newline and 0x7F are dropped from the shown names,
// while quotes, backslashes and brackets stay. The fourth imitates the end of the name field in a
// /proc stat line.
const std::vector<OddName> kOddNames = {
    {"abcdefghijklmn\xC3\xA9-worker", "abcdefghijklmn\uFFFD"},
    {"q\"b\\s\tt", "q\"b\\st"},
    {"x\u65E5\u672C\u8A9E\u30EF\u30FC\u30AB\u30FC", "x\u65E5\u672C\u8A9E\u30EF\uFFFD"},
    {"a\nb) R 1 (c", "ab) R 1 (c"},
    {"'$(true)`;\x7F", "'$(true)`;"},
};

// Hex digits carry quotes, newlines and $( ) unchanged through the shells between here and the
// holder: "a\n" becomes 610a.
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, because 0xC3 as a signed char is negative and its shift would give an index before
  // the table.
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A server every session of which runs in namespaces of its own: processes under the odd names
// (each holding some memory, so that they lead the memory list), a host name and an os-release
// cut inside a character, and a systemctl with a unit whose name is not UTF-8.
SshdOptions odd_server(const TempDir& dir) {
  const auto os_release = dir / "os-release";
  // 0xC3 opens a two-byte character, but a space follows, so the report shows a single U+FFFD in
  // its place.
  write_file(os_release, "PRETTY_NAME=\"Debian \xC3 GNU/Linux\"\nID=debian\nVERSION_ID=12\n");
  const auto systemctl = dir / "systemctl";
  // Stands in for systemctl inside the session. It lists three enabled unit files, two of them
  // with odd names, and answers `show` with nginx.service whatever is asked; any other subcommand
  // fails.
  write_executable(systemctl,
                   "#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "list-unit-files) printf '%s\\n' 'nginx.service enabled enabled' "
                   "'caf\xC3.service enabled enabled' 'ngi\"nx.service enabled enabled' ;;\n"
                   "list-units) printf '%s\\n' 'nginx.service loaded active running web \xC3' ;;\n"
                   "show) printf 'Id=nginx.service\\nLoadState=loaded\\nActiveState=active\\nSubState=running\\n"
                   "UnitFileState=enabled\\n' ;;\n"
                   "*) exit 1 ;;\n"
                   "esac\n");
  const auto holder = dir / "holder.py";
  // Takes its name as hex, sets it and sleeps. The memory held is 64 MiB or a 300th of the total,
  // whichever is larger; the second applies above 18.75 GiB (300 * 64 MiB), so the holders keep a
  // noticeable share on big machines too. Filling it with bytes makes the pages resident.
  write_file(holder,
             "import ctypes, os, sys, time\n"
             "ctypes.CDLL(None).prctl(15, bytes.fromhex(sys.argv[1]), 0, 0, 0)\n"
             "total = int(open('/proc/meminfo').readline().split()[1]) * 1024\n"
             "held = b'x' * max(64 << 20, total // 300)\n"
             "time.sleep(600)\n");
  std::string starts;
  for (const auto& name : kOddNames)
    starts += "/usr/bin/python3 -I '" + holder.string() + "' " + hex_of(name.given) + " & ";
  const auto session = dir / "session.sh";
  // The command runs as a child of the namespace's first process, not as that process: a first
  // process ignores the SIGPIPE that ends the live script once the client is gone, and its end
  // ends everything the session started.
  write_file(session,
             "exec unshare -pfmu --mount-proc sh -c '"
             "printf \"web-\\303\" > /proc/sys/kernel/hostname && "
             "mount --bind " +
                 os_release.string() +
                 " /etc/os-release && "
                 "mount --bind " +
                 systemctl.string() + " /usr/bin/systemctl && " + starts + "sh -c \"$SSH_ORIGINAL_COMMAND\"'\n");
  SshdOptions options;
  // sshd runs this script in place of the command the client sends and leaves that command in
  // SSH_ORIGINAL_COMMAND, which the script then starts. The view and the check thus each get their
  // own set of holders.
  options.extra_config = {"ForceCommand sh " + session.string()};
  return options;
}

std::set<std::string> names_of(const Json& top) {
  std::set<std::string> names;
  for (const auto& group : top) names.insert(group["name"].get<std::string>());
  return names;
}

// Whatever the server's processes are called, the live view reads them and the check succeeds.
TEST(LiveIpc, ProcessesUnderAnyNameDuringALiveViewAndACheck) {
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare";
  TempDir dir;
  SshdFixture sshd(odd_server(dir));
  LiveHome home(false);
  home.add("s1", sshd);
  IpcProcess ipc = home.start();

  std::set<std::string> expected;
  for (const auto& name : kOddNames) expected.insert(name.shown);
  const std::string session = start_view(ipc, 1, "s1", false);
  std::optional<Json> sample;
  ASSERT_TRUE(read_until(ipc, [&] {
    for (const auto& event : live_events(ipc, session)) {
      if (event["kind"] != "sample") continue;
      const std::set<std::string> shown = names_of(event["sample"]["topMem"]);
      // includes() needs both ranges sorted, which sets are. The holders start alongside the live
      // script, so early samples may lack some of them; the wait goes on until one sample shows
      // every name.
      if (std::ranges::includes(shown, expected)) sample = event["sample"];
    }
    return sample || final_status(ipc, session);
  })) << ipc.stderr_text();
  // Without a sample the wait can only have ended through a final status, so the dump has
  // something to show.
  ASSERT_TRUE(sample) << final_status(ipc, session)->dump();
  EXPECT_EQ(live_events(ipc, session)[0]["state"], "connected");
  // The rest of the reading is exact.
  std::uint64_t mem_total_kb = 0;
  std::string key;
  // The first line is MemTotal in kB. Namespaces do not divide memory, so the value read here
  // equals the one seen in the session.
  std::istringstream(read_file("/proc/meminfo")) >> key >> mem_total_kb;
  EXPECT_EQ((*sample)["memTotal"], mem_total_kb * 1024);
  EXPECT_TRUE((*sample)["cpuPercent"].is_number());
  for (const auto& group : (*sample)["topMem"]) {
    if (expected.contains(group["name"].get<std::string>())) {
      // Each holder forms a group of its own; a larger count would mean that different names had
      // been merged.
      EXPECT_EQ(group["count"], 1) << group.dump();
    }
  }

  // A check of the same server meanwhile.
  const auto started = ipc.call(2, "check_server_health", {{"serverId", "s1"}});
  ASSERT_TRUE(started && (*started)["ok"] == true) << (started ? started->dump() : "no reply");
  const std::string run_id = (*started)["value"]["id"];
  ASSERT_TRUE(read_until(ipc, [&] {
    for (const auto& event : ipc.events()) {
      // Any status but "running" ends the wait; whether the check succeeded is read from the
      // database below.
      if (event["event"] == "health-run-progress" && event["payload"]["runId"] == run_id &&
          event["payload"]["status"] != "running")
        return true;
    }
    return false;
  })) << ipc.stderr_text();
  EXPECT_FALSE(final_status(ipc, session)) << "the view goes on";
  EXPECT_EQ(value_of(ipc.call(3, "stop_live_session", {{"sessionId", session}})), true);
  ASSERT_TRUE(read_until(ipc, [&] { return final_status(ipc, session).has_value(); }));
  EXPECT_EQ((*final_status(ipc, session))["message"], "Stopped.");
  EXPECT_EQ(ipc.finish(), 0);

  // Cast because text() reads the column as text. The driver has finished by now, so its rows are
  // written.
  EXPECT_EQ(home.text("SELECT CAST(successful AS TEXT) FROM health_samples WHERE server_id = ?1", "s1"), "1");
  const auto report_text = home.text("SELECT report_json FROM health_samples WHERE server_id = ?1", "s1");
  ASSERT_TRUE(report_text);
  const Json report = Json::parse(*report_text);
  EXPECT_EQ(report["host"]["hostname"], "web-\uFFFD");
  EXPECT_EQ(report["host"]["osPrettyName"], "Debian \uFFFD GNU/Linux");
  // Of the three listed units only the one with an ordinary name is reported.
  ASSERT_EQ(report["services"].size(), 1u) << report["services"].dump();
  EXPECT_EQ(report["services"][0]["unit"], "nginx.service");
  EXPECT_GE(report["processes"]["total"].get<std::uint64_t>(), kOddNames.size());
}

}  // namespace
}  // namespace corvane
