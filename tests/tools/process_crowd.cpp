// Forks N tiny children that rename themselves NAME and wait; prints "ready" once all are there.
// They die with it: kill its process group, or close its standard input. Tests use it to give the
// machine a process table as big as a busy server's.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long count = std::strtol(argv[1], nullptr, 10);
  const pid_t leader = ::getpid();
  for (long i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::fprintf(stderr, "fork failed after %ld children\n", i);
      return 1;
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != leader) ::_exit(0);
      ::prctl(PR_SET_NAME, argv[2]);
      while (true) ::pause();
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {}
  return 0;
}
