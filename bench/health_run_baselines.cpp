/*
 * Measures what the health checks' ssh work costs without the program around it, by running the
 * same collector script through parallel-ssh, through a plain thread pool, and one command at a
 * time. The two fleet-wide runs take the same readings before and after (clock, machine CPU,
 * reaped local children, server sessions) and return the differences. check_commands comes first,
 * because the pool and the single-piece timings are handed commands it has built. A failed command
 * ends in an exception, so a partly failed run returns no figures.
 */
#include "health_run_baselines.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "health/collector/collector_script.h"
#include "health_run_probes.h"
#include "ssh/resolve_ssh_target.h"
#include "ssh/system_command_runner.h"

namespace corvane::bench {

namespace fs = std::filesystem;

namespace {

// Ties the tools to the fleet's known-hosts file, which holds the host keys of its sshds.
SshService fleet_ssh_service(const HealthRunFleet& fleet) {
  return {std::make_shared<SystemCommandRunner>(),
          std::make_shared<const SshTools>(SshTools::create(fleet.known_hosts_file()))};
}

// A failed resolution goes back to the caller as the error of the Result; the callers turn it into
// an exception.
Result<CommandSpec> check_command(const SshService& service, const SshConfig& config) {
  // The fleet stores default settings with only the concurrency changed, so the defaults give the
  // same timeouts here as the stored ones.
  const AppSettings settings;
  auto resolved = CVN_TRY(resolve_ssh_target(service, config, settings));
  // sh -s reads its script from standard input, so the collector needs neither a copy on the
  // server nor quoting on the command line.
  const std::vector<std::string> remote = {"sh", "-s"};
  // The limit is the sum of both timeouts, so a slow connection does not use up the time meant for
  // the script.
  return CommandSpec{service.tools->ssh, build_ssh_args(resolved.target, resolved.options, remote),
                     std::string(collector_script()),
                     std::chrono::seconds(settings.ssh_connect_timeout_secs + settings.ssh_command_timeout_secs)};
}

}  // namespace

BaselineRun run_parallel_ssh(const HealthRunFleet& fleet, int concurrency, const fs::path& out_dir) {
  // Output files left from an earlier run would otherwise be counted below as successes of this
  // one.
  fs::remove_all(out_dir);
  // -I passes standard input on to the hosts. Each -X carries a single extra argument, so -i and
  // the key path need one each. ControlMaster=no and ControlPath=none make every host pay for a
  // full connection. -t limits one host to 25 seconds, while the three minutes limit the whole
  // command.
  CommandSpec spec{"/usr/bin/parallel-ssh",
                   {"-h",
                    fleet.hosts_file().string(),
                    "-p",
                    std::to_string(concurrency),
                    "-l",
                    fleet.user(),
                    "-t",
                    "25",
                    "-o",
                    out_dir.string(),
                    "-I",
                    "-O",
                    "BatchMode=yes",
                    "-O",
                    "StrictHostKeyChecking=yes",
                    "-O",
                    "UpdateHostKeys=no",
                    "-O",
                    "UserKnownHostsFile=" + fleet.known_hosts_file().string(),
                    "-O",
                    "ConnectTimeout=10",
                    "-O",
                    "ServerAliveInterval=5",
                    "-O",
                    "ServerAliveCountMax=2",
                    "-O",
                    "ControlMaster=no",
                    "-O",
                    "ControlPath=none",
                    "-O",
                    "IdentitiesOnly=yes",
                    "-X",
                    "-i",
                    "-X",
                    fleet.client_key().string(),
                    "sh",
                    "-s"},
                   std::string(collector_script()),
                   std::chrono::minutes(3)};
  const CpuTimes cpu_before = cpu_times();
  const double client_before = reaped_children_cpu_seconds();
  // This call may wait for sessions still open, so it comes before the clock starts; what earlier
  // runs cost is then already in the starting value.
  const double server_before = fleet.server_cpu_seconds();
  const auto start = Clock::now();
  const CommandOutput output = run_system_command(spec, {});
  // A braced list is evaluated from left to right, so the wall time is fixed before
  // server_cpu_seconds may wait for the last sessions to end.
  const BaselineRun run{ms_between(start, Clock::now()), busy_percent_since(cpu_before),
                        reaped_children_cpu_seconds() - client_before, fleet.server_cpu_seconds() - server_before};
  // An exit_code without a value also differs from 0, so that case lands here too and is shown as
  // -1.
  if (output.exit_code != 0) {
    throw std::runtime_error("parallel-ssh failed (" + std::to_string(output.exit_code.value_or(-1)) + "):\n" +
                             output.stdout + output.stderr + output.spawn_error.value_or(""));
  }
  // parallel-ssh names each output file after the host entry, port included.
  std::size_t succeeded = 0;
  for (std::size_t i = 0; i < fleet.addresses().size(); ++i) {
    const fs::path file = out_dir / (fleet.addresses()[i] + ":" + std::to_string(fleet.port_of(i)));
    // A file counts only when it begins with the collector's schema marker; an empty file or other
    // text does not.
    if (fs::exists(file) && testing::read_file(file).starts_with(R"({"schema":"cvn.collector")")) ++succeeded;
  }
  if (succeeded != fleet.addresses().size()) {
    throw std::runtime_error("parallel-ssh: only " + std::to_string(succeeded) + " hosts gave the collector output");
  }
  return run;
}

// The commands keep the order of ssh_configs, so commands[i] belongs to server i. Resolving
// happens here, outside the pool's timing.
std::vector<CommandSpec> check_commands(const HealthRunFleet& fleet) {
  const SshService service = fleet_ssh_service(fleet);
  std::vector<CommandSpec> commands;
  for (const SshConfig& config : fleet.ssh_configs()) {
    auto command = check_command(service, config);
    if (!command) throw std::runtime_error("resolve_ssh_target: " + command.error().message);
    commands.push_back(std::move(*command));
  }
  return commands;
}

// Expects a concurrency of at least 1, since the workers alone run the commands.
BaselineRun run_bare_pool(const HealthRunFleet& fleet, const std::vector<CommandSpec>& commands, int concurrency) {
  const SystemCommandRunner runner;
  std::atomic<std::size_t> next{0};
  // An exception leaving a worker thread would terminate the process, so workers only count
  // failures and the throw waits until they have been joined.
  std::atomic<std::size_t> failed{0};
  const CpuTimes cpu_before = cpu_times();
  const double client_before = reaped_children_cpu_seconds();
  const double server_before = fleet.server_cpu_seconds();
  const auto start = Clock::now();
  {
    // The closing brace of this block destroys the vector and so joins each jthread; the clock
    // below is read only after the last command has ended.
    std::vector<std::jthread> workers;
    for (int i = 0; i < concurrency; ++i) {
      workers.emplace_back([&] {
        // Each fetch hands out a different index, so no command runs twice and a free worker takes
        // the next one at once. With 40 commands and 10 workers, the counter ends at 50, because
        // each worker fetches one index past the end before it stops.
        for (std::size_t index = next++; index < commands.size(); index = next++) {
          const CommandOutput output = runner.run(commands[index], {});
          // The collector prints a result, so empty output is a failure even with exit code 0.
          if (output.exit_code != 0 || output.stdout.empty()) ++failed;
        }
      });
    }
  }
  const BaselineRun run{ms_between(start, Clock::now()), busy_percent_since(cpu_before),
                        reaped_children_cpu_seconds() - client_before, fleet.server_cpu_seconds() - server_before};
  if (failed > 0) throw std::runtime_error(std::to_string(failed.load()) + " bare ssh commands failed");
  return run;
}

// The pieces run one after another, so they do not compete with each other, and the median keeps a
// single slow sample from shifting the result.
PieceCosts piece_costs(const HealthRunFleet& fleet, const CommandSpec& one_check) {
  const SshService service = fleet_ssh_service(fleet);
  std::vector<double> resolve;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    // The built command is dropped; only the time to resolve the target and assemble the arguments
    // matters.
    if (auto command = check_command(service, fleet.ssh_configs().front()); !command) {
      throw std::runtime_error("resolve_ssh_target: " + command.error().message);
    }
    resolve.push_back(ms_between(start, Clock::now()));
  }
  std::vector<double> ssh;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const CommandOutput output = service.runner->run(one_check, {});
    // The clock stops before the exit code is examined, and a failed sample throws instead of
    // entering the median.
    ssh.push_back(ms_between(start, Clock::now()));
    if (output.exit_code != 0) throw std::runtime_error("bare ssh failed: " + output.stderr);
  }
  std::vector<double> pssh_start;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    // --version exits without contacting a host, which leaves only the tool's start-up in the
    // measurement.
    const CommandOutput output =
        service.runner->run({"/usr/bin/parallel-ssh", {"--version"}, std::nullopt, std::chrono::seconds(20)}, {});
    pssh_start.push_back(ms_between(start, Clock::now()));
    if (output.exit_code != 0) throw std::runtime_error("parallel-ssh --version failed");
  }
  return {median(resolve), median(ssh), median(pssh_start)};
}

}  // namespace corvane::bench
