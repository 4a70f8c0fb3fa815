#include "health/live/live_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/logging.h"
#include "health/live/live_line_reader.h"
#include "health/live/live_output_pace.h"
#include "health/live/live_sample_pace.h"
#include "health/live/live_samples.h"
#include "health/live/live_script.h"
#include "health/live/live_tick.h"
#include "ssh/ssh_failure.h"
#include "util/child_process.h"
#include "util/poll_deadline.h"
#include "util/try.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "corvane_lib::health::live";
constexpr int kReadsPerWake = 16;
// Standard error is rare and small; its reads need no room for a whole line.
constexpr std::size_t kStderrReadBytes = 8192;
constexpr std::string_view kTimeLimitReached = "Live view time limit reached (10 minutes).";
constexpr std::string_view kStoppedSending = "The server stopped sending data.";

struct EndStatus {
  std::string state;
  std::string message;
  std::optional<std::string> hint;
};

// Keeps the first bytes of standard error and reads the rest away, so ssh never blocks on a
// full pipe.
class StderrCollector {
 public:
  StderrCollector(UniqueFd fd, std::size_t kept_bytes, std::size_t chunk)
      : fd_(std::move(fd)), kept_bytes_(kept_bytes), buffer_(chunk, '\0') {}

  bool open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  void read_available() {
    for (int i = 0; i < kReadsPerWake && fd_.valid(); ++i) {
      const long n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        fd_.reset();
        return;
      }
      const std::size_t room = kept_bytes_ - std::min(kept_bytes_, kept_.size());
      kept_.append(buffer_.data(), std::min(room, static_cast<std::size_t>(n)));
    }
  }

  // Reads on until the end of the stream or the deadline.
  void drain_until(Clock::time_point deadline) {
    while (fd_.valid()) {
      pollfd entry{fd_.get(), POLLIN, 0};
      const int timeout = poll_timeout_until(deadline);
      const int ready = ::poll(&entry, 1, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) read_available();
      if (Clock::now() >= deadline) break;
    }
    fd_.reset();
  }

  std::string text() const { return to_valid_utf8(kept_); }

 private:
  UniqueFd fd_;
  std::size_t kept_bytes_;
  std::string kept_;
  std::string buffer_;
};

// Writes the script as the pipe takes it, then closes; every write error just closes.
class ScriptWriter {
 public:
  ScriptWriter(UniqueFd fd, std::string_view text) : fd_(std::move(fd)), text_(text) {}

  bool open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  void write_available() {
    while (fd_.valid()) {
      const long n = write_without_sigpipe(fd_.get(), text_.data() + offset_, text_.size() - offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) {
        fd_.reset();
        return;
      }
      offset_ += static_cast<std::size_t>(n);
      if (offset_ == text_.size()) fd_.reset();
    }
  }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::string_view text_;
  std::size_t offset_ = 0;
};

// What came before the first reading, in the words the view ends with when nothing better came.
class BeforeFirstReading {
 public:
  void text() { note(Came::text); }
  void too_long() { note(Came::too_long); }
  void unreadable(std::string detail) {
    detail_ = std::move(detail);
    note(Came::unreadable);
  }
  void version(std::int64_t version, std::string detail) {
    version_ = version;
    detail_ = std::move(detail);
    note(Came::version);
  }

  // None when nothing came.
  std::optional<std::string> message(std::size_t max_line_bytes) const {
    switch (came_) {
      case Came::nothing: return std::nullopt;
      case Came::text: return "The server answered with text instead of live data.";
      case Came::unreadable: return "The server sent data that is not a live reading.";
      case Came::too_long:
        return "The server's live data came in lines longer than " + std::to_string(max_line_bytes / 1024) +
               " KiB, which are not read.";
      case Came::version:
        return "The server sent live data in an unsupported version (" + std::to_string(version_) + ").";
    }
    return std::nullopt;
  }
  // What the reader made of the last line it refused, for the log.
  const std::string& detail() const { return detail_; }

 private:
  // In the order of how near a line came to a reading: the nearest one seen is told.
  enum class Came { nothing, text, too_long, unreadable, version };
  void note(Came came) { came_ = std::max(came_, came); }

