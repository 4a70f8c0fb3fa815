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

void tune_allocator() {
  // glibc gives threads that meet at the allocator arenas of their own, up to eight per CPU, each
  // reserving 64 MiB of address space: a flood of commands on six CPUs reserved 1.2 GB for 18 MB
  // in use, beyond a 600 MB address-space limit. Two arenas keep the reservation small; the
  // commands mostly wait on the database lock, so they barely contend for the allocator. Set before
  // any thread starts, while no thread has an arena of its own.
  ::mallopt(M_ARENA_MAX, 2);
  // The list of a large fleet frees about 100 MB (20,000 servers) that the next list needs again.
  // By default glibc hands the heap's free top back to the system beyond twice the largest block
  // it has mapped, and maps blocks of 32 MiB and more afresh on every call: each such list then
  // faults in new pages, three times as many per server at 20,000 as at 2,000, and those cost
  // more than the list itself. Freed heap up to 256 MiB is kept; blocks below 32 MiB (the highest
  // threshold glibc takes) come from the heap.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

void prepare_process() {
  tune_allocator();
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
