#include "util/child_groups.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/child_process.h"

namespace corvane {
namespace {

bool has_ended(const ChildProcess& child) {
  pollfd ended{child.exit_fd(), POLLIN, 0};
  return ::poll(&ended, 1, 0) == 1;
}

TEST(ChildGroups, TheEndKillsEveryKnownGroupAndNothingStartsAfterIt) {
  testing::TempDir dir;
  ChildGroups groups;
  // A leader with a child of its own in its group, as ssh has its ProxyJump hop.
  const auto marker = dir / "grandchild";
  auto leader = ChildProcess::spawn(
      "/bin/sh", {"-c", "sleep 600 & " + testing::shell_write_marker("$!", marker) + "; wait"}, {0, 1, 2}, &groups);
  ASSERT_TRUE(leader);
  auto second = ChildProcess::spawn("/bin/sleep", {"600"}, {0, 1, 2}, &groups);
  ASSERT_TRUE(second);
  // One the program means to outlive it, like a terminal window.
  auto kept = ChildProcess::spawn("/bin/sleep", {"600"}, {0, 1, 2}, nullptr);
  ASSERT_TRUE(kept);
  const auto grandchild_text = testing::wait_for_marker(marker);
  ASSERT_TRUE(grandchild_text);
  const pid_t grandchild = static_cast<pid_t>(std::stol(*grandchild_text));

  EXPECT_FALSE(groups.ending());
  // The grace only bounds a machine too loaded to kill in time; the leaders end well before.
  groups.end_all(testing::kHangLimit);
  EXPECT_TRUE(groups.ending());
  // The end waits for the leaders it killed.
  EXPECT_TRUE(has_ended(*leader));
  EXPECT_TRUE(has_ended(*second));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(grandchild); }));
  EXPECT_FALSE(has_ended(*kept));

  EXPECT_EQ(leader->wait_exit_code(), std::nullopt);
  EXPECT_TRUE(leader->ended_by_program_end());
  EXPECT_EQ(second->wait_exit_code(), std::nullopt);
  EXPECT_TRUE(second->ended_by_program_end());
  EXPECT_FALSE(kept->ended_by_program_end());

  const auto late = ChildProcess::spawn("/bin/true", {}, {0, 1, 2}, &groups);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), ECANCELED);
  // A second end has nothing left to do.
  groups.end_all(testing::kHangLimit);
}

TEST(ChildGroups, AChildThatExitedKeepsItsStatusAndWasNotEndedByTheEnd) {
  ChildGroups groups;
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "exit 3"}, {0, 1, 2}, &groups);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait_exit_code(), 3);
  EXPECT_FALSE(child->ended_by_program_end());
  groups.end_all(testing::kHangLimit);
  EXPECT_FALSE(child->ended_by_program_end());
}

}  // namespace
}  // namespace corvane
