#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"
#include "util/json_reader.h"

namespace corvane::testing {

// The headless driver as a real child process: JSON lines in, JSON lines out, logs on stderr.
class IpcProcess {
 public:
  // `env` replaces the whole environment of the child (PATH is added when missing).
  explicit IpcProcess(std::map<std::string, std::string> env);
  // Started through `launcher` (a program and its first arguments), which ends by running the
  // driver, whose path comes last.
  IpcProcess(std::map<std::string, std::string> env, std::vector<std::string> launcher);
  ~IpcProcess();
  IpcProcess(const IpcProcess&) = delete;
  IpcProcess& operator=(const IpcProcess&) = delete;

  static std::filesystem::path binary();
  pid_t pid() const { return pid_; }

  void send_line(const std::string& line);
  // Sends {"id":id,"cmd":cmd,"args":args}.
  void send(int id, const std::string& cmd, const Json& args = Json::object());
  // The next output line parsed; none after `timeout` or at end of output.
  std::optional<Json> next_line(std::chrono::milliseconds timeout = kHangLimit);
  // Reads lines until the reply with this id; events met on the way are kept in events().
  std::optional<Json> reply(int id, std::chrono::milliseconds timeout = kHangLimit);
  // Sends and waits for the reply.
  std::optional<Json> call(int id, const std::string& cmd, const Json& args = Json::object());

  const std::vector<Json>& events() const { return events_; }
  const std::vector<Json>& replies() const { return replies_; }

  // Closes standard input (the end of the driver's input) and waits for the exit status.
  int finish(std::chrono::milliseconds timeout = kHangLimit);
  // Waits for the exit status with standard input left open (after a signal, say); a driver still
  // running after `timeout` is killed and -1 returned.
  int wait_for_exit(std::chrono::milliseconds timeout = kHangLimit);
  // Everything the child wrote to standard error so far (collected while reading).
  const std::string& stderr_text();

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);
  void drain_stderr();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool stderr_ended_ = false;
  std::string stdout_buffer_;
  std::string stderr_text_;
  std::vector<Json> events_;
  std::vector<Json> replies_;
  std::optional<int> exit_status_;
};

}  // namespace corvane::testing
