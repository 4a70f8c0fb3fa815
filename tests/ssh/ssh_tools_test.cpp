#include "ssh/ssh_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane {
namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FindSshTool, PrefersUsrBinAndFallsBackToTheBareName) {
  EXPECT_EQ(find_ssh_tool("ssh"), "/usr/bin/ssh");
  EXPECT_EQ(find_ssh_tool("corvane-no-such-tool"), "corvane-no-such-tool");
}

TEST(FindSshTool, FollowsSymbolicLinksToRegularFiles) {
  // Debian's awk is a link through /etc/alternatives to the real program.
  ASSERT_TRUE(std::filesystem::is_symlink("/usr/bin/awk"));
  EXPECT_EQ(find_ssh_tool("awk"), "/usr/bin/awk");
}

TEST(FindHomeDirectory, HomeWhenSetElseThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/srv/someone");
    EXPECT_EQ(find_home_directory(), std::filesystem::path("/srv/someone"));
  }
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(find_home_directory(), std::filesystem::path("/root"));  // the tests run as root
  }
}

TEST(SshTools, CreateFindsTheThreeProgramsAndKeepsTheKnownHostsPath) {
  ScopedEnv home("HOME", "/home/tester");
  const SshTools tools = SshTools::create("/data/known_hosts");
  EXPECT_EQ(tools.ssh, "/usr/bin/ssh");
  EXPECT_EQ(tools.ssh_keygen, "/usr/bin/ssh-keygen");
  EXPECT_EQ(tools.ssh_keyscan, "/usr/bin/ssh-keyscan");
  EXPECT_EQ(tools.known_hosts, std::filesystem::path("/data/known_hosts"));
  EXPECT_EQ(tools.home, std::filesystem::path("/home/tester"));
  // ssh itself takes no notice of HOME.
  EXPECT_EQ(tools.ssh_home, std::filesystem::path("/root"));
}

}  // namespace
}  // namespace corvane
