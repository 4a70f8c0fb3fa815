/*
 * Opens ssh sessions in a terminal window. The ssh arguments go either straight into the
 * terminal's own argument list or into a shell script whose path the terminal gets instead. Such
 * scripts live in the sessions folder, where a delayed thread deletes each one and a sweep handles
 * those left over. Launching watches the new process for a short grace time, then hands a process
 * still running to an owner thread, which reaps it or, on stop, releases it.
 */
#include "ssh/terminal_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>

#include "security/redaction.h"
#include "ssh/ssh_command_line.h"
#include "util/child_process.h"
#include "util/private_dir.h"
#include "util/shell_quote.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxDisplayName = 80;
constexpr std::size_t kMaxStderrShown = 200;
constexpr std::size_t kMaxStderrRead = 64 * 1024;
constexpr std::chrono::milliseconds kLaunchGrace{1000};

std::string os_error(int error) { return std::strerror(error); }

// Covers the C0 controls, DEL and the C1 range up to 0x9F. A newline among them would end the
// script's comment line, and the rest of the name would run as shell commands.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The folder, opened without following a link, when it is a directory of our own user.
std::expected<UniqueFd, int> open_sessions_folder(const std::filesystem::path& dir) {
  CVN_TRY(create_private_directories(dir));
  // The checks below use this descriptor rather than the path, so they hold for the very folder
  // the caller then creates its file in.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  // Someone else's folder could swap our scripts before the terminal runs them.
  if (info.st_uid != ::geteuid()) return std::unexpected(EPERM);
  // Any bit for group or others triggers the change: 0755 & 0077 leaves 0055, so the folder is set
  // to 0700, while 0700 leaves 0 and is kept.
  if ((info.st_mode & 0077) != 0 && ::fchmod(fd.get(), 0700) != 0) return std::unexpected(errno);
  return fd;
}

std::expected<void, int> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(errno);
    // A write may take only part of the text; the loop goes on with what is left.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::string read_captured(int fd) {
  std::string text;
  // The child's stderr shares this descriptor's file offset, which its output has moved to the
  // end, so reading has to go back to the start.
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[8192];
  // The limit is tested before each read, so after short reads the result can exceed it by less
  // than one buffer.
  while (text.size() < kMaxStderrRead) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Whether the child ended within the grace time.
bool ended_within(const ChildProcess& child, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    // Computed afresh in each round, so that an interrupted poll does not start the grace time
    // over. It is clamped to zero below because a negative time-out would make poll wait forever.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{child.exit_fd(), POLLIN, 0};
    const int result = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (result > 0) return true;
    if (result == 0) return false;
    // A failed poll counts as still running, which leaves the child to the reaping thread.
    if (errno != EINTR) return false;
  }
}

// Reaps the terminal once it ends; the program's end lets it go instead, as the window is the
// user's and stays.
void reap_once_ended(ChildProcess& child, const std::stop_token& stop) {
  const UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) {
    // No way to be woken: the wait is for the terminal alone, as the process's end cuts it short.
    child.wait_exit_code();
    return;
  }
  // If the stop was requested before this point, the callback runs at once and the poll still
  // wakes. Declared after `wake`, it is unregistered before that descriptor closes.
  const std::stop_callback wake_on_stop(stop, [fd = wake.get()] { ::eventfd_write(fd, 1); });
  std::array<pollfd, 2> ready{{{child.exit_fd(), POLLIN, 0}, {wake.get(), POLLIN, 0}}};
  while (::poll(ready.data(), ready.size(), -1) < 0 && errno == EINTR) {}
  // The child's end takes precedence: if both descriptors are ready, it is reaped rather than
  // released.
  if ((ready[0].revents & POLLIN) == 0 && stop.stop_requested()) {
    child.release();
    return;
  }
  child.wait_exit_code();
}

}  // namespace