  Came came_ = Came::nothing;
  std::int64_t version_ = 0;
  std::string detail_;
};

// The reading loop's state: what the lines so far have decided.
class LiveReading {
 public:
  LiveReading(const LiveMonitorInputs& inputs, Clock::time_point start)
      : inputs_(inputs),
        start_(start),
        time_deadline_(start + inputs.limits.time_limit),
        // Until the first reading, lines that are none do not move this on.
        line_deadline_(start + std::chrono::duration_cast<std::chrono::milliseconds>(inputs.connect_timeout) +
                       inputs.limits.first_line_extra),
        pace_(inputs.limits.tick_interval, inputs.limits.tick_burst) {}

  bool connected() const { return connected_; }
  std::optional<EndStatus>& pending() { return pending_; }
  Clock::time_point next_deadline() const { return std::min(line_deadline_, time_deadline_); }

  // Whether the output could have ended because the script printed all its lines: as many as it
  // prints, and no sooner than its pace allows.
  bool script_done(Clock::time_point output_end) const {
    const auto fastest = inputs_.limits.tick_interval * (kLiveScriptTicks - 1);
    return tick_lines_ >= kLiveScriptTicks && output_end - start_ >= fastest;
  }

  // Why no reading came before connecting, when lines came that the core could not use; the
  // detail of the last refused line goes to the log.
  std::optional<std::string> unusable() const {
    auto message = before_first_.message(inputs_.limits.max_line_bytes);
    if (message && !before_first_.detail().empty()) {
      log_event(LogLevel::warn, kLogTarget, "live view ended without a reading",
                {LogField::display("error", before_first_.detail())});
    }
    return message;
  }

  // One complete line; false once the loop must end.
  bool on_line(LiveLineReader::LineKind kind, std::string_view line) {
    if (kind == LiveLineReader::LineKind::too_long) {
      ++tick_lines_;
      if (!connected_) before_first_.too_long();
    }
    if (kind == LiveLineReader::LineKind::text) accept(line);
    if (connected_) line_deadline_ = Clock::now() + inputs_.limits.later_line;
    return !check_time_limit();
  }

  // Checked on every wake-up, whatever arrived, so lines that are skipped cannot keep a view
  // open past its limit.
  bool check_time_limit() {
    if (Clock::now() <= time_deadline_) return false;
    pending_ = EndStatus{"ended", std::string(kTimeLimitReached), std::nullopt};
    return true;
  }

  bool check_line_deadline() {
    if (Clock::now() < line_deadline_) return false;
    std::string message =
        connected_ ? std::string(kStoppedSending) : unusable().value_or("Timed out waiting for the server.");
    pending_ = EndStatus{"error", std::move(message), std::nullopt};
    return true;
  }

 private:
  void accept(std::string_view line) {
    const std::string_view trimmed = trim_unicode_white_space(line);
    if (trimmed.empty()) return;
    if (trimmed.front() != '{') {
      if (!connected_) before_first_.text();
      return;
    }
    ++tick_lines_;
    // Lines beyond the script's pace are not read at all: the next reading's rates span them.
    if (connected_ && !pace_.admit(Clock::now())) return;
    auto reading = process_live_line(line, previous_);
    if (!reading) {
      log_event(LogLevel::debug, kLogTarget, "skipping unreadable live line",
                {LogField::display("error", reading.error())});
      if (connected_) return;
      if (const auto version = unsupported_live_version(reading.error())) {
        before_first_.version(*version, std::move(reading.error()));
      } else {
        before_first_.unreadable(std::move(reading.error()));
      }
      return;
    }
    if (!connected_) {
      emit_live_status(*inputs_.sink, inputs_.session_id, "connected");
      connected_ = true;
    } else {
      inputs_.sink->emit_live_event(LiveEvent{LiveEvent::Sample{inputs_.session_id, std::move(reading->sample)}});
    }
    previous_ = std::move(reading->counters);
  }

  const LiveMonitorInputs& inputs_;
  Clock::time_point start_;
  bool connected_ = false;
  Clock::time_point time_deadline_;
  Clock::time_point line_deadline_;
  LiveSamplePace pace_;
  TickCounters previous_;
  std::optional<EndStatus> pending_;
  BeforeFirstReading before_first_;
  // Lines the script may have printed, read or not; banners do not count.
  int tick_lines_ = 0;
};

