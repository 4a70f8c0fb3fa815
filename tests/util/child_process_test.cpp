#include "util/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_;
};

TEST(FindProgram, LooksOnlyInAbsolutePathEntries) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "bin");
  testing::write_file(dir / "bin" / "corvane-probe", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "bin" / "corvane-probe", std::filesystem::perms::owner_all);
  const auto previous_directory = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  {
    // "bin" and "" would mean the working directory: never searched.
    ScopedPath path("bin::/usr/bin");
    EXPECT_EQ(find_program("corvane-probe"), std::unexpected(ENOENT));
    EXPECT_EQ(find_program("ssh"), "/usr/bin/ssh");
  }
  {
    ScopedPath path((dir / "bin").string());
    EXPECT_EQ(find_program("corvane-probe"), (dir / "bin" / "corvane-probe").string());
  }
  std::filesystem::current_path(previous_directory);
}

TEST(FindProgram, NameWithASlashIsTakenAsItIs) {
  EXPECT_EQ(find_program("./relative/tool"), "./relative/tool");
  EXPECT_EQ(find_program(""), std::unexpected(ENOENT));
}

TEST(FindProgram, NonExecutableCandidateIsPermissionDenied) {
  testing::TempDir dir;
  testing::write_file(dir / "corvane-plain", "data");
  ScopedPath path(dir.path().string());
  EXPECT_EQ(find_program("corvane-plain"), std::unexpected(EACCES));
}

TEST(ChildProcess, DroppingAnUnreapedChildKillsAndReapsIt) {
  pid_t pid = -1;
  const auto before = std::chrono::steady_clock::now();
  {
    auto child = ChildProcess::spawn("/bin/sleep", {"600"}, {0, 1, 2});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Reaped: the pid is no child of ours any more. Killed, not waited for to its own end.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_LT(std::chrono::steady_clock::now() - before, testing::kHangLimit);
}

TEST(ChildProcess, ExitDescriptorBecomesReadableAtTheEnd) {
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "exit 5"}, {0, 1, 2});
  ASSERT_TRUE(child);
  pollfd exited{child->exit_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&exited, 1, static_cast<int>(std::chrono::milliseconds(testing::kHangLimit).count())), 1);
  EXPECT_EQ(child->wait_exit_code(), 5);
  EXPECT_TRUE(child->reaped());
}

// What `script` shows of `command` run inside a terminal of its own.
std::string output_in_a_terminal(const std::string& command) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto child = ChildProcess::spawn("script", {"-qec", command, "/dev/null"},
                                   {null_input.get(), write_end.get(), write_end.get()});
  if (!child) return "script could not be started";
  write_end.reset();
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(read_end.get(), buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  child->wait_exit_code();
  return output;
}

TEST(ChildProcess, ChildIsASessionLeaderWithoutTheTerminal) {
  testing::TempDir dir;
  testing::write_file(dir / "where.sh",
                      "if (exec 3</dev/tty) 2>/dev/null; then echo tty:yes; else echo tty:no; fi\n"
                      "set -- $(cat /proc/$$/stat)\n"
                      "if [ \"$6\" = \"$$\" ]; then echo leader:yes; else echo leader:no; fi\n");
  const std::string script = (dir / "where.sh").string();
  // The terminal is there for a child to inherit...
  const std::string direct = output_in_a_terminal("/bin/sh " + script);
  ASSERT_NE(direct.find("tty:yes"), std::string::npos) << direct;
  // ...but one we start does not get it.
  const std::string probe = std::string(CVN_BINARY_DIR) + "/spawn-probe";
  const std::string started = output_in_a_terminal(probe + " /bin/sh " + script);
  EXPECT_NE(started.find("tty:no"), std::string::npos) << started;
  EXPECT_NE(started.find("leader:yes"), std::string::npos) << started;
}

}  // namespace
}  // namespace corvane
