// A whole health run against parallel-ssh on the same fleet: one real sshd on 40 loopback
// addresses, a program home with 40 servers and concurrency 10, corvane-ipc driven over its JSON
// lines. Times, per repetition:
//   corvane   check_all_health, from sending the command to the run's final progress event;
//   pssh      parallel-ssh -p 10 with the same collector on standard input, start to exit;
//   floor     one check (check_server_health, timed the same way) x ceil(servers / concurrency);
//   peak      VmHWM of the corvane-ipc process that ran the whole run, read after it.
// Then where one check's time goes: ssh -G, the bare ssh command, the program's own share.
//
//   build/bench/health_run_driver [--repeat N] [--servers N] [--concurrency N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "health/collector_script.h"
#include "health_run_fleet.h"
#include "persistence/db.h"
#include "ssh/resolve_ssh_target.h"
#include "ssh/system_command_runner.h"
#include "support/db_seed.h"
#include "support/ipc_process.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return NAN;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

struct Options {
  int repeat = 3;
  int servers = 40;
  int concurrency = 10;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("missing value after " + flag);
    const int value = std::stoi(argv[++i]);
    if (flag == "--repeat") options.repeat = std::max(1, value);
    else if (flag == "--servers") options.servers = value;
    else if (flag == "--concurrency") options.concurrency = std::clamp(value, 1, 10);
    else throw std::invalid_argument("unknown option " + flag);
  }
  return options;
}

// VmHWM of a live process in kB; 0 when it cannot be read.
long peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The machine's CPU time so far, busy and in all, from the first line of /proc/stat.
struct CpuTimes {
  double busy = 0;
  double total = 0;
};

CpuTimes cpu_times() {
  std::ifstream stat("/proc/stat");
  std::string label;
  stat >> label;
  CpuTimes times;
  for (int field = 0; field < 8; ++field) {
    double value = 0;
    stat >> value;
    times.total += value;
    if (field != 3 && field != 4) times.busy += value;  // idle and iowait are not busy
  }
  return times;
}

// Share of the machine's CPU that was busy since `from`, in percent.
double busy_percent_since(const CpuTimes& from) {
  const CpuTimes to = cpu_times();
  const double total = to.total - from.total;
  return total > 0 ? 100.0 * (to.busy - from.busy) / total : NAN;
}

std::string load_average() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct ProgressStamp {
  double at_ms;
  Json payload;
};

// One health run of one fresh corvane-ipc process.
struct IpcRun {
  double wall_ms = 0;
  std::string run_id;
  Json final_payload;
  std::vector<ProgressStamp> progress;
  long peak_kb = 0;
  double busy_percent = 0;
};

IpcRun run_in_ipc(const HealthRunFleet& fleet, const std::string& command, const Json& args) {
  testing::IpcProcess ipc(fleet.ipc_environment());
  // The set-up is done once the first command answers; only the run itself is timed.
  if (auto ready = ipc.call(1, "get_settings"); !ready || !(*ready)["ok"].get<bool>()) {
    throw std::runtime_error("corvane-ipc did not answer get_settings:\n" + ipc.stderr_text());
  }
  IpcRun run;
  const CpuTimes cpu_before = cpu_times();
  const auto sent = Clock::now();
  const auto deadline = sent + std::chrono::minutes(3);
  ipc.send(2, command, args);
  bool answered = false;
  bool finished = false;
  bool data_changed = false;
  while (!(answered && finished && data_changed)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto line = ipc.next_line(std::max(left, std::chrono::milliseconds(1)));
    if (!line) throw std::runtime_error("the run did not end in time:\n" + ipc.stderr_text());
    const double at = ms_between(sent, Clock::now());
    if (line->contains("id")) {
      if ((*line)["id"] != 2) continue;
      if (!(*line)["ok"].get<bool>()) throw std::runtime_error(command + " failed: " + line->dump());
      run.run_id = (*line)["value"]["id"].get<std::string>();
      answered = true;
    } else if ((*line)["event"] == "health-run-progress") {
      const Json& payload = (*line)["payload"];
      run.progress.push_back({at, payload});
      if (payload["status"] != "running") {
        run.wall_ms = at;
        run.busy_percent = busy_percent_since(cpu_before);
        run.final_payload = payload;
        finished = true;
      }
    } else if ((*line)["event"] == "data-changed" && (*line)["payload"] == "health") {
      data_changed = finished;
    }
  }
  if (run.final_payload["runId"] != run.run_id) throw std::runtime_error("the final event is of another run");
  run.peak_kb = peak_resident_kb(ipc.pid());
  if (const int status = ipc.finish(); status != 0) {
    throw std::runtime_error("corvane-ipc exited with " + std::to_string(status) + ":\n" + ipc.stderr_text());
  }
  return run;
}

