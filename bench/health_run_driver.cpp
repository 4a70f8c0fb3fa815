// A whole health run against parallel-ssh on the same fleet: real sshd on 40 loopback addresses,
// a program home with 40 servers and concurrency 10, corvane-ipc driven over its JSON lines.
// Per repetition:
//   corvane   check_all_health, from sending the command to the run's final progress event;
//   pssh      parallel-ssh -p 10 with the same collector on standard input, start to exit;
//   pool      the very ssh commands of the checks through 10 threads and nothing else;
//   floor     one check (check_server_health, timed as above) x ceil(servers / concurrency);
//   peak      VmHWM of the corvane-ipc process that ran the whole run, read after it;
//   busy%     the whole machine's CPU during the corvane and the pssh run.
// Then the CPU seconds per check on both sides of each kind of run, and where the time of a check
// goes: progress events, stored durations, each piece alone.
//
//   build/bench/health_run_driver [--repeat N] [--servers N] [--concurrency N]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "health_run_baselines.h"
#include "health_run_fleet.h"
#include "health_run_ipc.h"
#include "health_run_probes.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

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
    if (flag == "--repeat")
      options.repeat = std::max(1, value);
    else if (flag == "--servers")
      options.servers = value;
    else if (flag == "--concurrency")
      options.concurrency = std::clamp(value, 1, 10);
    else
      throw std::invalid_argument("unknown option " + flag);
  }
  return options;
}

struct Repetition {
  double corvane_ms;
  double pssh_ms;
  double pssh_ratio;
  double pool_ms;
  double one_check_ms;
  double floor_ms;
  double floor_ratio;
  double peak_kb;
  double corvane_busy;
  double pssh_busy;
};

void print_row(const std::string& name, const Repetition& r) {
  std::printf("%-6s %10.0f %9.0f %6.3f %9.0f %9.0f %9.0f %6.3f %8.1f %6.0f /%4.0f\n", name.c_str(), r.corvane_ms,
              r.pssh_ms, r.pssh_ratio, r.pool_ms, r.one_check_ms, r.floor_ms, r.floor_ratio, r.peak_kb / 1024.0,
              r.corvane_busy, r.pssh_busy);
}

void print_table(const std::vector<Repetition>& reps, const Options& options, std::size_t sshds) {
  std::printf("\n%d servers, concurrency %d, %zu sshd on 127.0.0.11-%d\n\n", options.servers, options.concurrency,
              sshds, 10 + options.servers);
  std::printf("%-6s %10s %9s %6s %9s %9s %9s %6s %8s %12s\n", "run", "corvane ms", "pssh ms", "ratio", "pool ms",
              "check ms", "floor ms", "/floor", "peak MiB", "busy% c / p");
  for (std::size_t i = 0; i < reps.size(); ++i) print_row(std::to_string(i + 1), reps[i]);
  auto column = [&](double Repetition::* field) {
    std::vector<double> values;
    for (const Repetition& r : reps) values.push_back(r.*field);
    return median(values);
  };
  // Every column's own median, the ratios included.
  print_row("median", {column(&Repetition::corvane_ms), column(&Repetition::pssh_ms), column(&Repetition::pssh_ratio),
                       column(&Repetition::pool_ms), column(&Repetition::one_check_ms), column(&Repetition::floor_ms),
                       column(&Repetition::floor_ratio), column(&Repetition::peak_kb),
                       column(&Repetition::corvane_busy), column(&Repetition::pssh_busy)});
}

// CPU seconds per check, the servers' sessions and the local side, of one kind of run.
struct CpuPerCheck {
  double server = 0;
  double client = 0;
};

CpuPerCheck per_check(double server_s, double client_s, int checks) { return {server_s / checks, client_s / checks}; }

struct CpuRepetition {
  CpuPerCheck corvane;
  CpuPerCheck pssh;
  CpuPerCheck pool;
  CpuPerCheck single;
};

void print_cpu(const std::vector<CpuRepetition>& reps) {
  std::printf("\nCPU seconds per check (medians): servers' sessions / local side (program or tool, ssh clients)\n");
  auto line = [&](const char* name, CpuPerCheck CpuRepetition::* kind) {
    std::vector<double> server, client;
    for (const CpuRepetition& r : reps) {
      server.push_back((r.*kind).server);
      client.push_back((r.*kind).client);
    }
    std::printf("  %-34s %6.2f / %5.2f\n", name, median(server), median(client));
  };
  line("corvane run", &CpuRepetition::corvane);
  line("parallel-ssh run", &CpuRepetition::pssh);
  line("bare pool run", &CpuRepetition::pool);
  line("one check alone (corvane)", &CpuRepetition::single);
}