std::vector<std::string> terminal_ssh_args(const SshTarget& target, const EffectiveSshConfig& effective,
                                           const std::filesystem::path& app_known_hosts) {
  std::vector<std::string> args;
  std::vector<std::string> files = effective.user_known_hosts;
  // The option on the command line replaces the configured value, so the user's files have to be
  // named again beside the program's own.
  files.push_back(app_known_hosts.string());
  std::string joined;
  for (const std::string& file : files) {
    // One unusable path is dropped alone; the others still go, separated by spaces, into the
    // single option value.
    if (file.empty() || file.find('"') != std::string::npos) continue;
    if (!joined.empty()) joined += ' ';
    joined += quoted_known_hosts_path(file);
  }
  if (!joined.empty()) args.insert(args.end(), {"-o", "UserKnownHostsFile=" + joined});
  const auto target_args = append_target_args(target);
  args.insert(args.end(), target_args.begin(), target_args.end());
  // Ends ssh's option parsing, so a destination that begins with a dash is not taken for an
  // option.
  args.push_back("--");
  args.push_back(target.destination());
  return args;
}

std::string session_display_name(std::string_view name) {
  const std::string valid = to_valid_utf8(name);
  std::string kept;
  std::size_t count = 0;
  std::size_t offset = 0;
  while (offset < valid.size() && count < kMaxDisplayName) {
    const char32_t c = decode_utf8_at(valid, offset);
    // Skipped characters do not use up the limit: five controls followed by 90 letters still give
    // 80 letters. The loop moves on only because decode_utf8_at advances `offset`.
    if (is_control(c)) continue;
    append_utf8(kept, c);
    ++count;
  }
  return kept;
}

std::string session_script_text(std::string_view server_name, const std::string& ssh_path,
                                const std::vector<std::string>& ssh_args) {
  // exec replaces the shell with ssh, so no shell is left waiting behind the session. Each word is
  // quoted separately, which keeps an argument with spaces in one piece.
  std::string command = "exec " + shell_quote(ssh_path);
  for (const std::string& arg : ssh_args) command += ' ' + shell_quote(arg);
  return "#!/bin/sh\n# Corvane: SSH session for " + session_display_name(server_name) + "\nclear\n" + command + "\n";
}

Result<std::filesystem::path> write_session_script(const std::filesystem::path& data_dir, std::string_view text) {
  const std::filesystem::path dir = data_dir / "sessions";
  auto folder = open_sessions_folder(dir);
  if (!folder) return fail(AppError::internal("Cannot create temp dir: " + os_error(folder.error())));
  const std::string name = "ssh-" + new_uuid_string() + ".command";
  // Created relative to the checked folder descriptor, so replacing the folder at that path in
  // between cannot redirect the write.
  UniqueFd file(::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  auto write_failed = [](int error) { return AppError::internal("Cannot write session file: " + os_error(error)); };
  if (!file) return fail(write_failed(errno));
  // The mode asked of open passes through the umask; the script must be runnable by us alone.
  if (::fchmod(file.get(), 0700) != 0) return fail(write_failed(errno));
  // A partly written script is unlinked before the error is returned.
  if (auto written = write_all(file.get(), text); !written) {
    ::unlinkat(folder->get(), name.c_str(), 0);
    return fail(write_failed(written.error()));
  }
  return dir / name;
}

void remove_session_script_later(OwnedThreads& owner, std::filesystem::path script, std::chrono::milliseconds delay) {
  owner.start([script = std::move(script), delay](std::stop_token stop) {
    std::mutex mutex;
    // Nothing notifies this; it serves as a sleep that the stop token can cut short. As the
    // predicate stays false, wait_for returns false on time-out and on stop alike, and
    // stop_requested tells the two apart.
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Woken by the program's end, the script stays for the next start to remove.
    if (never.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested()) return;
    std::error_code ignored;
    std::filesystem::remove(script, ignored);
  });
}

void remove_leftover_session_scripts(OwnedThreads& owner, const std::filesystem::path& data_dir,
                                     std::chrono::milliseconds lifetime) {
  std::error_code error;
  std::filesystem::directory_iterator entries(data_dir / "sessions", error);
  if (error) return;  // no folder yet: nothing was left
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Only the program's own scripts, and never through a link.
    if (!name.starts_with("ssh-") || !name.ends_with(".command") || !entry.is_regular_file(error) ||
        entry.is_symlink(error)) {
      continue;
    }
    const auto written = entry.last_write_time(error);
    // A file whose time cannot be read, perhaps because it has just vanished, is passed over.
    if (error) continue;
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - written);
    if (age >= lifetime) {
      std::filesystem::remove(entry.path(), error);
    } else {
      // With a lifetime of 60 s, a script written 20 s ago gets another 40 s. A write time in the
      // future gives a negative age, which is raised to zero so that the wait never exceeds the
      // lifetime.
      remove_session_script_later(owner, entry.path(), lifetime - std::max(age, std::chrono::milliseconds::zero()));
    }
  }
}

