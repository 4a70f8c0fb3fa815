#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A file of the program's that one ssh run writes its own log to ("-E"): made new (0600) in a
// private folder, removed when this goes. What the server and the remote command print never
// reaches it.
class SshSessionLogFile {
 public:
  // None when the folder or the file cannot be made.
  static std::optional<SshSessionLogFile> create(const std::filesystem::path& dir);
  ~SshSessionLogFile();
  SshSessionLogFile(SshSessionLogFile&& other) noexcept;
  SshSessionLogFile& operator=(SshSessionLogFile&&) = delete;
  SshSessionLogFile(const SshSessionLogFile&) = delete;
  SshSessionLogFile& operator=(const SshSessionLogFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // What ssh wrote, at most 1 MiB.
  std::string read() const;

 private:
  explicit SshSessionLogFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes the logs that a run cut short by the program's end left behind.
void remove_leftover_session_logs(const std::filesystem::path& dir);

// ssh's own log at LogLevel=VERBOSE, read: whether it logged in, and its lines without the
// routine ones of a session (the login, the byte counts, "Killed by signal").
struct SshSessionLog {
  bool authenticated = false;
  std::string lines;        // every kept line, each with its newline
  std::string after_login;  // the kept lines after the login
};

SshSessionLog read_ssh_session_log(std::string_view log);

}  // namespace corvane
