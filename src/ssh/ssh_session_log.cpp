/*
 * Gives one ssh run a log file of its own and reduces the log's text to what matters for judging a
 * failure. The object owns the file on disk through path_: create() makes it empty, ssh fills it
 * by name, and read() loads it back, which has to happen before the object goes. The parser works
 * on plain text and knows nothing of the file.
 */
#include "ssh/ssh_session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "util/private_dir.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxLogBytes = 1'048'576;
constexpr std::string_view kLogSuffix = ".ssh-log";

}  // namespace

std::optional<SshSessionLogFile> SshSessionLogFile::create(const std::filesystem::path& dir) {
  if (!create_private_directories(dir)) return std::nullopt;
  std::filesystem::path path = dir / (new_uuid_string() + std::string(kLogSuffix));
  // O_EXCL turns a name that already exists into a failure instead of reusing that file. The
  // descriptor closes on return; what stays is the empty file with its 0600 mode.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  return SshSessionLogFile(std::move(path));
}

SshSessionLogFile::~SshSessionLogFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// The source's path is cleared because its destructor still runs. create() itself moves a
// temporary into the optional, and without this that temporary would unlink the file just made.
SshSessionLogFile::SshSessionLogFile(SshSessionLogFile&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

std::string SshSessionLogFile::read() const {
  std::string text;
  const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return text;
  char buffer[8192];
  while (text.size() < kMaxLogBytes) {
    // The request shrinks near the limit, so text never grows past kMaxLogBytes. A read error
    // other than EINTR ends the loop and keeps what was read so far.
    const ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, kMaxLogBytes - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Goes by the suffix alone, so it would also delete the log of a run still in progress in that
// folder.
void remove_leftover_session_logs(const std::filesystem::path& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().native().ends_with(kLogSuffix)) std::filesystem::remove(entry.path(), error);
  }
}

SshSessionLog read_ssh_session_log(std::string_view log) {
  constexpr std::array<std::string_view, 3> kRoutineLines = {
      "Transferred: ", "Bytes per second: ", "Killed by signal "};
  SshSessionLog read;
  while (!log.empty()) {
    const std::size_t newline = log.find('\n');
    std::string line(log.substr(0, newline));
    log.remove_prefix(newline == std::string_view::npos ? log.size() : newline + 1);
    const std::string_view trimmed = trim_unicode_white_space(line);
    if (trimmed.starts_with("Authenticated to ")) {
      read.authenticated = true;
      continue;
    }
    if (std::ranges::any_of(kRoutineLines, [&](std::string_view start) { return trimmed.starts_with(start); })) {
      continue;
    }
    // trimmed points into line, so the tests on it must come before this append. The line is kept
    // untrimmed, and a last line without a newline gains one.
    line += '\n';
    read.lines += line;
    if (read.authenticated) read.after_login += line;
  }
  return read;
}

}  // namespace corvane