void print_breakdown(const IpcRun& run, const StoredDurations& stored, const PieceCosts& pieces, int concurrency) {
  const CheckSpans spans = check_spans(run);
  std::vector<double> span_ms;
  double first_start = INFINITY;
  for (const auto& [server, started] : spans.started) {
    first_start = std::min(first_start, started);
    if (auto end = spans.ended.find(server); end != spans.ended.end()) span_ms.push_back(end->second - started);
  }
  const double busy = std::accumulate(span_ms.begin(), span_ms.end(), 0.0);
  std::printf("\nThe last corvane run (%.0f ms):\n", run.wall_ms);
  std::printf("  first check began its SSH work after %8.1f ms\n", first_start);
  std::printf("  check, start to end event, mean      %8.1f ms (max %.1f)\n", mean(span_ms),
              span_ms.empty() ? NAN : *std::max_element(span_ms.begin(), span_ms.end()));
  std::printf("  stored duration_ms, mean             %8.1f ms\n", mean(stored.duration_ms));
  std::printf("  stored ssh_latency_ms, mean          %8.1f ms\n", mean(stored.latency_ms));
  std::printf("  permits in use (check time / (permits x wall)) %.3f\n", busy / (concurrency * run.wall_ms));
  std::printf("  corvane-ipc's own CPU, its children left out %6.2f s\n", run.own_cpu_s);
  std::printf("Each piece alone, idle fleet (medians):\n");
  std::printf("  target resolution (ssh -G)           %8.1f ms\n", pieces.resolve_ms);
  std::printf("  bare ssh with the collector          %8.1f ms\n", pieces.ssh_ms);
  std::printf("  parallel-ssh --version (start-up)    %8.1f ms\n", pieces.pssh_start_ms);
}

int run(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  const HealthRunFleet fleet(options.servers, options.concurrency);
  const fs::path pssh_out = fleet.home() / "pssh-out";
  const std::vector<CommandSpec> commands = check_commands(fleet);
  const int waves = (options.servers + options.concurrency - 1) / options.concurrency;
  const Json one_server = {{"serverId", fleet.server_ids().front()}};

  std::cerr << fleet.sshd_count() << " sshd, home " << fleet.home() << "\n";
  // Warm-up, not counted: page cache, the servers' first sessions.
  require_all_succeeded(run_in_ipc(fleet, "check_all_health", Json::object()), options.servers);
  (void)run_parallel_ssh(fleet, options.concurrency, pssh_out);

  const std::string load_before = load_average();
  std::vector<Repetition> reps;
  std::vector<CpuRepetition> cpu;
  IpcRun last;
  for (int i = 0; i < options.repeat; ++i) {
    IpcRun all = run_in_ipc(fleet, "check_all_health", Json::object());
    require_all_succeeded(all, options.servers);
    const BaselineRun pssh = run_parallel_ssh(fleet, options.concurrency, pssh_out);
    const BaselineRun pool = run_bare_pool(fleet, commands, options.concurrency);
    const IpcRun one = run_in_ipc(fleet, "check_server_health", one_server);
    require_all_succeeded(one, 1);
    const double floor_ms = one.wall_ms * waves;
    reps.push_back({all.wall_ms, pssh.wall_ms, all.wall_ms / pssh.wall_ms, pool.wall_ms, one.wall_ms, floor_ms,
                    all.wall_ms / floor_ms, static_cast<double>(all.peak_kb), all.busy_percent, pssh.busy_percent});
    cpu.push_back({per_check(all.server_cpu_s, all.client_cpu_s, options.servers),
                   per_check(pssh.server_cpu_s, pssh.client_cpu_s, options.servers),
                   per_check(pool.server_cpu_s, pool.client_cpu_s, options.servers),
                   per_check(one.server_cpu_s, one.client_cpu_s, 1)});
    std::cerr << "repetition " << i + 1 << " done\n";
    last = std::move(all);
  }
  const std::string load_after = load_average();
  print_table(reps, options, fleet.sshd_count());
  std::printf("load average before %s, after %s\n", load_before.c_str(), load_after.c_str());
  print_cpu(cpu);
  print_breakdown(last, stored_durations(fleet, last.run_id), piece_costs(fleet, commands.front()),
                  options.concurrency);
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