void require_all_succeeded(const IpcRun& run, int servers) {
  const Json& last = run.final_payload;
  if (last["status"] != "completed" || last["succeeded"] != servers) {
    throw std::runtime_error("not every check succeeded: " + last.dump());
  }
}

struct PsshRun {
  double wall_ms = 0;
  int succeeded = 0;
  double busy_percent = 0;
};

PsshRun run_parallel_ssh(const HealthRunFleet& fleet, int concurrency, const fs::path& out_dir) {
  fs::remove_all(out_dir);
  CommandSpec spec{
      "/usr/bin/parallel-ssh",
      {"-h", fleet.hosts_file().string(), "-p", std::to_string(concurrency), "-l", fleet.user(), "-t", "25", "-o",
       out_dir.string(), "-I",
       "-O", "BatchMode=yes", "-O", "StrictHostKeyChecking=yes", "-O", "UpdateHostKeys=no",
       "-O", "UserKnownHostsFile=" + fleet.known_hosts_file().string(), "-O", "ConnectTimeout=10",
       "-O", "ServerAliveInterval=5", "-O", "ServerAliveCountMax=2", "-O", "ControlMaster=no",
       "-O", "ControlPath=none", "-O", "IdentitiesOnly=yes",
       "-X", "-i", "-X", fleet.client_key().string(),
       "sh", "-s"},
      std::string(collector_script()),
      std::chrono::minutes(3)};
  const CpuTimes cpu_before = cpu_times();
  const auto start = Clock::now();
  const CommandOutput output = run_system_command(spec, {});
  PsshRun run{ms_between(start, Clock::now()), 0, busy_percent_since(cpu_before)};
  if (output.exit_code != 0) {
    throw std::runtime_error("parallel-ssh failed (" + std::to_string(output.exit_code.value_or(-1)) + "):\n" +
                             output.stdout + output.stderr + output.spawn_error.value_or(""));
  }
  // parallel-ssh names each output file after the host entry, port included.
  for (std::size_t i = 0; i < fleet.addresses().size(); ++i) {
    const fs::path file = out_dir / (fleet.addresses()[i] + ":" + std::to_string(fleet.port_of(i)));
    if (fs::exists(file) && testing::read_file(file).starts_with(R"({"schema":"cvn.collector")")) ++run.succeeded;
  }
  if (run.succeeded != static_cast<int>(fleet.addresses().size())) {
    throw std::runtime_error("parallel-ssh: only " + std::to_string(run.succeeded) + " hosts gave the collector output");
  }
  return run;
}

struct Repetition {
  double corvane_ms;
  double pssh_ms;
  double one_check_ms;
  double floor_ms;
  long peak_kb;
  double corvane_busy;
  double pssh_busy;
};

// When each check of a run began its SSH work and ended, as the progress events told it.
struct CheckSpans {
  std::map<std::string, double> started;
  std::map<std::string, double> ended;
};

CheckSpans check_spans(const IpcRun& run) {
  CheckSpans spans;
  for (const ProgressStamp& stamp : run.progress) {
    for (const Json& server : stamp.payload["inFlight"]) {
      spans.started.try_emplace(server["serverId"].get<std::string>(), stamp.at_ms);
    }
    if (const Json& last = stamp.payload["lastResult"]; last.is_object()) {
      spans.ended.try_emplace(last["serverId"].get<std::string>(), stamp.at_ms);
    }
  }
  return spans;
}

