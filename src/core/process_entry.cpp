#include "core/process_entry.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane {

void prepare_process() {
  // glibc gives threads that meet at the allocator arenas of their own, up to eight per CPU, each
  // reserving 64 MiB of address space: a flood of commands on six CPUs reserved 1.2 GB for 18 MB
  // in use, beyond a 600 MB address-space limit. Two arenas keep the reservation small; the
  // commands mostly wait on the database lock, so they barely contend for the allocator. Set before
  // any thread starts, while no thread has an arena of its own.
  ::mallopt(M_ARENA_MAX, 2);
  int dev_null = -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (dev_null >= 0) {
      if (::dup2(dev_null, fd) == fd) continue;
    }
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd && ::dup2(opened, fd) != fd) std::abort();
    if (opened != fd) ::close(opened);
    dev_null = fd;
  }
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fprintf(stderr, "fatal: could not ignore SIGPIPE: %s\n", std::strerror(errno));
    std::abort();
  }
}

}  // namespace corvane
