// Commands through the headless driver: floods under tight limits (each call is answered and the
// program lives on), quick commands beside slow ones, and what the end of input leaves answered.
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.h"
#include "persistence/db.h"
#include "support/db_seed.h"
#include "support/fake_dizoz.h"
#include "support/fleet_seed.h"
#include "support/ipc_process.h"
#include "support/process_scan.h"
#include "support/program_home.h"
#include "support/wait.h"
#include "util/unique_fd.h"

namespace corvane {
namespace {

using testing::eventually;
using testing::FakeDizoz;
using testing::IpcProcess;
using testing::must;
using testing::ProgramHome;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif

// Up to `count` of the CPUs this process may use, as a taskset list.
std::string allowed_cpus(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "0";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(cpu);
    --count;
  }
  return list.empty() ? "0" : list;
}

// Busy loops on one CPU while they live: a thread flood that a free machine absorbs piles up there.
class BusyCpu {
 public:
  BusyCpu(int cpu, int loops) {
    for (int i = 0; i < loops; ++i) {
      loops_.emplace_back([this, cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (!stop_.load(std::memory_order_relaxed)) {}
      });
    }
  }
  ~BusyCpu() { stop_ = true; }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> loops_;
};

std::string get_settings_lines(int count) {
  std::string lines;
  for (int id = 0; id < count; ++id) {
    if (id) lines += '\n';
    lines += R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_settings","args":{}})";
  }
  return lines;
}

// Every reply line until `count` have come; fewer when the driver stopped answering.
std::vector<Json> replies(IpcProcess& ipc, std::size_t count) {
  while (ipc.replies().size() < count && ipc.next_line()) {}
  return ipc.replies();
}

// Sends `lines` from a thread of its own while the replies are read (the driver stops reading once
// its output is full); every reply line until `count` have come.
std::vector<Json> flood(IpcProcess& ipc, std::string lines, std::size_t count) {
  const std::jthread writer([&ipc, lines = std::move(lines)] {
    try {
      ipc.send_line(lines);
    } catch (const std::runtime_error&) {
      // The driver ended early; the count of replies tells.
    }
  });
  return replies(ipc, count);
}

// Thousands of calls in one write to a driver under an address-space limit: pinned to one CPU
// that busy loops share, the calls wait for a thread instead of each starting its own; spread
// over six CPUs, the threads that meet at the allocator must not each reserve an arena of their
// own. Either way every call is answered with its settings, round after round.
TEST(DispatcherFlood, ThousandsOfCallsUnderAMemoryLimitAreAllAnswered) {
  // A driver that ends early must fail the test, not end it with a broken pipe.
  std::signal(SIGPIPE, SIG_IGN);
  struct Case {
    std::string name;
    std::string cpus;
    int busy_loops;
    int rounds;
  };
  const std::string one_cpu = allowed_cpus(1);
  const std::vector<Case> cases = {
      {"one CPU shared with busy loops", one_cpu, 4, 1},
      // The reservation outgrew the limit in about half the rounds.
      {"six CPUs", allowed_cpus(6), 0, 4},
  };
  // A sanitizer's shadow memory does not fit the limit; the flood still runs there without it.
  const std::string limit = kShadowMemory ? "" : "ulimit -v 600000 && ";
  constexpr int kCalls = 3000;
  for (const Case& test : cases) {
    for (int round = 0; round < test.rounds; ++round) {
      SCOPED_TRACE(test.name + ", round " + std::to_string(round));
      const ProgramHome home;
      IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}},
                     {"/bin/sh", "-c", limit + "exec taskset -c " + test.cpus + " \"$0\""});
      std::vector<Json> answered;
      {
        const BusyCpu busy(std::stoi(one_cpu), test.busy_loops);
        answered = flood(ipc, get_settings_lines(kCalls), kCalls);
      }
      ASSERT_EQ(answered.size(), static_cast<std::size_t>(kCalls)) << ipc.stderr_text();
      std::vector<bool> seen(kCalls, false);
      for (const Json& reply : answered) {
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        seen.at(reply["id"].get<std::size_t>()) = true;
      }
      EXPECT_EQ(std::ranges::count(seen, true), kCalls);
      EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
    }
  }
}

