/*
 * Checks how a terminal program is found and started on an SSH session: building ssh's arguments,
 * turning them into the terminal's own command line, writing a session script, launching, and
 * cleaning up. Fake programs made of small shell scripts stand in for ssh and the terminals, and
 * record what they receive or fail in a chosen way. The tests of long-running terminals hold the
 * fake on a named pipe: the pipe is made before the launch, the process is examined while it
 * blocks, and only then is it let go.
 */
#include "ssh/terminal_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/child_process.h"
#include "util/json_reader.h"
#include "util/unique_fd.h"

namespace corvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Creates the parent folders first, then sets the mode to exactly 0700, whatever the file was
// created with.
void put_executable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

// The NUL-separated words a recording fake wrote.
std::vector<std::string> recorded_words(const fs::path& file) {
  // Splitting at NUL keeps newlines inside a word. Each word ends with a NUL, so the last one adds
  // no empty word after it.
  std::vector<std::string> words;
  std::istringstream in(read_file(file));
  std::string word;
  while (std::getline(in, word, '\0')) words.push_back(word);
  return words;
}

// Gives -1 both when the program cannot be started and when it ends without an exit code, so a
// comparison with 0 fails in either case.
int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  auto in = open_dev_null();
  UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto child = ChildProcess::spawn(program, args, {in->get(), out.get(), out.get()});
  if (!child) return -1;
  return child->wait_exit_code().value_or(-1);
}

// A named pipe that a fake terminal blocks on (`read _ < gate`) until the test lets it go: opening
// it for writing waits for the terminal to be there, and closing it ends the terminal's read.
// Unlike support/release_gate, nobody holds it open before, so the terminal waits in its open,
// before its shell moves the pipe onto stdin: its descriptors stay as launched while they are read.
void make_gate(const fs::path& gate) { ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0) << std::strerror(errno); }

void open_gate(const fs::path& gate) {
  const UniqueFd writer(::open(gate.c_str(), O_WRONLY | O_CLOEXEC));
  // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
  ASSERT_TRUE(writer.valid()) << std::strerror(errno);
}

// lstat looks at a symbolic link itself instead of its target. The mask drops the file type and
// keeps the permission bits, so the result compares directly with 0700.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Builds the value without looking at the disk, so the path may point to any fake. The id must be
// a known one and the index must lie within its list of executables, as neither is checked here.
InstalledTerminal installed(std::string_view id, std::size_t executable = 0, std::string path = "/bin/true") {
  const TerminalApp app = *find_terminal_app(id);
  return {app, app.executables[executable], std::move(path)};
}

TEST(TerminalLauncher, SshArgumentsCarryKnownHostsAndTheHostOptions) {
  EffectiveSshConfig effective;
  // One entry for each rule: the first is kept with its tilde, the empty one is skipped, the one
  // with double quotes is dropped, and the percent sign is doubled because ssh expands percent
  // tokens in this option. The program's own file comes last.
  effective.user_known_hosts = {"~/.ssh/known_hosts", "", "/odd/\"quoted\"", "/pct/50%"};
  const SshTarget alias{SshTarget::Alias{"web-1"}};
  EXPECT_EQ(terminal_ssh_args(alias, effective, "/data/known_hosts"),
            (std::vector<std::string>{
                "-o", "UserKnownHostsFile=\"~/.ssh/known_hosts\" \"/pct/50%%\" \"/data/known_hosts\"", "--", "web-1"}));

  // Every field is set, so each must show up as an option. The "--" before the host name ends the
  // options, so a name that starts with a dash is not read as one.
  const SshTarget host{SshTarget::Host{"db.example.com", 2222, "dizoz", "/keys/id", "bastion"}};
  EXPECT_EQ(
      terminal_ssh_args(host, {}, "/data/known_hosts"),
      (std::vector<std::string>{"-o", "UserKnownHostsFile=\"/data/known_hosts\"", "-p", "2222", "-l", "dizoz", "-i",
                                "/keys/id", "-o", "IdentitiesOnly=yes", "-J", "bastion", "--", "db.example.com"}));
  // The program's own file with a double quote cannot be written into the option either.
  EXPECT_EQ(terminal_ssh_args(alias, {}, "/data/\"x"), (std::vector<std::string>{"--", "web-1"}));
}