std::vector<std::string> terminal_launch_args(const InstalledTerminal& terminal, const std::string& ssh_path,
                                              const std::vector<std::string>& ssh_args,
                                              const std::optional<std::filesystem::path>& script) {
  std::vector<std::string> args;
  switch (terminal.app.launch) {
    case TerminalLaunch::OpenScript:
      // The ssh path and arguments are not used in this form, so the script has to contain the
      // whole command.
      args = {std::string(terminal.executable.flag), script ? script->string() : std::string()};
      return args;
    case TerminalLaunch::ExecFlag: args = {std::string(terminal.executable.flag), ssh_path}; break;
    case TerminalLaunch::Kitty: args = {ssh_path}; break;
    // The "--" keeps the terminal from reading the ssh options as its own.
    case TerminalLaunch::WezTerm: args = {"start", "--", ssh_path}; break;
  }
  args.insert(args.end(), ssh_args.begin(), ssh_args.end());
  return args;
}

Result<void> launch_terminal(OwnedThreads& owner, const InstalledTerminal& terminal,
                             const std::vector<std::string>& args) {
  const std::string name(terminal.app.name);
  auto launch_failed = [&](int error) {
    return AppError::internal("Could not launch " + name + ": " + os_error(error));
  };
  const UniqueFd dev_null_in = CVN_TRY(open_dev_null(), launch_failed);
  UniqueFd dev_null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!dev_null_out) return fail(launch_failed(errno));
  // Not a pipe: once nobody reads it, a pipe would block the terminal or end it by SIGPIPE.
  UniqueFd captured(::memfd_create("terminal-stderr", MFD_CLOEXEC));
  if (!captured) return fail(launch_failed(errno));

  // The terminal window is the user's: it stays when the program ends.
  auto child = CVN_TRY(
      ChildProcess::spawn(terminal.path, args, {dev_null_in.get(), dev_null_out.get(), captured.get()}, nullptr),
      launch_failed);
  if (!ended_within(child, kLaunchGrace)) {
    // The child has to move into the thread: destroying a ChildProcess that is neither reaped nor
    // released would kill the terminal.
    owner.start([running = std::move(child)](std::stop_token stop) mutable { reap_once_ended(running, stop); });
    return {};
  }
  // The child has already ended, so this does not block. Death by a signal yields no exit code,
  // which compares unequal to 0 and leads to the error below.
  if (child.wait_exit_code() == 0) return {};
  // Made valid before trimming and shortening, as the output may hold arbitrary bytes and the read
  // limit can split a character.
  const std::string stderr_text = to_valid_utf8(read_captured(captured.get()));
  return fail(AppError::internal(
      name + " could not be opened: " + truncate_chars(trim_unicode_white_space(stderr_text), kMaxStderrShown)));
}

}  // namespace corvane