// Under a limit a little above what the driver needs to start, allocations fail all through a
// flood: in commands, in the database, in replies and in reading requests. Each request still
// gets one answer, its own or the failure (without an id when the request could not even be
// read that far), and the driver ends in order.
TEST(DispatcherFlood, AllocationsThatFailAnswerTheirOwnCommandsAndTheDriverGoesOn) {
  if (kShadowMemory) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
  std::signal(SIGPIPE, SIG_IGN);
  constexpr int kCalls = 3000;
  // Where the memory runs out differs from round to round.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ProgramHome home;
    IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}},
                   {"/bin/sh", "-c", "ulimit -v 100000 && exec taskset -c " + allowed_cpus(6) + " \"$0\""});
    const std::vector<Json> answered = flood(ipc, get_settings_lines(kCalls), kCalls);
    ASSERT_EQ(answered.size(), static_cast<std::size_t>(kCalls)) << ipc.stderr_text();
    std::set<int> ids;
    int without_id = 0;
    for (const Json& reply : answered) {
      if (reply["id"].is_null()) {
        ++without_id;
      } else {
        EXPECT_TRUE(ids.insert(reply["id"].get<int>()).second) << "answered twice: " << reply.dump();
      }
      if (reply["ok"] != true) {
        EXPECT_FALSE(reply["error"].is_null()) << reply.dump();
      }
    }
    EXPECT_EQ(ids.size() + static_cast<std::size_t>(without_id), static_cast<std::size_t>(kCalls));
    EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
  }
}

// With a stack size no thread can get, no command can start: each is answered as a failed
// background task, a sync among them, and the driver still ends in order.
TEST(DispatcherFlood, CallsThatCannotStartAreAnsweredAsFailedTasks) {
  if (kShadowMemory) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
  const ProgramHome home;
  IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}},
                 {"/bin/sh", "-c", "ulimit -s 2000000 && ulimit -v 1500000 && exec \"$0\""});
  std::signal(SIGPIPE, SIG_IGN);
  ipc.send_line(get_settings_lines(50) + "\n" + R"({"id":50,"cmd":"sync_all_accounts","args":{}})");
  const std::vector<Json> answered = replies(ipc, 51);
  ASSERT_EQ(answered.size(), 51u) << ipc.stderr_text();
  for (const Json& reply : answered) {
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["kind"], "internal") << reply.dump();
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("Background task failed: ")) << reply.dump();
  }
  EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
}

// A port of its own on 127.0.0.1, bound for the test's length so that no other socket takes it.
// Listening, it takes connections and never says a word: ssh waits there for the server's
// greeting until its connect time limit. Not listening, it refuses them: ssh ends at once.
class LoopbackPort {
 public:
  enum class Kind { silent, refusing };

  explicit LoopbackPort(Kind kind) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (kind == Kind::silent && ::listen(socket_.get(), 64) != 0) ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// The Dizoz requests for the signed-in user so far.
int user_requests(FakeDizoz& dizoz) {
  int count = 0;
  for (const auto& request : dizoz.requests()) count += request["path"] == "/api/me";
  return count;
}

// A program home with one company and three servers whose SSH leads to a silent port ("quiet"),
// another silent port ("live") and a refusing one ("refusing"); a Dizoz that knows the token.
struct LaneFixture {
  static constexpr const char* kToken = "tok-lanes-8c1f2e9a7b6d5c4e";
  LoopbackPort silent{LoopbackPort::Kind::silent};
  LoopbackPort silent_live{LoopbackPort::Kind::silent};
  LoopbackPort refusing{LoopbackPort::Kind::refusing};
  FakeDizoz dizoz;
  ProgramHome home;

  LaneFixture() {
    dizoz.set_world({{"users", {{kToken, {{"id", 7}, {"name", "Ann"}}}}}, {"orgs", Json::array()}});
    std::filesystem::create_directories(home.data_dir());
    auto db = Database::open(home.database_file()).value();
    must(db->step([&](Connection& c) -> Result<void> {
      testing::seed_account(c, "acct-1", "Acme");
      testing::seed_settings_json(c, R"({"sshConnectTimeoutSecs":30})");
      const std::pair<const char*, std::uint16_t> servers[] = {
          {"quiet", silent.port()}, {"live", silent_live.port()}, {"refusing", refusing.port()}};
      std::int64_t dizoz_id = 1;
      for (const auto& [id, port] : servers) {
        testing::seed_server(c, id, "acct-1", std::string("srv-") + id, dizoz_id++, "active", "127.0.0.1");
        testing::seed_manual_ssh(c, id, {"127.0.0.1", port, std::nullopt, std::nullopt});
      }
      return {};
    }));
  }

