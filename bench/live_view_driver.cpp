// Live views at scale, through corvane-ipc: real sshd on N loopback addresses (one server each),
// one live view per server running the live script over SSH, then a window in which every view
// sends its samples. Reports the CPU of corvane-ipc alone beside that of its ssh children, and
// the share the core takes of the client side; then the same number of demo views (no ssh) and
// their CPU per second.
//
//   build-ci/bench/live_view_driver [--views N] [--seconds N] [--only ssh|demo] [--ipc PATH]
//                                   [--before PATH]
//
// --ipc runs another build's corvane-ipc, so two builds are compared by the same measurements.
// --before runs the ssh views with that build's corvane-ipc first, then with this run's, on the
// same servers, and closes with both figures side by side.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "health_run_fleet.h"
#include "health_run_probes.h"
#include "support/ipc_process.h"
#include "support/temp_dir.h"

namespace corvane::bench {
namespace {

struct Options {
  int views = 50;
  int seconds = 60;
  std::string only;    // "ssh" or "demo": that half alone
  std::string ipc;     // another corvane-ipc to run
  std::string before;  // a corvane-ipc to measure first, for a before-and-after
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("missing value after " + flag);
    if (flag == "--ipc" || flag == "--before") {
      (flag == "--ipc" ? options.ipc : options.before) = argv[++i];
      continue;
    }
    if (flag == "--only") {
      options.only = argv[++i];
      if (options.only != "ssh" && options.only != "demo") throw std::invalid_argument("--only takes ssh or demo");
      continue;
    }
    const int value = std::stoi(argv[++i]);
    if (flag == "--views")
      options.views = std::max(1, value);
    else if (flag == "--seconds")
      options.seconds = std::max(1, value);
    else
      throw std::invalid_argument("unknown option " + flag);
  }
  return options;
}

// Time on a CPU of every thread of `pid`, in seconds, to the nanosecond (schedstat): the work
// of a sample is a few ticks of utime and stime at most, too coarse to compare.
double run_seconds(const std::string& pid) {
  double total = 0;
  const std::string tasks = "/proc/" + pid + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) total += nanoseconds / 1e9;
  }
  ::closedir(dir);
  return total;
}

// Time on a CPU of every live child of `parent`, in seconds.
double live_children_cpu_seconds(pid_t parent) {
  double total = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::read_file("/proc/" + name + "/stat");
    const std::size_t close = stat.rfind(") ");
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) total += run_seconds(name);
  }
  ::closedir(proc);
  return total;
}

// Voluntary context switches of every thread of `pid`: how often it slept and was woken.
long wake_ups(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  ::closedir(dir);
  return total;
}

// What starts corvane-ipc: nothing for this build's, else a shell that runs the other one in
// its place (the path of this build's comes after it and is ignored).
std::vector<std::string> launcher(const std::string& ipc) {
  if (ipc.empty()) return {};
  return {"/bin/sh", "-c", "exec \"$0\"", ipc};
}

// Minor page faults of `pid` so far: memory touched for the first time.
long minor_faults(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(") ");
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 7; ++i) fields >> skip;  // fields 3 to 9
  long faults = 0;
  fields >> faults;
  return faults;
}

struct Views {
  std::vector<std::string> sessions;
  std::set<std::string> connected;
  std::size_t samples = 0;
  // Events of the driver counted so far; calls keep those that arrive while a reply is awaited.
  std::size_t counted = 0;
};

// Counts the live events the driver has sent that were not counted yet.
void count_events(testing::IpcProcess& ipc, Views& views) {
  const auto& events = ipc.events();
  for (; views.counted < events.size(); ++views.counted) {
    const Json& event = events[views.counted];
    if (event["event"] != "live-event") continue;
    const Json& payload = event["payload"];
    if (payload["kind"] == "sample") {
      ++views.samples;
    } else if (payload["state"] == "connected") {
      views.connected.insert(payload["sessionId"].get<std::string>());
    } else {
      throw std::runtime_error("a view ended early: " + payload.dump() + "\n" + ipc.stderr_text());
    }
  }
}

// Reads the driver's output until `done` holds or the deadline passes; counts what it sees.
template <typename Done>
void pump(testing::IpcProcess& ipc, Views& views, Clock::time_point deadline, Done done) {
  count_events(ipc, views);
  while (!done() && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    (void)ipc.next_line(std::max(left, std::chrono::milliseconds(1)));
    count_events(ipc, views);
  }
}

Views start_views(testing::IpcProcess& ipc, const std::vector<std::string>& server_ids) {
  if (auto ready = ipc.call(1, "get_settings"); !ready || !(*ready)["ok"].get<bool>()) {
    throw std::runtime_error("corvane-ipc did not answer:\n" + ipc.stderr_text());
  }
  Views views;
  int id = 10;
  for (const auto& server_id : server_ids) {
    auto reply = ipc.call(id++, "start_live_session", {{"serverId", server_id}});
    if (!reply || !(*reply)["ok"].get<bool>()) {
      throw std::runtime_error("start_live_session failed: " + (reply ? reply->dump() : std::string("no reply")));
    }
    views.sessions.push_back((*reply)["value"]["sessionId"].get<std::string>());
  }
  return views;
}

void stop_views(testing::IpcProcess& ipc, const Views& views) {
  int id = 10'000;
  for (const auto& session : views.sessions) ipc.send(id++, "stop_live_session", {{"sessionId", session}});
  if (const int status = ipc.finish(); status != 0) {
    throw std::runtime_error("corvane-ipc exited with " + std::to_string(status) + ":\n" + ipc.stderr_text());
  }
}

