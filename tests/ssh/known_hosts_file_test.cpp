// Appending to the program's own known-hosts file on a real file system.

#include "ssh/known_hosts_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace testing;

// lstat does not follow a symbolic link, so a link would report its own mode. The mask removes the
// file type and keeps the permission bits with set-id and sticky. If lstat fails, the test is
// marked as failed and the result is 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the process umask for one scope.
class Umask {
 public:
  // umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
  // whole process, not to one thread.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

TEST(KnownHostsFile, CreatesAPrivateFolderAndFileEvenUnderAnOpenUmask) {
  TempDir dir;
  const auto file = dir / "data/app/known_hosts";
  {
    // With a mask of 0 the system removes no permission bits, so the 0600 and 0700 below must come
    // from the tested code itself. Both newly made folder levels are held to it.
    const Umask open_umask(0);
    ASSERT_TRUE(append_known_hosts_text(file, "[h]:2222 ssh-ed25519 AAAA\n"));
  }
  EXPECT_EQ(read_file(file), "[h]:2222 ssh-ed25519 AAAA\n");
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(mode_of(dir / "data/app"), 0700);
  EXPECT_EQ(mode_of(dir / "data"), 0700);
}

TEST(KnownHostsFile, AppendsAfterWhatIsThereAndRepairsAMissingLastLineFeed) {
  TempDir dir;
  const auto file = dir / "known_hosts";
  // Without the repair the next entry would run on as "AAAAnew ssh-ed25519 AAAA" and spoil both.
  write_file(file, "old ssh-rsa AAAA");  // no final line feed
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(append_known_hosts_text(file, "new ssh-ed25519 AAAA\n"));
  // By now the file ends in a line feed, so this append must not add a blank line.
  ASSERT_TRUE(append_known_hosts_text(file, "newer ssh-ed25519 AAAA\n"));
  EXPECT_EQ(read_file(file), "old ssh-rsa AAAA\nnew ssh-ed25519 AAAA\nnewer ssh-ed25519 AAAA\n");
  // The file was made 0644 above, so appending also narrows the mode of an existing file.
  EXPECT_EQ(mode_of(file), 0600);
}

TEST(KnownHostsFile, RefusesALinkAndLeavesItsTargetAlone) {
  TempDir dir;
  const auto target = dir / "elsewhere";
  write_file(target, "someone else's file\n");
  ::chmod(target.c_str(), 0644);
  std::filesystem::create_symlink(target, dir / "known_hosts");
  // Following the link would change a file elsewhere, by its content or by the narrowing to 0600.
  // The checks below cover both.
  const auto appended = append_known_hosts_text(dir / "known_hosts", "h ssh-ed25519 AAAA\n");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, ErrorKind::internal);
  EXPECT_TRUE(appended.error().message.starts_with("Cannot write app known_hosts: ")) << appended.error().message;
  EXPECT_EQ(read_file(target), "someone else's file\n");
  EXPECT_EQ(mode_of(target), 0644);
}

TEST(KnownHostsFile, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "known_hosts");
  const auto appended = append_known_hosts_text(dir / "known_hosts", "h ssh-ed25519 AAAA\n");
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().message.starts_with("Cannot write app known_hosts: ")) << appended.error().message;

  ::mkfifo((dir / "fifo").c_str(), 0600);
  // Opening a FIFO just for writing normally blocks until a reader appears, and there is none
  // here. The call has to come back with an error instead of hanging.
  const auto to_fifo = append_known_hosts_text(dir / "fifo", "h ssh-ed25519 AAAA\n");
  ASSERT_FALSE(to_fifo);
  EXPECT_EQ(to_fifo.error().message, "Cannot write app known_hosts: not a regular file of this user");
}

TEST(KnownHostsFile, AFolderThatCannotBeMadeIsSaid) {
  TempDir dir;
  // A regular file stands where the parent folder is needed, so the failure comes before
  // known_hosts is opened and has its own message prefix.
  write_file(dir / "data", "a file where the folder should be");
  const auto appended = append_known_hosts_text(dir / "data/known_hosts", "h ssh-ed25519 AAAA\n");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, ErrorKind::internal);
  EXPECT_TRUE(appended.error().message.starts_with("Cannot create data dir: ")) << appended.error().message;
}

}  // namespace
}  // namespace corvane