struct StoredDurations {
  std::vector<double> duration_ms;
  std::vector<double> latency_ms;
};

StoredDurations stored_durations(const HealthRunFleet& fleet, const std::string& run_id) {
  StoredDurations durations;
  const auto db = testing::must(Database::open(fleet.database_file()));
  testing::must(db->step([&](Connection& c) -> Result<void> {
    auto rows = c.query_all(
        "SELECT duration_ms, ssh_latency_ms FROM health_samples WHERE run_id = ?1",
        [](Row& row) { return std::pair{row.i64(0), row.opt_i64(1)}; }, run_id);
    if (!rows) return fail(rows.error());
    for (const auto& [duration, latency] : *rows) {
      durations.duration_ms.push_back(static_cast<double>(duration));
      if (latency) durations.latency_ms.push_back(static_cast<double>(*latency));
    }
    return {};
  }));
  return durations;
}

// The pieces of one check outside the program: ssh -G as the program asks it, and the bare ssh
// command with the program's own arguments and the collector, each timed alone.
struct BareCosts {
  double resolve_ms;
  double ssh_ms;
  double pssh_start_ms;
};

BareCosts bare_costs(const HealthRunFleet& fleet) {
  const SshService service{std::make_shared<SystemCommandRunner>(),
                           std::make_shared<const SshTools>(SshTools::create(fleet.known_hosts_file()))};
  const AppSettings settings;
  std::vector<double> resolve;
  std::optional<ResolvedSshTarget> resolved;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    auto target = resolve_ssh_target(service, fleet.first_ssh_config(), settings);
    resolve.push_back(ms_between(start, Clock::now()));
    if (!target) throw std::runtime_error("resolve_ssh_target: " + target.error().message);
    resolved = std::move(*target);
  }
  const std::vector<std::string> remote = {"sh", "-s"};
  std::vector<double> ssh;
  for (int i = 0; i < 5; ++i) {
    CommandSpec spec{service.tools->ssh, build_ssh_args(resolved->target, resolved->options, remote),
                     std::string(collector_script()), std::chrono::seconds(25)};
    const auto start = Clock::now();
    const CommandOutput output = run_system_command(spec, {});
    ssh.push_back(ms_between(start, Clock::now()));
    if (output.exit_code != 0) throw std::runtime_error("bare ssh failed: " + output.stderr);
  }
  std::vector<double> pssh_start;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const CommandOutput output =
        run_system_command({"/usr/bin/parallel-ssh", {"--version"}, std::nullopt, std::chrono::seconds(20)}, {});
    pssh_start.push_back(ms_between(start, Clock::now()));
    if (output.exit_code != 0) throw std::runtime_error("parallel-ssh --version failed");
  }
  return {median(resolve), median(ssh), median(pssh_start)};
}

void print_table(const std::vector<Repetition>& reps, int servers, int concurrency, std::size_t sshds) {
  std::printf("\n%d servers, concurrency %d, %zu sshd on 127.0.0.11-%d\n\n", servers, concurrency, sshds, 10 + servers);
  std::printf("%-6s %11s %11s %7s %11s %11s %7s %9s %13s\n", "run", "corvane ms", "pssh ms", "ratio", "1 check ms",
              "floor ms", "/floor", "peak MiB", "busy% c / p");
  auto row = [](const std::string& name, const Repetition& r) {
    std::printf("%-6s %11.0f %11.0f %7.3f %11.0f %11.0f %7.3f %9.1f %6.0f / %4.0f\n", name.c_str(), r.corvane_ms,
                r.pssh_ms, r.corvane_ms / r.pssh_ms, r.one_check_ms, r.floor_ms, r.corvane_ms / r.floor_ms,
                static_cast<double>(r.peak_kb) / 1024.0, r.corvane_busy, r.pssh_busy);
  };
  for (std::size_t i = 0; i < reps.size(); ++i) row(std::to_string(i + 1), reps[i]);
  auto column = [&](auto field) {
    std::vector<double> values;
    for (const Repetition& r : reps) values.push_back(static_cast<double>(r.*field));
    return median(values);
  };
  row("median", Repetition{column(&Repetition::corvane_ms), column(&Repetition::pssh_ms),
                           column(&Repetition::one_check_ms), column(&Repetition::floor_ms),
                           static_cast<long>(column(&Repetition::peak_kb)), column(&Repetition::corvane_busy),
                           column(&Repetition::pssh_busy)});
}