TEST(TerminalLauncher, LaunchArgumentsOfEachKind) {
  const std::vector<std::string> ssh = {"-o", "X=1", "--", "web"};
  const fs::path script = "/data/sessions/ssh-1.command";
  // The executables of "terminal" take the script as a single word and differ in the flag before
  // it: -e for index 0, -- for index 1 and -x for index 3.
  EXPECT_EQ(terminal_launch_args(installed("terminal", 0), "/usr/bin/ssh", ssh, script),
            (std::vector<std::string>{"-e", script.string()}));
  EXPECT_EQ(terminal_launch_args(installed("terminal", 1), "/usr/bin/ssh", ssh, script),
            (std::vector<std::string>{"--", script.string()}));
  EXPECT_EQ(terminal_launch_args(installed("terminal", 3), "/usr/bin/ssh", ssh, script),
            (std::vector<std::string>{"-x", script.string()}));
  // From here on there is no script: the ssh path and its arguments follow as separate words, so
  // nothing has to be quoted for a shell. The terminals differ only in what comes before them.
  EXPECT_EQ(terminal_launch_args(installed("ghostty"), "/usr/bin/ssh", ssh, std::nullopt),
            (std::vector<std::string>{"-e", "/usr/bin/ssh", "-o", "X=1", "--", "web"}));
  EXPECT_EQ(terminal_launch_args(installed("alacritty"), "/usr/bin/ssh", ssh, std::nullopt),
            (std::vector<std::string>{"-e", "/usr/bin/ssh", "-o", "X=1", "--", "web"}));
  EXPECT_EQ(terminal_launch_args(installed("kitty"), "/usr/bin/ssh", ssh, std::nullopt),
            (std::vector<std::string>{"/usr/bin/ssh", "-o", "X=1", "--", "web"}));
  EXPECT_EQ(terminal_launch_args(installed("wezterm"), "/usr/bin/ssh", ssh, std::nullopt),
            (std::vector<std::string>{"start", "--", "/usr/bin/ssh", "-o", "X=1", "--", "web"}));
}

TEST(TerminalLauncher, InstalledMeansAnExecutableFileInTheKnownFolders) {
  TempDir home;
  const TerminalApp kitty = *find_terminal_app("kitty");
  // A copy found without a home folder would make the checks for "not installed" fail on this
  // machine for no fault of the code.
  if (find_installed_terminal(kitty, std::nullopt)) GTEST_SKIP() << "kitty is installed system-wide";
  EXPECT_FALSE(find_installed_terminal(kitty, home.path()));
  fs::create_directories(home.path() / ".local/bin/kitty");  // a folder is no program
  EXPECT_FALSE(find_installed_terminal(kitty, home.path()));
  fs::remove(home.path() / ".local/bin/kitty");
  write_file(home.path() / ".local/bin/kitty", "#!/bin/sh\n");  // not executable
  EXPECT_FALSE(find_installed_terminal(kitty, home.path()));
  fs::permissions(home.path() / ".local/bin/kitty", fs::perms::owner_all);
  const auto found = find_installed_terminal(kitty, home.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (home.path() / ".local/bin/kitty").string());
  // The program is still in the home folder, but without that folder it is not looked for there.
  EXPECT_FALSE(find_installed_terminal(kitty, std::nullopt));
  // Neither has a program on this system, whatever lies in the folders.
  put_executable(home.path() / ".local/bin/iterm2", "#!/bin/sh\n");
  put_executable(home.path() / ".local/bin/warp", "#!/bin/sh\n");
  EXPECT_FALSE(find_installed_terminal(*find_terminal_app("iterm2"), home.path()));
  EXPECT_FALSE(find_installed_terminal(*find_terminal_app("warp"), home.path()));

  const Json listed = Json::parse(terminal_apps_json(home.path()));
  // The list holds the programs that were not found too, marked as not installed, so its length
  // and order do not depend on the machine.
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[4], (Json{{"id", "kitty"}, {"name", "kitty"}, {"installed", true}}));
  EXPECT_EQ(Json::parse(terminal_apps_json(std::nullopt))[4]["installed"], false);
}

