#include "util/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "support/temp_dir.h"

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
  {
    auto child = ChildProcess::spawn("/bin/sleep", {"30"}, {0, 1, 2});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Reaped: the pid is no child of ours any more.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, ExitDescriptorBecomesReadableAtTheEnd) {
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "exit 5"}, {0, 1, 2});
  ASSERT_TRUE(child);
  pollfd exited{child->exit_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&exited, 1, 5000), 1);
  EXPECT_EQ(child->wait_exit_code(), 5);
  EXPECT_TRUE(child->reaped());
}

}  // namespace
}  // namespace corvane