void print_breakdown(const IpcRun& run, const StoredDurations& stored, const BareCosts& bare, int concurrency) {
  const CheckSpans spans = check_spans(run);
  std::vector<double> span_ms;
  double first_start = INFINITY;
  for (const auto& [server, started] : spans.started) {
    first_start = std::min(first_start, started);
    if (auto end = spans.ended.find(server); end != spans.ended.end()) span_ms.push_back(end->second - started);
  }
  const double busy = std::accumulate(span_ms.begin(), span_ms.end(), 0.0);
  std::printf("\nWhere the time of the last corvane run went (%.0f ms):\n", run.wall_ms);
  std::printf("  first check started after          %8.1f ms\n", first_start);
  std::printf("  check, start to end event (mean)   %8.1f ms  (max %.1f)\n", mean(span_ms),
              span_ms.empty() ? NAN : *std::max_element(span_ms.begin(), span_ms.end()));
  std::printf("  stored duration_ms (mean)          %8.1f ms\n", mean(stored.duration_ms));
  std::printf("  stored ssh_latency_ms (mean)       %8.1f ms\n", mean(stored.latency_ms));
  std::printf("  permit use (busy / (permits*wall)) %8.3f\n", busy / (concurrency * run.wall_ms));
  std::printf("Alone, outside the program (medians):\n");
  std::printf("  resolve_ssh_target (ssh -G)        %8.1f ms\n", bare.resolve_ms);
  std::printf("  bare ssh with the collector        %8.1f ms\n", bare.ssh_ms);
  std::printf("  parallel-ssh --version (start-up)  %8.1f ms\n", bare.pssh_start_ms);
}

int run(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  const HealthRunFleet fleet(options.servers, options.concurrency);
  const fs::path pssh_out = fleet.home() / "pssh-out";
  const int waves = (options.servers + options.concurrency - 1) / options.concurrency;
  const Json one_server = {{"serverId", fleet.server_ids().front()}};

  std::cerr << fleet.sshd_count() << " sshd, home " << fleet.home() << "\n";
  // Warm-up: page cache, the sshd's first sessions; not counted.
  require_all_succeeded(run_in_ipc(fleet, "check_all_health", Json::object()), options.servers);
  (void)run_parallel_ssh(fleet, options.concurrency, pssh_out);

  const std::string load_before = load_average();
  std::vector<Repetition> reps;
  IpcRun last;
  for (int i = 0; i < options.repeat; ++i) {
    IpcRun all = run_in_ipc(fleet, "check_all_health", Json::object());
    require_all_succeeded(all, options.servers);
    const PsshRun pssh = run_parallel_ssh(fleet, options.concurrency, pssh_out);
    const IpcRun one = run_in_ipc(fleet, "check_server_health", one_server);
    require_all_succeeded(one, 1);
    reps.push_back({all.wall_ms, pssh.wall_ms, one.wall_ms, one.wall_ms * waves, all.peak_kb, all.busy_percent,
                    pssh.busy_percent});
    std::cerr << "repetition " << i + 1 << " done\n";
    last = std::move(all);
  }
  print_table(reps, options.servers, options.concurrency, fleet.sshd_count());
  std::printf("load average before %s, after %s; busy%%: the whole machine's CPU during the corvane / pssh run\n",
              load_before.c_str(), load_average().c_str());
  print_breakdown(last, stored_durations(fleet, last.run_id), bare_costs(fleet), options.concurrency);
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  try {
    return corvane::bench::run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "health_run_driver: " << error.what() << "\n";
    return 1;
  }
}