  std::map<std::string, std::string> environment() const { return testing::driver_environment(home.path(), dizoz); }
};

Json held_user_answer() {
  return {{"status", 200},
          {"hold", "me"},
          {"json", {{"data", {{"id", 7}, {"type", "users"}, {"attributes", {{"name", "Ann"}}}}}}}};
}

// None of `ids` has been answered yet.
void expect_unanswered(const IpcProcess& ipc, const std::vector<int>& ids) {
  for (const Json& reply : ipc.replies()) {
    if (!reply.contains("id")) continue;
    EXPECT_EQ(std::ranges::count(ids, reply["id"].get<int>()), 0) << reply.dump();
  }
}

// Token tests to a Dizoz that holds its answers keep every thread of Dizoz work, with more
// waiting behind them; SSH work, a live start, the keyring, reads, a local change, a cancel, a
// stop and a link that is only checked are all answered meanwhile, and the token tests then
// answer with their own results.
TEST(DispatcherLanes, OtherWorkIsAnsweredWhileDizozWorkHangs) {
  if (std::getenv("CVN_REQUIRE_SECRET_SERVICE") == nullptr) GTEST_SKIP() << "needs scripts/test-session";
  LaneFixture fixture;
  FakeDizoz& dizoz = fixture.dizoz;
  const std::string token = LaneFixture::kToken;
  constexpr int kWorkers = static_cast<int>(AppHandle::kDizozWorkers);
  std::vector<int> token_tests;
  for (int i = 0; i < kWorkers + 4; ++i) token_tests.push_back(200 + i);
  dizoz.script("/api/me", Json(std::vector<Json>(token_tests.size(), held_user_answer())));
  IpcProcess ipc(fixture.environment());

  for (const int id : token_tests) ipc.send(id, "test_dizoz_token", {{"token", token}});
  ASSERT_TRUE(eventually([&] { return user_requests(dizoz) == kWorkers; })) << ipc.stderr_text();

  const auto live = ipc.call(1, "start_live_session", {{"serverId", "live"}});
  ASSERT_TRUE(live && (*live)["ok"] == true) << (live ? live->dump() : ipc.stderr_text());
  const auto tested = ipc.call(2, "test_ssh_connection", {{"serverId", "refusing"}});
  ASSERT_TRUE(tested && (*tested)["ok"] == true) << (tested ? tested->dump() : ipc.stderr_text());
  EXPECT_EQ((*tested)["value"]["ok"], false) << tested->dump();
  const auto run = ipc.call(3, "check_server_health", {{"serverId", "quiet"}});
  ASSERT_TRUE(run && (*run)["ok"] == true) << (run ? run->dump() : ipc.stderr_text());
  ipc.send(4, "get_settings");
  ipc.send(5, "list_servers");
  ipc.send(6, "list_health_runs");
  ipc.send(7, "set_server_state", {{"id", "quiet"}, {"dizozState", "active"}});
  ipc.send(8, "cancel_health_run", {{"runId", (*run)["value"]["id"]}});
  ipc.send(9, "stop_live_session", {{"sessionId", (*live)["value"]["sessionId"]}});
  ipc.send(10, "open_dizoz_link", {{"url", "https://dizoz.com/servers/1"}});
  ipc.send(11, "disconnect_account", {{"id", "acct-1"}});
  const auto settings = ipc.reply(4);
  const auto servers = ipc.reply(5);
  const auto runs = ipc.reply(6);
  const auto state = ipc.reply(7);
  const auto cancelled = ipc.reply(8);
  const auto stopped = ipc.reply(9);
  const auto opened = ipc.reply(10);
  const auto disconnected = ipc.reply(11);
  ASSERT_TRUE(settings && servers && runs && state && cancelled && stopped && opened && disconnected)
      << ipc.stderr_text();
  EXPECT_EQ((*settings)["value"]["settings"]["sshConnectTimeoutSecs"], 30) << settings->dump();
  EXPECT_EQ((*servers)["value"].size(), 3u) << servers->dump();
  EXPECT_EQ((*runs)["value"].size(), 1u) << runs->dump();
  EXPECT_EQ((*state)["ok"], true) << state->dump();
  EXPECT_EQ((*cancelled)["value"], true) << cancelled->dump();
  EXPECT_EQ((*stopped)["value"], true) << stopped->dump();
  EXPECT_EQ((*opened)["ok"], true) << opened->dump();
  EXPECT_TRUE(std::ranges::any_of(ipc.replies(), [](const Json& line) {
    return line.contains("openLink") && line["openLink"] == "https://dizoz.com/servers/1";
  }));
  EXPECT_EQ((*disconnected)["value"]["status"], "disconnected") << disconnected->dump();
  // The Dizoz holds its answers until now: every token test was still waiting.
  expect_unanswered(ipc, token_tests);

  dizoz.release("me");
  for (const int id : token_tests) {
    const auto answered = ipc.reply(id);
    ASSERT_TRUE(answered) << ipc.stderr_text();
    EXPECT_EQ((*answered)["value"]["userName"], "Ann") << answered->dump();
  }
  EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
}

// Connection tests to a silent port keep every thread of SSH work, with more tests and host-key
// scans waiting behind them; a live view starts, a token test and a read are answered while
// they all still wait. A signal then ends the driver and every waiting command with it.
TEST(DispatcherLanes, LiveStartsAndDizozWorkAreAnsweredWhileSshWorkHangs) {
  if (std::getenv("CVN_REQUIRE_SECRET_SERVICE") == nullptr) GTEST_SKIP() << "needs scripts/test-session";
  const LaneFixture fixture;
  IpcProcess ipc(fixture.environment());

  std::vector<int> ssh_work;
  for (int i = 0; i < 40; ++i) {
    ssh_work.push_back(100 + i);
    ipc.send(ssh_work.back(), "test_ssh_connection", {{"serverId", "quiet"}});
  }
  for (int i = 0; i < 20; ++i) {
    ssh_work.push_back(200 + i);
    ipc.send(ssh_work.back(), "scan_host_key", {{"serverId", "quiet"}});
  }
  constexpr int kWorkers = static_cast<int>(AppHandle::kSshWorkers);
  ASSERT_TRUE(eventually([&] {
    return std::ssize(testing::ssh_processes_for_port(fixture.silent.port())) == kWorkers;
  })) << ipc.stderr_text();

  const auto live = ipc.call(1, "start_live_session", {{"serverId", "live"}});
  ASSERT_TRUE(live && (*live)["ok"] == true) << (live ? live->dump() : ipc.stderr_text());
  const auto tested = ipc.call(2, "test_dizoz_token", {{"token", LaneFixture::kToken}});
  ASSERT_TRUE(tested && (*tested)["ok"] == true) << (tested ? tested->dump() : ipc.stderr_text());
  EXPECT_EQ((*tested)["value"]["userName"], "Ann") << tested->dump();
  const auto settings = ipc.call(3, "get_settings");
  ASSERT_TRUE(settings && (*settings)["ok"] == true) << (settings ? settings->dump() : ipc.stderr_text());
  // Each connection test waits there for its 30 s connect time limit.
  expect_unanswered(ipc, ssh_work);

  ASSERT_EQ(::kill(ipc.pid(), SIGTERM), 0);
  EXPECT_EQ(ipc.wait_for_exit(), 0) << ipc.stderr_text();
}

std::string lines_of(const std::vector<std::string>& commands) {
  std::string lines;
  for (std::size_t id = 0; id < commands.size(); ++id) {
    if (id) lines += '\n';
    lines += R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + commands[id] + R"(","args":{}})";
  }
  return lines;
}

// Input that ends right after its requests, as from a pipe: each request read before the end
// has its own answer, then the driver ends in order.
TEST(DispatcherEndOfInput, EveryRequestReadBeforeTheEndIsAnswered) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> reads = {"get_settings", "list_servers", "list_health_runs", "get_overview_summary",
                                          "list_accounts"};
  std::vector<std::string> burst;
  for (int i = 0; i < 300; ++i) burst.push_back(reads[static_cast<std::size_t>(i) % reads.size()]);
  struct Case {
    std::string name;
    std::vector<std::string> commands;
  };
  for (const Case& test : {Case{"one command", {"get_settings"}}, Case{"a burst of 300", burst}}) {
    SCOPED_TRACE(test.name);
    const ProgramHome home;
    IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}});
    ipc.send_line(lines_of(test.commands));
    EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
    ASSERT_EQ(ipc.replies().size(), test.commands.size()) << ipc.stderr_text();
    std::set<int> ids;
    for (const Json& reply : ipc.replies()) {
      EXPECT_EQ(reply["ok"], true) << reply.dump();
      ids.insert(reply["id"].get<int>());
    }
    EXPECT_EQ(ids.size(), test.commands.size());
  }
}

}  // namespace
}  // namespace corvane
