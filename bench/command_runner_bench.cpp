// The runner's own cost per command: /bin/true through SystemCommandRunner against a bare
// posix_spawn + waitpid loop. Beside them, the program's own start of a child alone, and a
// posix_spawn that resets every signal's disposition, as children were once started: the cost of
// the sigaction calls that only the dispositions not at their default need.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <signal.h>

#include "ssh/system_command_runner.h"
#include "util/child_process.h"

extern char** environ;

namespace {

void BM_BarePosixSpawnTrue(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_BarePosixSpawnTrue)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PosixSpawnEverySignalDefaultTrue(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, &attr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
  posix_spawnattr_destroy(&attr);
}
BENCHMARK(BM_PosixSpawnEverySignalDefaultTrue)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ChildProcessTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto child = corvane::ChildProcess::spawn("/bin/true", {}, {0, 1, 2});
    if (!child || child->wait_exit_code() != 0) {
      state.SkipWithError("/bin/true did not exit 0");
      break;
    }
  }
}
BENCHMARK(BM_ChildProcessTrue)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SystemCommandRunnerTrue(benchmark::State& state) {
  const corvane::SystemCommandRunner runner;
  for (auto _ : state) {
    corvane::CommandOutput output = runner.run({"/bin/true", {}, std::nullopt, std::chrono::seconds(10)}, {});
    if (output.exit_code != 0) {
      state.SkipWithError("/bin/true did not exit 0");
      break;
    }
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_SystemCommandRunnerTrue)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
