#include "ssh/system_command_runner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <system_error>

#include "util/child_process.h"
#include "util/poll_deadline.h"
#include "util/unique_fd.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 8192;
constexpr int kReadsPerWake = 8;
constexpr auto kReaderWindow = std::chrono::seconds(2);

std::chrono::nanoseconds since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  return elapsed < Clock::duration::zero() ? std::chrono::nanoseconds::zero()
                                           : std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

Clock::time_point deadline_after(Clock::time_point from, std::chrono::milliseconds budget) {
  if (budget <= std::chrono::milliseconds::zero()) return from;
  if (budget >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - from)) {
    return Clock::time_point::max();
  }
  return from + budget;
}

// Drains one output pipe to its end, keeping at most the first kMaxStreamBytes.
class PipeReader {
 public:
  PipeReader(UniqueFd fd, std::optional<Clock::time_point> first_output_origin)
      : fd_(std::move(fd)), first_output_origin_(first_output_origin) {}

  bool open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Reads what is there now; closes the pipe at end of file or on a read error.
  void read_available() {
    std::array<char, kReadChunk> buffer;
    for (int i = 0; i < kReadsPerWake && fd_.valid(); ++i) {
      const long n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        fd_.reset();
        finished_ = true;
        return;
      }
      if (first_output_origin_ && !first_output_after_) first_output_after_ = since(*first_output_origin_);
      const std::size_t room = CommandOutput::kMaxStreamBytes - kept_.size();
      kept_.append(buffer.data(), std::min(static_cast<std::size_t>(n), room));
    }
  }

  // What the stream delivers: its bytes when it reached its end, nothing when it was abandoned.
  std::string take() {
    fd_.reset();
    return finished_ ? std::move(kept_) : std::string();
  }
  std::optional<std::chrono::nanoseconds> first_output_after() const { return first_output_after_; }

 private:
  UniqueFd fd_;
  std::optional<Clock::time_point> first_output_origin_;
  std::optional<std::chrono::nanoseconds> first_output_after_;
  std::string kept_;
  bool finished_ = false;
};

// Feeds the text to the child's standard input as the pipe takes it, then closes it; a closed
// reader ends the writing silently.
class StdinWriter {
 public:
  StdinWriter() = default;
  StdinWriter(UniqueFd fd, const std::string& text) : fd_(std::move(fd)), text_(&text) {
    if (text_->empty()) fd_.reset();
  }

  bool open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  void write_available() {
    while (fd_.valid()) {
      const long n = write_without_sigpipe(fd_.get(), text_->data() + offset_, text_->size() - offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) {
        fd_.reset();
        return;
      }
      offset_ += static_cast<std::size_t>(n);
      if (offset_ == text_->size()) fd_.reset();
    }
  }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  const std::string* text_ = nullptr;
  std::size_t offset_ = 0;
};

enum class RaceEnd { exited, timed_out, cancelled };

struct Streams {
  PipeReader* out;
  PipeReader* err;
  StdinWriter* in;
};

// One poll(2) over the output pipes, the stdin pipe and up to two wake-up descriptors; moves
// data for whatever is ready. Returns the revents of the wake-up descriptors in order.
std::array<short, 2> pump(const Streams& streams, std::array<int, 2> wake_fds, int timeout_ms) {
  std::array<pollfd, 5> fds{};
  std::size_t count = 0;
  const auto add = [&](int fd, short events) {
    fds[count] = pollfd{fd, events, 0};
    return count++;
  };
  const std::size_t wake0 = wake_fds[0] >= 0 ? add(wake_fds[0], POLLIN) : fds.size();
  const std::size_t wake1 = wake_fds[1] >= 0 ? add(wake_fds[1], POLLIN) : fds.size();
  const std::size_t out = streams.out->open() ? add(streams.out->fd(), POLLIN) : fds.size();
  const std::size_t err = streams.err->open() ? add(streams.err->fd(), POLLIN) : fds.size();
  const std::size_t in = streams.in->open() ? add(streams.in->fd(), POLLOUT) : fds.size();

  if (::poll(fds.data(), count, timeout_ms) < 0) return {0, 0};
  const auto ready = [&](std::size_t index) { return index < count ? fds[index].revents : short{0}; };
  if (ready(out)) streams.out->read_available();
  if (ready(err)) streams.err->read_available();
  if (const short revents = ready(in)) {
    if (revents & POLLOUT) {
      streams.in->write_available();
    } else {
      streams.in->close();  // POLLERR: the reading end is gone
    }
  }
  return {ready(wake0), ready(wake1)};
}