TEST(TerminalLauncher, ScriptRunsSshWithEveryArgumentUnchanged) {
  TempDir dir;
  const fs::path record = dir / "argv";
  // The space and the single quote in the name show that the script must quote the program's path
  // as well as its arguments.
  const fs::path fake_ssh = dir / "it's ssh";
  put_executable(fake_ssh, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() + "'\n");
  // Each word holds something that a shell would split, expand or drop if it were not quoted:
  // spaces, both kinds of quotes, a variable, a command substitution, a backslash and a newline.
  const std::vector<std::string> args = {
      "-o",         "UserKnownHostsFile=\"/a b/it's\"", "-i", "/keys/o'brien key", "$HOME", "`id`", "back\\slash", "--",
      "line\nbreak"};
  const std::string text = session_script_text("web\t1\nname", fake_ssh.string(), args);
  // The tab and the newline are gone from the name. A newline left in would end the comment line,
  // and the shell would run the rest of the name as a command.
  EXPECT_TRUE(text.starts_with("#!/bin/sh\n# Corvane: SSH session for web1name\nclear\nexec '")) << text;
  EXPECT_TRUE(text.ends_with("\n"));

  ::umask(0);
  // With the umask at 0 nothing is taken away from the requested modes, so the 0700 checked below
  // must come from the writer itself.
  const auto script = write_session_script(dir.path(), text);
  ::umask(022);
  ASSERT_TRUE(script) << script.error().message;
  EXPECT_EQ(script->parent_path(), dir / "sessions");
  EXPECT_TRUE(script->filename().string().starts_with("ssh-"));
  EXPECT_TRUE(script->filename().string().ends_with(".command"));
  EXPECT_EQ(mode_of(dir / "sessions"), 0700u);
  EXPECT_EQ(mode_of(*script), 0700u);
  EXPECT_EQ(read_file(*script), text);

  // The script ends in an exec, so this is the exit code of the fake ssh. The result of `clear`,
  // which may fail without a terminal, does not count.
  EXPECT_EQ(run_and_wait("/bin/sh", {script->string()}), 0);
  EXPECT_EQ(recorded_words(record), args);

  // The same text in the same folder gets a new name, so two sessions never share a script that
  // one of them may remove. The existing folder is accepted.
  const auto second = write_session_script(dir.path(), text);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *script);
}

TEST(TerminalLauncher, DisplayNameLosesControlCharactersAndStopsAtEighty) {
  // The literal is split after \x7f because a hexadecimal escape takes every hex digit that
  // follows, and the "d" would become part of it. U+0085 and U+009F are control characters too,
  // though each takes two bytes in UTF-8.
  EXPECT_EQ(session_display_name("a\tb\nc\x7f"
                                 "d\u0085e\u009f"),
            "abcde");
  EXPECT_EQ(session_display_name(std::string(100, 'x')), std::string(80, 'x'));
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "\xc3\xa9";
  // The limit counts characters, not bytes: 80 letters of two bytes each make 160 bytes, and none
  // is cut in half. The leading newline is removed first and uses up none of the 80.
  EXPECT_EQ(session_display_name("\n" + wide), wide.substr(0, 160));
}