struct OutputRead {
  bool go_on = true;
  std::size_t bytes = 0;
  std::size_t lines = 0;
};

// Reads what standard output holds now. Stops at its end, on a read error, or when a line ended
// the loop.
OutputRead read_output(UniqueFd& fd, std::string& buffer, LiveLineReader& lines, LiveReading& reading) {
  OutputRead result;
  const auto on_line = [&](LiveLineReader::LineKind kind, std::string_view line) {
    ++result.lines;
    return reading.on_line(kind, line);
  };
  for (int i = 0; i < kReadsPerWake; ++i) {
    const long n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return result;
    if (n <= 0) {
      // Reading ends here either way, so a handler asking to stop changes nothing.
      if (n == 0) (void)lines.finish(on_line);
      result.go_on = false;
      return result;
    }
    result.bytes += static_cast<std::size_t>(n);
    if (!lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), on_line)) {
      result.go_on = false;
      return result;
    }
    // A pipe gives all it holds up to the size asked: a short read left it empty.
    if (static_cast<std::size_t>(n) < buffer.size()) return result;
  }
  return result;
}

struct Pipes {
  PipeEnds in, out, err;
};

std::expected<Pipes, int> make_pipes() {
  auto in = CVN_TRY(make_pipe());
  auto out = CVN_TRY(make_pipe());
  auto err = CVN_TRY(make_pipe());
  return Pipes{std::move(in), std::move(out), std::move(err)};
}

// The running ssh and our ends of its three streams.
struct LiveProcess {
  ChildProcess child;
  ScriptWriter script;
  StderrCollector stderr_text;
  UniqueFd out;
};

// Starts ssh with the script on its way to its standard input; the error is the system's.
std::expected<LiveProcess, int> start_live_process(const LiveMonitorInputs& inputs) {
  auto pipes = CVN_TRY(make_pipes());
  auto child = CVN_TRY(ChildProcess::spawn(inputs.ssh_program, inputs.ssh_args,
                                           {pipes.in.read.get(), pipes.out.write.get(), pipes.err.write.get()}));
  // The child holds its own copies; ours would keep the pipes open past its end.
  pipes.in.read.reset();
  pipes.out.write.reset();
  pipes.err.write.reset();
  for (const int fd : {pipes.in.write.get(), pipes.out.read.get(), pipes.err.read.get()}) {
    // fcntl fails only on a descriptor that is not open, and these are.
    (void)set_nonblocking(fd);
  }
  LiveProcess process{
      std::move(child),
      ScriptWriter(std::move(pipes.in.write), live_monitor_script()),
      StderrCollector(std::move(pipes.err.read), inputs.limits.stderr_kept_bytes, kStderrReadBytes),
      std::move(pipes.out.read),
  };
  process.script.write_available();
  return process;
}