// CPU per sample of one measured window, in ms.
struct PerSample {
  double core = 0;
  double ssh = 0;
};

PerSample ssh_views(const HealthRunFleet& fleet, const Options& options, const std::string& ipc_path) {
  testing::IpcProcess ipc(fleet.ipc_environment(), launcher(ipc_path));
  Views views = start_views(ipc, fleet.server_ids());
  const auto started = Clock::now();
  pump(ipc, views, started + std::chrono::minutes(3), [&] { return views.connected.size() == views.sessions.size(); });
  if (views.connected.size() != views.sessions.size()) {
    throw std::runtime_error(std::to_string(views.connected.size()) + " of " + std::to_string(views.sessions.size()) +
                             " views connected");
  }
  std::printf("ssh views: %zu connected after %.0f ms\n", views.connected.size(), ms_between(started, Clock::now()));

  views.samples = 0;
  const double core_before = run_seconds(std::to_string(ipc.pid()));
  const double ssh_before = live_children_cpu_seconds(ipc.pid());
  const long wakes_before = wake_ups(ipc.pid());
  const long faults_before = minor_faults(ipc.pid());
  const CpuTimes machine_before = cpu_times();
  const auto window_start = Clock::now();
  pump(ipc, views, window_start + std::chrono::seconds(options.seconds), [] { return false; });
  const double window_s = ms_between(window_start, Clock::now()) / 1000;
  const double core = run_seconds(std::to_string(ipc.pid())) - core_before;
  const double ssh = live_children_cpu_seconds(ipc.pid()) - ssh_before;
  const long wakes = wake_ups(ipc.pid()) - wakes_before;
  const long faults = minor_faults(ipc.pid()) - faults_before;
  std::printf("ssh views: %zu samples in %.1f s (machine %.0f%% busy, load %s)\n", views.samples, window_s,
              busy_percent_since(machine_before), load_average().c_str());
  std::printf("  corvane-ipc alone  %8.3f CPU s  (%6.2f ms/s)\n", core, core * 1000 / window_s);
  std::printf("  its ssh children   %8.3f CPU s  (%6.2f ms/s)\n", ssh, ssh * 1000 / window_s);
  std::printf("  core / (core + ssh) = %.2f %%  (goal under 5 %%)\n", 100 * core / (core + ssh));
  if (views.samples > 0) {
    const auto samples = static_cast<double>(views.samples);
    std::printf("  per sample: core %.2f ms, ssh %.2f ms, %.1f wake-ups and %.1f page faults of corvane-ipc\n",
                core * 1000 / samples, ssh * 1000 / samples, static_cast<double>(wakes) / samples,
                static_cast<double>(faults) / samples);
  }
  stop_views(ipc, views);
  if (views.samples == 0) return {};
  const auto samples = static_cast<double>(views.samples);
  return PerSample{core * 1000 / samples, ssh * 1000 / samples};
}

void demo_views(const HealthRunFleet& fleet, const Options& options) {
  // The same servers in the demo database, which demo mode opens instead.
  const auto data_dir = fleet.data_directory();
  for (const char* suffix : {"", "-wal"}) {
    const auto from = data_dir / (std::string("corvane.sqlite") + suffix);
    if (std::filesystem::exists(from)) {
      std::filesystem::copy_file(from, data_dir / (std::string("demo.sqlite") + suffix),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  auto env = fleet.ipc_environment();
  env["CVN_DEMO"] = "1";
  testing::IpcProcess ipc(env, launcher(options.ipc));
  Views views = start_views(ipc, fleet.server_ids());
  const double core_before = run_seconds(std::to_string(ipc.pid()));
  const long wakes_before = wake_ups(ipc.pid());
  const auto window_start = Clock::now();
  pump(ipc, views, window_start + std::chrono::seconds(options.seconds), [] { return false; });
  const double window_s = ms_between(window_start, Clock::now()) / 1000;
  const double core = run_seconds(std::to_string(ipc.pid())) - core_before;
  const long wakes = wake_ups(ipc.pid()) - wakes_before;
  std::printf("demo views: %zu views, %zu samples in %.1f s; corvane-ipc %.3f CPU s (%.2f ms/s)\n",
              views.sessions.size(), views.samples, window_s, core, core * 1000 / window_s);
  std::printf("  %ld wake-ups of corvane-ipc (%.1f per sample)\n", wakes,
              views.samples ? static_cast<double>(wakes) / static_cast<double>(views.samples) : 0.0);
  stop_views(ipc, views);
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  try {
    const Options options = read_options(argc, argv);
    const HealthRunFleet fleet(options.views, 10);
    std::printf("%d servers on %zu sshd, window %d s\n", options.views, fleet.sshd_count(), options.seconds);
    if (options.only != "demo" && !options.before.empty()) {
      std::printf("before: %s\n", options.before.c_str());
      const PerSample before = ssh_views(fleet, options, options.before);
      std::printf("after: %s\n", options.ipc.empty() ? "this build" : options.ipc.c_str());
      const PerSample after = ssh_views(fleet, options, options.ipc);
      std::printf("core per sample: before %.2f ms, after %.2f ms (%.0f %%); ssh clients' floor %.2f and %.2f ms\n",
                  before.core, after.core, before.core > 0 ? 100 * after.core / before.core : 0.0, before.ssh,
                  after.ssh);
    } else if (options.only != "demo") {
      (void)ssh_views(fleet, options, options.ipc);
    }
    if (options.only != "ssh") demo_views(fleet, options);
  } catch (const std::exception& failure) {
    std::cerr << "live_view_driver: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
