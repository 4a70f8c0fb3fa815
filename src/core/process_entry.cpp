#include "core/process_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane {

void prepare_process() {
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