// Waits on the streams, the deadlines and the cancellation until the reading ends; the end
// itself is left in `reading` (or is the output's).
void read_live_output(const LiveMonitorInputs& inputs, int wake_fd, LiveProcess& process, LiveReading& reading) {
  std::string out_buffer(inputs.limits.read_chunk_bytes, '\0');
  LiveLineReader lines(inputs.limits.max_line_bytes);
  LiveOutputPace pace(inputs.limits);
  // The callback only writes the eventfd: it may run on the cancelling thread.
  const std::stop_callback wake_on_stop(inputs.token, [wake_fd] { ::eventfd_write(wake_fd, 1); });
  Clock::time_point output_rests_until = Clock::time_point::min();
  while (true) {
    const bool resting = Clock::now() < output_rests_until;
    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    fds[count++] = pollfd{wake_fd, POLLIN, 0};
    const std::size_t out_at = count;
    fds[count++] = pollfd{resting ? -1 : process.out.get(), POLLIN, 0};  // poll skips a negative fd
    const std::size_t err_at = process.stderr_text.open() ? count++ : fds.size();
    if (err_at < fds.size()) fds[err_at] = pollfd{process.stderr_text.fd(), POLLIN, 0};
    const std::size_t in_at = process.script.open() ? count++ : fds.size();
    if (in_at < fds.size()) fds[in_at] = pollfd{process.script.fd(), POLLOUT, 0};

    const auto wake_at = resting ? std::min(reading.next_deadline(), output_rests_until) : reading.next_deadline();
    if (::poll(fds.data(), count, poll_timeout_until(wake_at)) < 0 && errno != EINTR) return;
    if (inputs.token.stop_requested()) {
      reading.pending() = EndStatus{"ended", "Stopped.", std::nullopt};
      return;
    }
    if (err_at < count && fds[err_at].revents) {
      process.stderr_text.read_available();
      // Standard error ends as ssh does: the end of its output need not wait for a rest.
      if (!process.stderr_text.open()) output_rests_until = Clock::time_point::min();
    }
    if (in_at < count && fds[in_at].revents) {
      if (fds[in_at].revents & POLLOUT) {
        process.script.write_available();
      } else {
        process.script.close();  // the reading end is gone
      }
    }
    if (fds[out_at].revents || (resting && Clock::now() >= output_rests_until)) {
      const auto read_at = Clock::now();
      const OutputRead read = read_output(process.out, out_buffer, lines, reading);
      if (!read.go_on) return;
      // Never past the next deadline, which must see what arrived by then.
      const auto rest = pace.after_read(read_at, read.bytes, read.lines, lines.open_line_bytes());
      output_rests_until = rest ? std::min(*rest, reading.next_deadline()) : Clock::time_point::min();
    }
    if (reading.check_time_limit() || reading.check_line_deadline()) return;
  }
}

// Ends ssh and everything it started, then takes what is left of its standard error.
void end_live_process(const LiveMonitorInputs& inputs, LiveProcess& process) {
  process.script.close();
  process.out.reset();
  // The group first, while the leader is not reaped and its id cannot be anyone else's.
  process.child.kill_group();
  process.child.kill();
  // Only reaps it: the session's end was read from its output, not from its status.
  (void)process.child.wait_exit_code();
  process.stderr_text.drain_until(Clock::now() + inputs.limits.stderr_wait);
}

EndStatus final_status(LiveReading& reading, Clock::time_point output_end, const StderrCollector& stderr_text) {
  if (auto& pending = reading.pending()) return std::move(*pending);
  // Output that ends after connecting is the script's own end only once it printed every line
  // at its pace; otherwise the server or the connection dropped the view.
  if (reading.connected() && reading.script_done(output_end)) {
    return EndStatus{"ended", std::string(kTimeLimitReached), std::nullopt};
  }
  if (reading.connected()) return EndStatus{"error", std::string(kStoppedSending), std::nullopt};
  // The server answered, in lines the core could not use: no fault of the connection.
  if (auto unusable = reading.unusable()) return EndStatus{"error", std::move(*unusable), std::nullopt};
  SshFailure failure = classify_ssh_failure(stderr_text.text(), 255, false, false);
  return EndStatus{"error", std::move(failure.message), std::move(failure.hint)};
}

void send_start_error(const LiveMonitorInputs& inputs, int error) {
  emit_live_status(*inputs.sink, inputs.session_id, "error",
                   "Could not start ssh: " + std::generic_category().message(error));
}

}  // namespace

void emit_live_status(LiveEventSink& sink, const std::string& session_id, std::string state,
                      std::optional<std::string> message, std::optional<std::string> hint) {
  sink.emit_live_event(LiveEvent{LiveEvent::Status{session_id, std::move(state), std::move(message), std::move(hint)}});
}

void run_live_session(const LiveMonitorInputs& inputs) {
  const UniqueFd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd) return send_start_error(inputs, errno);
  auto process = start_live_process(inputs);
  if (!process) return send_start_error(inputs, process.error());
  LiveReading reading(inputs, Clock::now());
  read_live_output(inputs, wake_fd.get(), *process, reading);
  const auto output_end = Clock::now();
  end_live_process(inputs, *process);
  EndStatus end = final_status(reading, output_end, process->stderr_text);
  emit_live_status(*inputs.sink, inputs.session_id, std::move(end.state), std::move(end.message), std::move(end.hint));
}

}  // namespace corvane
