#include "util/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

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

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Everything `fd` gives until its writers are gone.
std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  Pipe input = make_pipe();
  Pipe output = make_pipe();
  ASSERT_TRUE(input.read && output.read);
  std::optional<ChildProcess> child;
  pid_t thread_id = 0;
  // A pooled or per-run thread that starts a child and is let go before the child ends.
  std::thread([&] {
    thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
    auto started = ChildProcess::spawn("/bin/sh", {"-c", "read line; echo \"$line\""},
                                       {input.read.get(), output.write.get(), STDERR_FILENO});
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  input.read.reset();
  output.write.reset();
  // Gone from the task list only after the kernel has sent whatever its end sends its children.
  const std::string task = "/proc/self/task/" + std::to_string(thread_id);
  ASSERT_TRUE(testing::eventually([&] { return ::access(task.c_str(), F_OK) != 0; }));
  // A child killed with that thread could not answer.
  ASSERT_EQ(::write(input.write.get(), "alive\n", 6), 6);
  input.write.reset();
  EXPECT_EQ(read_all(output.read.get()), "alive\n");
  EXPECT_EQ(child->wait_exit_code(), 0);
}

TEST(ChildProcess, DiesWithTheProgramEvenWhenTheProgramIsKilled) {
  Pipe output = make_pipe();
  ASSERT_TRUE(output.read);
  UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The probe starts a sleeper the way the program starts ssh: a session of its own, out of the
  // probe's group, so only its tie to the probe can end it.
  const std::string probe = std::string(CVN_BINARY_DIR) + "/spawn-probe";
  auto program = ChildProcess::spawn(probe, {"/bin/sh", "-c", "echo $$; exec sleep 600"},
                                     {null_input.get(), output.write.get(), STDERR_FILENO});
  ASSERT_TRUE(program);
  output.write.reset();
  std::string line;
  char c = 0;
  while (::read(output.read.get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t sleeper = static_cast<pid_t>(std::stoi(line));
  ASSERT_GT(sleeper, 1);
  UniqueFd sleeper_fd(static_cast<int>(::syscall(SYS_pidfd_open, sleeper, 0U)));
  ASSERT_TRUE(sleeper_fd);

  program->kill();
  EXPECT_EQ(program->wait_exit_code(), std::nullopt);
  pollfd ended{sleeper_fd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(testing::kHangLimit).count())), 1)
      << "the sleeper outlived the killed program";
  if (ended.revents == 0) ::kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace corvane