// Waits for whichever comes first: the child's end, the deadline, the cancellation. When several
// are there at the same wake-up, one is drawn at random, so none takes precedence.
RaceEnd race(ChildProcess& child, int cancel_fd, const std::stop_token& token, Clock::time_point deadline,
             const Streams& streams, std::minstd_rand& random) {
  while (true) {
    const auto revents = pump(streams, {child.exit_fd(), cancel_fd}, poll_timeout_until(deadline));
    std::array<RaceEnd, 3> ready{};
    std::size_t count = 0;
    if (revents[0] & (POLLIN | POLLHUP | POLLERR)) ready[count++] = RaceEnd::exited;
    if (Clock::now() >= deadline) ready[count++] = RaceEnd::timed_out;
    if (token.stop_requested()) ready[count++] = RaceEnd::cancelled;
    if (count == 1) return ready[0];
    if (count > 1) return ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(random)];
  }
}

// Reads `reader` to its end for at most the window, draining the other pipe meanwhile.
void collect(PipeReader& reader, const Streams& streams) {
  const auto deadline = Clock::now() + kReaderWindow;
  while (reader.open() && Clock::now() < deadline) {
    pump(streams, {-1, -1}, poll_timeout_until(deadline));
  }
}

std::string start_error(const std::string& program, int error) {
  return "Could not start " + program + ": " + std::generic_category().message(error);
}

}  // namespace

CommandOutput SystemCommandRunner::run(CommandSpec spec, std::stop_token token) const {
  return run_system_command(spec, std::move(token));
}

CommandOutput run_system_command(const CommandSpec& spec, std::stop_token token) {
  const auto start = Clock::now();
  CommandOutput output;
  const auto failed_start = [&](int error) {
    output.spawn_error = start_error(spec.program, error);
    output.spawn_errno = error;
    output.elapsed = since(start);
    return output;
  };

  auto out_pipe = make_pipe();
  if (!out_pipe) return failed_start(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return failed_start(err_pipe.error());
  UniqueFd child_stdin;
  UniqueFd stdin_write;
  if (spec.stdin) {
    auto in_pipe = make_pipe();
    if (!in_pipe) return failed_start(in_pipe.error());
    child_stdin = std::move(in_pipe->read);
    stdin_write = std::move(in_pipe->write);
  } else {
    auto dev_null = open_dev_null();
    if (!dev_null) return failed_start(dev_null.error());
    child_stdin = std::move(*dev_null);
  }
  const UniqueFd cancel_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel_fd) return failed_start(errno);

  auto child =
      ChildProcess::spawn(spec.program, spec.args, {child_stdin.get(), out_pipe->write.get(), err_pipe->write.get()});
  if (!child) return failed_start(child.error());
  const auto started = Clock::now();
  // The child holds its own copies; ours would keep the pipes open past its end.
  child_stdin.reset();
  out_pipe->write.reset();
  err_pipe->write.reset();

  for (const int fd : {out_pipe->read.get(), err_pipe->read.get(), stdin_write.get()}) {
    // fcntl fails only on a descriptor that is not open, and these are.
    if (fd >= 0) (void)set_nonblocking(fd);
  }
  PipeReader out_reader(std::move(out_pipe->read), start);
  PipeReader err_reader(std::move(err_pipe->read), std::nullopt);
  StdinWriter in_writer;
  if (spec.stdin) in_writer = StdinWriter(std::move(stdin_write), *spec.stdin);
  const Streams streams{&out_reader, &err_reader, &in_writer};

  std::minstd_rand random(static_cast<unsigned>(started.time_since_epoch().count() ^ child->pid()));
  RaceEnd end;
  {
    // The callback only writes the eventfd: it may run on the cancelling thread.
    const std::stop_callback wake_on_stop(token, [fd = cancel_fd.get()] { ::eventfd_write(fd, 1); });
    end = race(*child, cancel_fd.get(), token, deadline_after(started, spec.timeout), streams, random);
  }
  in_writer.close();

  switch (end) {
    case RaceEnd::exited:
      // The child is a zombie now: its group id cannot have been reused yet.
      child->kill_group();
      output.exit_code = child->wait_exit_code();
      // Killed by the program's own end: the command was cancelled, whatever it showed before.
      if (!output.exit_code && child->ended_by_program_end()) output.cancelled = true;
      break;
    case RaceEnd::timed_out:
    case RaceEnd::cancelled:
      output.timed_out = end == RaceEnd::timed_out;
      output.cancelled = end == RaceEnd::cancelled;
      child->kill_group();
      child->kill();
      // Only reaps it: the status of a child killed here says nothing about the command.
      (void)child->wait_exit_code();
      break;
  }

  collect(out_reader, streams);
  output.stdout = out_reader.take();
  collect(err_reader, streams);
  output.stderr = err_reader.take();
  output.first_output_after = out_reader.first_output_after();
  output.elapsed = since(start);
  return output;
}

}  // namespace corvane
