/*
 * Checks how the text of an ssh client log is split into a login flag and two sets of lines, and
 * how the file behind such a log comes and goes on disk. The first test passes literal text
 * straight to the reader; the second follows a file through creation, reading, moving and
 * destruction, then through the sweep of a folder.
 */
#include "ssh/ssh_session_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::TempDir;

TEST(SshSessionLog, NotesTheLoginAndKeepsWhatFollowsApart) {
  // The login line sets the flag and is itself dropped, as are the transfer totals and the signal
  // notice. The unterminated last line comes back with a newline.
  const SshSessionLog log = read_ssh_session_log(
      "Connection established.\n"
      "Authenticated to 127.0.0.1 ([127.0.0.1]:2222) using \"publickey\".\r\n"
      "Timeout, server 127.0.0.1 not responding.\n"
      "Transferred: sent 3472, received 3276 bytes, in 0.1 seconds\n"
      "Bytes per second: sent 52114.6, received 49172.7\n"
      "Killed by signal 15.\n"
      "last words");
  EXPECT_TRUE(log.authenticated);
  EXPECT_EQ(log.lines, "Connection established.\nTimeout, server 127.0.0.1 not responding.\nlast words\n");
  EXPECT_EQ(log.after_login, "Timeout, server 127.0.0.1 not responding.\nlast words\n");

  // Here the login words stand behind "Not ", so they don't count, and after_login stays empty
  // although both lines are kept.
  const SshSessionLog refused =
      read_ssh_session_log("user@h: Permission denied (publickey).\nNot Authenticated to h\n");
  EXPECT_FALSE(refused.authenticated);
  EXPECT_EQ(refused.lines, "user@h: Permission denied (publickey).\nNot Authenticated to h\n");
  EXPECT_EQ(refused.after_login, "");
}

TEST(SshSessionLogFile, PrivateNewFileGoneAfterwardsLeftoversCleared) {
  TempDir data;
  const auto dir = data.path() / "ssh-logs";
  std::filesystem::path path;
  {
    auto file = SshSessionLogFile::create(dir);
    ASSERT_TRUE(file);
    path = file->path();
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600);
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700);
    EXPECT_EQ(file->read(), "");
    testing::write_file(path, "Authenticated to h\n");
    // Moving must not delete the file: the new owner still reads it.
    const SshSessionLogFile moved = std::move(*file);
    EXPECT_EQ(moved.read(), "Authenticated to h\n");
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // This owner stays alive during the sweep, so its destructor can't explain the missing file.
  const auto left = SshSessionLogFile::create(dir);
  ASSERT_TRUE(left);
  const auto kept = dir / "not-a-log";
  testing::write_file(kept, "x");
  // As if the program had ended mid-run: the file is still there at the next start.
  remove_leftover_session_logs(dir);
  EXPECT_FALSE(std::filesystem::exists(left->path()));
  EXPECT_TRUE(std::filesystem::exists(kept));

  // A folder that cannot be made gives no file, and the run goes on without a log.
  testing::write_file(data.path() / "plain", "");
  EXPECT_FALSE(SshSessionLogFile::create(data.path() / "plain" / "ssh-logs"));
}

}  // namespace
}  // namespace corvane