TEST(TerminalLauncher, SessionsFolderMustBeOurOwnDirectory) {
  TempDir dir;
  TempDir other;
  // The link leads to a real, writable folder, so following it would succeed; the writer has to
  // notice the link itself.
  fs::create_directory_symlink(other.path(), dir / "sessions");
  const auto refused = write_session_script(dir.path(), "#!/bin/sh\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::internal);
  EXPECT_TRUE(refused.error().message.starts_with("Cannot create temp dir: ")) << refused.error().message;
  // Nothing may have been written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(other.path()));
}

TEST(TerminalLauncher, ScriptIsRemovedOnceItsTimeIsUp) {
  TempDir dir;
  // Declared after the folder and therefore destroyed before it, while the script's path still
  // exists.
  OwnedThreads owner;
  const auto script = write_session_script(dir.path(), "#!/bin/sh\n");
  ASSERT_TRUE(script);
  remove_session_script_later(owner, *script, std::chrono::milliseconds(20));
  EXPECT_TRUE(eventually([&] { return !fs::exists(*script); }));
}

TEST(TerminalLauncher, LaunchCountsARunningOrCleanlyEndedTerminal) {
  TempDir dir;
  // Four ways to end early: cleanly, with a message that has spaces around it, with no message,
  // and by a signal after a long one. Only the first counts as opened.
  put_executable(dir / "ok", "#!/bin/sh\nexit 0\n");
  put_executable(dir / "boom", "#!/bin/sh\necho '  boom  ' >&2\nexit 3\n");
  put_executable(dir / "silent", "#!/bin/sh\nexit 1\n");
  put_executable(dir / "long", "#!/bin/sh\necho \"" + std::string(300, 'e') + "\" >&2\nkill -9 $$\n");
  OwnedThreads owner;
  EXPECT_TRUE(launch_terminal(owner, installed("kitty", 0, (dir / "ok").string()), {}));

  const auto boom = launch_terminal(owner, installed("kitty", 0, (dir / "boom").string()), {});
  ASSERT_FALSE(boom);
  EXPECT_EQ(boom.error().kind, ErrorKind::internal);
  // The spaces around the program's message are trimmed before it goes into the error.
  EXPECT_EQ(boom.error().message, "kitty could not be opened: boom");
  EXPECT_EQ(launch_terminal(owner, installed("ghostty", 0, (dir / "silent").string()), {}).error().message,
            "Ghostty could not be opened: ");
  // A death by signal is a failure as well. Of the 300 letters 200 are kept, and the ellipsis
  // marks the cut.
  EXPECT_EQ(launch_terminal(owner, installed("kitty", 0, (dir / "long").string()), {}).error().message,
            "kitty could not be opened: " + std::string(200, 'e') + "…");
  // A program that cannot be started at all gets a different message from one that started and
  // then failed.
  const auto missing = launch_terminal(owner, installed("kitty", 0, (dir / "nothing").string()), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Could not launch kitty: ")) << missing.error().message;
}

TEST(TerminalLauncher, ALongRunningTerminalIsDetachedAndKeepsNothingOfOurs) {
  TempDir dir;
  const fs::path release = dir / "release";
  // The pid goes into facts.tmp, which is then renamed to this path, so the file never appears
  // half written.
  const fs::path facts = dir / "facts";
  // Reports its pid, then waits until the test lets it go.
  put_executable(dir / "term",
                 "#!/bin/sh\n"
                 "echo $$ > '" +
                     (dir / "facts.tmp").string() +
                     "'\n"
                     "mv '" +
                     (dir / "facts.tmp").string() + "' '" + facts.string() +
                     "'\n"
                     "read _ < '" +
                     release.string() + "'\n");
  // Must exist before the launch: the shell's open of a missing pipe would fail, and the fake
  // would end without waiting.
  make_gate(release);
  UniqueFd leaked(::open("/dev/null", O_RDONLY));  // without O_CLOEXEC: must still not reach it
  OwnedThreads owner;
  const auto launched = launch_terminal(owner, installed("kitty", 0, (dir / "term").string()), {});
  ASSERT_TRUE(launched) << launched.error().message;
  // The launch answered while the terminal still waits for the release.
  const auto text = wait_for_marker(facts);
  ASSERT_TRUE(text);
  const pid_t pid = std::stoi(*text);
  ASSERT_FALSE(process_ended(pid)) << "the terminal ended before the release";
  // A process whose session id equals its pid leads its own session, so it is detached from the
  // session of this program.
  EXPECT_EQ(::getsid(pid), pid);
  std::map<int, std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // The error code form does not throw. An unreadable entry is recorded as text and then fails
    // the comparison below with its reason.
    std::error_code error;
    const auto target = fs::read_symlink(entry.path(), error);
    fds[std::stoi(entry.path().filename().string())] =
        error ? "(unreadable: " + error.message() + ")" : target.string();
  }
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1], "/dev/null");
  // Standard error goes to a file in memory and not to a pipe, so the terminal can still write to
  // it when nobody reads any more.
  EXPECT_TRUE(fds[2].starts_with("/memfd:terminal-stderr")) << fds[2];
  for (const auto& [fd, target] : fds) {
    // The shell keeps its own script open; nothing else may have come along.
    if (fd > 2) {
      EXPECT_EQ(target, (dir / "term").string()) << fd;
    }
  }
  // Let go only after the descriptors were read, because the shell would change its stdin once the
  // open returns.
  open_gate(release);
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
}

// The program's end stops the threads that wait for a terminal and its script at once: the
// terminal is the user's and runs on, and the script stays for the next start to remove.
TEST(TerminalLauncher, TheOwnersStopLetsTheTerminalAndItsScriptBe) {
  TempDir dir;
  const fs::path release = dir / "release";
  const fs::path facts = dir / "facts";
  put_executable(dir / "term",
                 "#!/bin/sh\n" + shell_write_marker("$$", facts) + "\nread _ < '" + release.string() + "'\n");
  make_gate(release);
  OwnedThreads owner;
  const auto script = write_session_script(dir.path(), "#!/bin/sh\n");
  ASSERT_TRUE(script);
  // An hour is far longer than the test, so the removal is still pending when the stop comes.
  remove_session_script_later(owner, *script, std::chrono::hours(1));
  const auto launched = launch_terminal(owner, installed("kitty", 0, (dir / "term").string()), {});
  ASSERT_TRUE(launched) << launched.error().message;
  const auto text = wait_for_marker(facts);
  ASSERT_TRUE(text);
  const pid_t pid = std::stoi(*text);

  EXPECT_TRUE(owner.stop_and_join(std::chrono::steady_clock::now() + kHangLimit));
  // Checked while the gate is closed: the fake cannot have ended by itself, so a missing process
  // would mean that the stop took it along.
  EXPECT_FALSE(process_ended(pid)) << "the terminal went with the program";
  EXPECT_TRUE(fs::exists(*script));
  // The terminal now belongs to nobody here, so the test has to let it end itself.
  open_gate(release);
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
}

}  // namespace
}  // namespace corvane
