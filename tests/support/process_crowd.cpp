#include "support/process_crowd.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "support/wait.h"

namespace corvane::testing {

namespace {

// What the crowd's leader printed until it said it was ready or ended.
std::string read_until_ready(int fd) {
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 1000) <= 0) continue;
    char buffer[64];
    const long n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  return said;
}

}  // namespace

ProcessCrowd::ProcessCrowd(std::size_t count, const std::string& name) {
  auto input = make_pipe();
  auto output = make_pipe();
  auto dev_null = open_dev_null();
  if (!input || !output || !dev_null) throw std::runtime_error("no pipes for the process crowd");
  const auto program = std::filesystem::path(CVN_BINARY_DIR) / "process-crowd";
  auto leader = ChildProcess::spawn(program.string(), {std::to_string(count), name},
                                    {input->read.get(), output->write.get(), dev_null->get()});
  if (!leader) throw std::runtime_error("the process crowd did not start");
  leader_ = std::move(*leader);
  input_ = std::move(input->write);
  output->write.reset();
  if (read_until_ready(output->read.get()) != "ready\n") {
    end();
    throw std::runtime_error("the process crowd of " + std::to_string(count) + " did not start");
  }
}

ProcessCrowd::~ProcessCrowd() { end(); }

void ProcessCrowd::end() noexcept {
  if (!leader_) return;
  const pid_t group = leader_->pid();
  leader_->kill_group();
  leader_->kill();
  (void)leader_->wait_exit_code();
  // The children are killed with the group; wait until their parent's end has reaped them all,
  // so the next test starts with the machine's own process table.
  (void)eventually([group] { return ::kill(-group, 0) != 0 && errno == ESRCH; });
  leader_.reset();
}

}  // namespace corvane::testing
