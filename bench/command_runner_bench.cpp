// The runner's own cost per command: /bin/true through SystemCommandRunner against a bare
// posix_spawn + waitpid loop.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "ssh/system_command_runner.h"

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
