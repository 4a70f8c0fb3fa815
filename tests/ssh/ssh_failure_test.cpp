/*
 * Tests how a failed ssh run is turned into a failure kind, a connection state, and a message with
 * a hint. The table tests hand stderr text, exit code and time-out flag straight to the
 * classifiers. The fixture tests start a real sshd, provoke failures with the real ssh client and
 * classify what it printed, mostly through run() and then classify(). A second classifier covers
 * runs whose login is known to have succeeded, which a session log can show even when the command
 * printed nothing.
 */
#include "ssh/ssh_failure.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "ssh/ssh_command_line.h"
#include "ssh/ssh_session_log.h"
#include "ssh/ssh_stderr.h"
#include "ssh/system_command_runner.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using State = ConnectivityState;

// Holds the four inputs of classify_ssh_failure, then the expected kind word and state. An empty
// exit_code stands for a run that ended without one, as when the time budget ran out.
struct Row {
  const char* name;
  std::string stderr_text;
  std::optional<std::int32_t> exit_code;
  bool timed_out;
  bool had_output;
  std::string kind;
  State state;
};

// Several rows hold text that fits more than one rule, and these fix the precedence. `Connection
// reset` followed by `Permission denied` is an authentication failure, the changed-key banner wins
// over the general `Host key verification failed.`, and `Connection timed out` wins over
// `Connection refused`. Moving a rule in the classifier can break such rows while the simple ones
// still pass.
TEST(ClassifySshFailure, RowsInOrderThenFallbacks) {
  // Rows with empty stderr reach the fallbacks. A time-out without output means the connection
  // never came up, and with output it means the command was too slow. Without a time-out, exit
  // code 255 is ssh's own error status, while another code, or none, is put down to the remote
  // command.
  const std::vector<Row> rows = {
      {"refused key", "deploy@203.0.113.9: Permission denied (publickey).", 255, false, false, "authentication_failed",
       State::authentication_failed},
      {"too many failures", "Received disconnect: Too many authentication failures", 255, false, false,
       "authentication_failed", State::authentication_failed},
      {"timed out", "ssh: connect to host 203.0.113.15 port 22: Operation timed out", 255, false, false, "timed_out",
       State::timed_out},
      {"resolver", " ssh: Could not resolve hostname web.internal.: nodename nor servname provided, or not known", 255,
       false, false, "dns_failure", State::dns_failure},
      {"linux resolver", "ssh: Could not resolve hostname x: Name or service not known", 255, false, false,
       "dns_failure", State::dns_failure},
      {"changed banner with verification failed",
       "@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\nHost key verification failed.", 255,
       false, false, "host_key_mismatch", State::host_key_mismatch},
      {"host key for ... has changed", "Host key for [h]:22 has changed and you have requested strict checking.", 255,
       false, false, "host_key_mismatch", State::host_key_mismatch},
      {"revoked key",
       "@    WARNING: REVOKED HOST KEY DETECTED!               @\nThe ED25519 host key for h is marked as revoked.\n"
       "ED25519 host key for h was revoked and you have requested strict checking.\nHost key verification failed.",
       255, false, false, "host_key_revoked", State::host_key_mismatch},
      {"unknown key",
       "No ED25519 host key is known for h and you have requested strict checking.\nHost key "
       "verification failed.",
       255, false, false, "host_key_unknown", State::host_key_unknown},
      {"key outranks network words", "Connection reset\nPermission denied (publickey).", 255, false, false,
       "authentication_failed", State::authentication_failed},
      {"jump port", "Connection closed by UNKNOWN port 65535", 255, false, false, "proxy_failure",
       State::proxy_failure},
      {"proxycommand exit", "ProxyCommand 'nc' exited with status 1", 255, false, false, "proxy_failure",
       State::proxy_failure},
      {"channel open", "channel 0: open failed: administratively prohibited: open failed", 255, false, false,
       "proxy_failure", State::proxy_failure},
      {"bad port", "/home/u/.ssh/config line 4: Bad port 'abc'.", 255, false, false, "unsupported_configuration",
       State::unsupported_configuration},
      {"bad option", "command-line: line 0: Bad configuration option: nope", 255, false, false,
       "unsupported_configuration", State::unsupported_configuration},
      {"unsupported keyword", "Keyword UseKeychain unsupported", 255, false, false, "unsupported_configuration",
       State::unsupported_configuration},
      {"own time-out outranks refused", "Connection timed out\nConnection refused", 255, false, false, "timed_out",
       State::timed_out},
      {"keep-alive unanswered", "Timeout, server 127.0.0.1 not responding.", 255, false, false, "timed_out",
       State::timed_out},
      {"keep-alive unanswered, older wording", "Timeout, server not responding.", 255, false, false, "timed_out",
       State::timed_out},
      {"keep-alive unanswered after output", "Timeout, server db-1 not responding.\r\n", std::nullopt, true, true,
       "timed_out", State::timed_out},
      {"budget ran out before any output", "", std::nullopt, true, false, "timed_out", State::timed_out},
      {"refused", "ssh: connect to host h port 22: Connection refused", 255, false, false, "connection_refused",
       State::unreachable},
      {"no route", "ssh: connect to host h port 22: No route to host", 255, false, false, "unreachable",
       State::unreachable},
      {"network unreachable", "connect: Network is unreachable", 255, false, false, "unreachable", State::unreachable},
      {"kex then reset", "kex_exchange_identification: read: Connection reset by peer", 255, false, false,
       "connection_closed", State::unreachable},
      {"budget ran out after output", "", std::nullopt, true, true, "command_timed_out", State::timed_out},
      {"unrecognised ssh error", "", 255, false, false, "ssh_error", State::error},
      {"remote exit", "", 1, false, false, "remote_error", State::error},
      {"no exit code", "", std::nullopt, false, false, "remote_error", State::error},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SshFailure failure = classify_ssh_failure(row.stderr_text, row.exit_code, row.timed_out, row.had_output);
    // Kind and state are checked separately because kinds share states: a revoked and a changed
    // host key both give host_key_mismatch, and a refused and a closed connection both give
    // unreachable.
    EXPECT_EQ(ssh_failure_kind_word(failure.kind), row.kind);
    EXPECT_EQ(failure.state, row.state);
  }
}

TEST(ClassifySshFailure, MessagesAndHintsAreTheFixedTexts) {
  // Messages and hints are compared word for word, so rewording one in the classifier needs the
  // same change here.
  const SshFailure auth = classify_ssh_failure("Permission denied (publickey).", 255, false, false);
  EXPECT_EQ(auth.message, "SSH authentication failed (the key was not accepted).");
  EXPECT_EQ(auth.hint,
            "Check the username (Dizoz servers usually use 'dizoz'), make sure your public key is authorized on the "
            "server (Dizoz → Server → SSH Keys), and that the key is loaded in your agent (`ssh-add "
            "~/.ssh/id_ed25519`). Passphrase prompts are disabled in batch mode.");
  // The text has the banner but no line naming the offending key, so the hint keeps the `<host>`
  // placeholder instead of a ready command.
  const SshFailure mismatch = classify_ssh_failure("REMOTE HOST IDENTIFICATION HAS CHANGED", 255, false, false);
  EXPECT_EQ(mismatch.message, "The server's host key does NOT match the key in known_hosts.");
  EXPECT_EQ(mismatch.hint,
            "This can indicate a rebuilt server or a man-in-the-middle attack. Verify the new fingerprint out-of-band "
            "(e.g. the Dizoz/provider console) before removing the old entry yourself with `ssh-keygen -R <host>`. "
            "The app will never replace it automatically.");
  // A revoked key has its own message, hint and kind, and shares only the state with a changed
  // key.
  EXPECT_EQ(classify_ssh_failure("ED25519 host key for h was revoked and you have requested strict checking.", 255,
                                 false, false),
            make_ssh_failure("The server's host key has been revoked in known_hosts.",
                             "A key marked @revoked may have been stolen: do not connect with it. Verify the server's "
                             "current key out-of-band (e.g. the Dizoz/provider console); the app never trusts a "
                             "revoked key.",
                             SshFailureKind::host_key_revoked, State::host_key_mismatch));
  const SshFailure remote = classify_ssh_failure("", 2, false, false);
  EXPECT_EQ(remote, make_ssh_failure("The remote command failed.",
                                     "The server accepted the connection but the diagnostics could not run (is `sh` "
                                     "available?).",
                                     SshFailureKind::remote_error, State::error));
  // The last argument says that output had arrived, which proves the login worked. The same
  // time-out without output would be reported as a connection time-out.
  EXPECT_EQ(classify_ssh_failure("", std::nullopt, true, true),
            make_ssh_failure("Connected, but the diagnostics did not finish in time.",
                             "The server may be under heavy load or a filesystem may be hung.",
                             SshFailureKind::command_timed_out, State::timed_out));
}

TEST(ClassifySshFailureAfterLogin, OnlyWhatHappenedAfterTheLoginCounts) {
  // Hides the Row declared at namespace scope. It has no output flag, because once the login is
  // known to have worked, output is no longer needed as proof of it.
  struct Row {
    std::string_view ssh_log_after_login;
    std::optional<std::int32_t> exit_code;
    bool timed_out;
    std::string_view kind;
  };
  // The same words can mean something else after the login: `Permission denied (publickey).` with
  // exit code 1 is now a remote error, for instance from an ssh command run inside the session. An
  // unanswered keep-alive still counts as a time-out, and exit code 255 without such a line is a
  // plain ssh error.
  const Row rows[] = {
      // Words that would name a login failure before it are the session's now.
      {"", 1, false, "remote_error"},
      {"user@h: Permission denied (publickey).\n", 1, false, "remote_error"},
      {"", std::nullopt, true, "command_timed_out"},
      {"Host key verification failed.\n", std::nullopt, true, "command_timed_out"},
      {"Timeout, server 10.0.0.5 not responding.\n", 255, false, "timed_out"},
      {"Connection to h closed by remote host.\n", 255, false, "ssh_error"},
      {"", std::nullopt, false, "remote_error"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ssh_failure_kind_word(
                  classify_ssh_failure_after_login(row.ssh_log_after_login, row.exit_code, row.timed_out).kind),
              row.kind)
        << row.ssh_log_after_login;
  }
}

TEST(ClassifySshFailure, ChangedKeyHintNamesTheFileThatHoldsTheOldKey) {
  // Builds the report ssh prints for a changed key. The advice line names a different file, so the
  // hint has to take its path from the `Offending` line and not from the first path in the text.
  // The `:3` is a line number that must not end up in the path.
  const auto report = [](const std::string& name, const std::string& file) {
    return "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\nAdd correct host key in "
           "/home/u/.ssh/known_hosts "
           "to get rid of this message.\nOffending ED25519 key in " +
           file + ":3\n  remove with:\nHost key for " + name +
           " has changed and you have requested strict checking.\nHost key verification failed.\n";
  };
  // Cuts the command out of the hint with both backticks. If the hint has no command the result is
  // "-", which matches none of the cases.
  const auto command_in = [](const SshFailure& failure) {
    const auto start = failure.hint.find("`ssh-keygen");
    return start == std::string::npos ? std::string("-")
                                      : failure.hint.substr(start, failure.hint.find('`', start + 1) - start + 1);
  };
  struct Case {
    const char* name;
    std::string stderr_text;
    std::string command;
  };
  const std::vector<Case> cases = {
      {"program's file, bracketed name", report("[10.0.0.5]:2222", "/data/corvane/known_hosts"),
       "`ssh-keygen -R '[10.0.0.5]:2222' -f /data/corvane/known_hosts`"},
      {"bare alias in the user's file", report("web.example", "/home/u/.ssh/known_hosts"),
       "`ssh-keygen -R web.example -f /home/u/.ssh/known_hosts`"},
      {"path with a colon, a space and a quote", report("web", "/k/it's here:x"),
       "`ssh-keygen -R web -f '/k/it'\\''s here:x'`"},
      {"control character in the path", report("web", "/k/a\x1b[2Jb"), "`ssh-keygen -R <host>`"},
      {"bidi control in the name", report("web\u202e", "/k/a"), "`ssh-keygen -R <host>`"},
      {"no offending line", "Host key for web has changed and you have requested strict checking.\n",
       "`ssh-keygen -R <host>`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SshFailure failure = classify_ssh_failure(c.stderr_text, 255, false, false);
    EXPECT_EQ(ssh_failure_kind_word(failure.kind), "host_key_mismatch");
    EXPECT_EQ(command_in(failure), c.command) << failure.hint;
  }
}

// Failures provoked for real against a real server, classified from what ssh really printed.
class ClassifySshFailureAgainstSshd : public ::testing::Test {
 protected:
  // ssh runs through a wrapper tied to a config file in the test's own folder, so the settings of
  // the account running the tests play no part. The file starts empty, and a test may rewrite it
  // before it calls run().
  ClassifySshFailureAgainstSshd() {
    testing::write_file(client_ / "config", "");
    ssh_ = testing::write_ssh_wrapper(client_ / "ssh", client_ / "config").string();
    // The file starts with the server's real key, so the host key check passes unless a test
    // overwrites it.
    sshd_.write_known_hosts(known_hosts_);
  }

  // A target that can log in as it stands. A test changes one part of it, such as the key, the
  // port or the jump host, so that a single cause explains the failure.
  SshTarget::Host fixture_host() const {
    return SshTarget::Host{sshd_.host(), sshd_.port(), sshd_.user(), sshd_.client_key().string(), {}};
  }

  // connect_timeout is ssh's own limit in seconds, while budget is the runner's limit on the whole
  // process. Having both lets a test choose which of the two ends the run. input is what the
  // remote command reads, for example a script for `sh -s`.
  CommandOutput run(const SshTarget::Host& host, std::vector<std::string> words = {"true"},
                    std::optional<std::string> input = std::nullopt, std::uint32_t connect_timeout = 30,
                    std::chrono::milliseconds budget = testing::kHangLimit) const {
    const SshArgOptions options{{}, known_hosts_.string(), connect_timeout};
    return SystemCommandRunner().run({ssh_, build_ssh_args(SshTarget{host}, options, words), std::move(input), budget},
                                     {});
  }

  // Output on stdout can only come from the remote command, so a non-empty stdout serves as the
  // sign that the login worked. Stderr may hold arbitrary bytes and is made valid UTF-8 first.
  static SshFailure classify(const CommandOutput& output) {
    return classify_ssh_failure(to_valid_utf8(output.stderr), output.exit_code, output.timed_out,
                                !output.stdout.empty());
  }

  testing::SshdFixture sshd_;
  testing::TempDir client_;
  // Built from client_, so it has to stay declared below it: members are initialised in
  // declaration order.
  std::filesystem::path known_hosts_ = client_ / "known_hosts";
  std::string ssh_;
};

TEST_F(ClassifySshFailureAgainstSshd, KeyTheServerDoesNotAccept) {
  // A sound key that the server was not told to accept. The connection and the host key check
  // still pass, and only the login fails.
  testing::generate_ed25519_key(client_ / "stranger");
  SshTarget::Host host = fixture_host();
  host.identity_file = (client_ / "stranger").string();
  const CommandOutput output = run(host);
  EXPECT_EQ(output.exit_code, 255);
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "authentication_failed") << output.stderr;
  EXPECT_EQ(classify(output).state, State::authentication_failed);
}

TEST_F(ClassifySshFailureAgainstSshd, UnknownHostKey) {
  // With an empty file the server's key is neither known nor contradicted, which sets this case
  // apart from a changed key.
  testing::write_file(known_hosts_, "");
  const CommandOutput output = run(fixture_host());
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "host_key_unknown") << output.stderr;
}

TEST_F(ClassifySshFailureAgainstSshd, ChangedHostKey) {
  testing::generate_ed25519_key(client_ / "impostor");
  const std::string impostor = testing::read_file(client_ / "impostor.pub");
  // Records another key under the server's name. A public key file holds type, key and comment, so
  // cutting at the last space drops the comment and the line end. This relies on the comment being
  // there and having no space in it.
  testing::write_file(known_hosts_, testing::known_hosts_host(sshd_.host(), sshd_.port()) + " " +
                                        impostor.substr(0, impostor.rfind(' ')) + "\n");
  const CommandOutput output = run(fixture_host());
  const SshFailure failure = classify(output);
  EXPECT_EQ(ssh_failure_kind_word(failure.kind), "host_key_mismatch") << output.stderr;
  EXPECT_EQ(failure.state, State::host_key_mismatch);
  // The fixture's name has the form `[host]:port`, and the brackets are why the command has to
  // carry quotes around it.
  EXPECT_NE(failure.hint.find("`ssh-keygen -R '" + testing::known_hosts_host(sshd_.host(), sshd_.port()) + "' -f " +
                              known_hosts_.string() + "`"),
            std::string::npos)
      << failure.hint << "\n"
      << output.stderr;
  // The stored detail loses the banner's frame lines and is cut to its first 400 characters.
  const std::string detail = clean_ssh_stderr(to_valid_utf8(output.stderr));
  EXPECT_TRUE(detail.starts_with("@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @ | IT IS POSSIBLE"))
      << detail;
  EXPECT_EQ(detail.find("@@@"), std::string::npos);
  EXPECT_TRUE(detail.ends_with("…"));
}

TEST_F(ClassifySshFailureAgainstSshd, RevokedHostKey) {
  // Both lines hold the server's real key. The second alone would let the login through, so the
  // failure shows that the @revoked mark wins over a matching plain entry.
  testing::write_file(known_hosts_, "@revoked " + sshd_.known_hosts_line() + "\n" + sshd_.known_hosts_line() + "\n");
  const CommandOutput output = run(fixture_host());
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "host_key_revoked") << output.stderr;
  EXPECT_EQ(classify(output).state, State::host_key_mismatch);
}

TEST_F(ClassifySshFailureAgainstSshd, ClosedPort) {
  SshTarget::Host host = fixture_host();
  // Nothing listens on a port that was just found free, so the connection is refused at once and
  // does not run into a time limit.
  host.port = testing::find_free_port({"127.0.0.1"});
  const CommandOutput output = run(host);
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "connection_refused") << output.stderr;
  EXPECT_EQ(classify(output).state, State::unreachable);
}

TEST_F(ClassifySshFailureAgainstSshd, ListenerThatNeverAnswers) {
  // The kernel accepts the connection; nobody ever sends a banner.
  const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays zero, so bind picks a free one. getsockname then writes the chosen port back
  // into this struct, and it has to run before the port is read below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  SshTarget::Host host = fixture_host();
  host.port = ntohs(address.sin_port);

  // ssh's own connect time-out (clamped to at least one second).
  const CommandOutput by_ssh = run(host, {"true"}, std::nullopt, 0);
  // ssh gave up by itself, so the runner's flag is false and the kind has to come from the words
  // on stderr.
  EXPECT_FALSE(by_ssh.timed_out);
  EXPECT_EQ(ssh_failure_kind_word(classify(by_ssh).kind), "timed_out") << by_ssh.stderr;
  // The runner's budget ends first, before any output: a connection time-out as well.
  const CommandOutput by_budget = run(host, {"true"}, std::nullopt, 30, 700ms);
  // The 700 ms budget ends long before ssh's 30 seconds. The kind then rests on the runner's flag
  // together with the lack of output.
  EXPECT_TRUE(by_budget.timed_out);
  EXPECT_EQ(ssh_failure_kind_word(classify(by_budget).kind), "timed_out");
}

TEST_F(ClassifySshFailureAgainstSshd, CommandThatOutlivesTheBudgetAfterOutput) {
  // The budget leaves a loaded machine ample time to log in and print; the command never ends
  // while its session lasts.
  const CommandOutput output =
      run(fixture_host(), {"sh", "-s"}, std::string("echo started\n") + testing::kUntilSessionEnds + "\n", 30, 10s);
  EXPECT_TRUE(output.timed_out);
  // This line of output is what separates a slow command from a connection that never came up;
  // without it the same time-out would be classed as `timed_out`.
  EXPECT_EQ(output.stdout, "started\n") << output.stderr;
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "command_timed_out");
}

TEST_F(ClassifySshFailureAgainstSshd, CommandThatOutlivesTheBudgetBeforeAnyOutput) {
  // run() has no parameter for a session log, so the options and the command are put together
  // here. With the log going to a file, stderr stays empty, as checked below.
  SshArgOptions options{{}, known_hosts_.string(), 30};
  const auto log_file = SshSessionLogFile::create(client_ / "logs");
  ASSERT_TRUE(log_file);
  options.session_log = log_file->path().string();
  const CommandOutput logged = SystemCommandRunner().run(
      {ssh_, build_ssh_args(SshTarget{fixture_host()}, options, std::vector<std::string>{"sh", "-s"}),
       std::string(testing::kUntilSessionEnds) + "\n", 10s},
      {});
  ASSERT_TRUE(logged.timed_out);
  EXPECT_EQ(logged.stdout, "");
  EXPECT_EQ(logged.stderr, "");
  // Nothing was printed, so stdout cannot prove the login, and classify() would report a
  // connection time-out. The log supplies the proof, and only its part after the login goes to the
  // second classifier.
  const SshSessionLog log = read_ssh_session_log(log_file->read());
  EXPECT_TRUE(log.authenticated) << log_file->read();
  EXPECT_EQ(ssh_failure_kind_word(classify_ssh_failure_after_login(log.after_login, logged.exit_code, true).kind),
            "command_timed_out");
  // The notes that ssh adds at this log level are no error text, so nothing of them may be left as
  // failure detail.
  EXPECT_EQ(clean_ssh_stderr(log.lines), "");

  // Only that log level notes the login.
  const CommandOutput quiet = run(fixture_host());
  // The login has to succeed here, or the missing login note checked next would prove nothing.
  ASSERT_EQ(quiet.exit_code, 0) << quiet.stderr;
  EXPECT_FALSE(read_ssh_session_log(to_valid_utf8(quiet.stderr)).authenticated) << quiet.stderr;
}

TEST_F(ClassifySshFailureAgainstSshd, JumpHostThatCannotBeReached) {
  SshTarget::Host host = fixture_host();
  // Only the hop is out of reach; the final target is still good. The port refuses connections
  // just as in the ClosedPort test, yet the kind must point to the proxy and not to the server
  // itself.
  host.jump_host = sshd_.user() + "@127.0.0.1:" + std::to_string(testing::find_free_port({"127.0.0.1"}));
  const CommandOutput output = run(host);
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "proxy_failure") << output.stderr;
  EXPECT_EQ(classify(output).state, State::proxy_failure);
}

TEST_F(ClassifySshFailureAgainstSshd, JumpHostThatRefusesToForward) {
  testing::SshdOptions refuses_forwarding;
  // The jump server still accepts the login and refuses only the onward channel, so the failure
  // comes later than with a hop that cannot be reached.
  refuses_forwarding.extra_config = {"AllowTcpForwarding no"};
  testing::SshdFixture jump(refuses_forwarding);
  // The hop reads the same configuration file (ssh hands -F on to it).
  const auto hop_known_hosts = client_ / "hop_known_hosts";
  jump.write_known_hosts(hop_known_hosts);
  // ssh options given for the target do not carry over to the hop, so its key and known_hosts file
  // are set in a Host block. Batch mode and strict checking make a wrong setup fail at once where
  // ssh would otherwise ask a question.
  testing::write_file(client_ / "config", "Host " + jump.host() + "\n  IdentityFile " + jump.client_key().string() +
                                              "\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
                                              hop_known_hosts.string() + "\n  GlobalKnownHostsFile /dev/null\n" +
                                              "  BatchMode yes\n  StrictHostKeyChecking yes\n");
  SshTarget::Host host = fixture_host();
  host.jump_host = jump.user() + "@" + jump.host() + ":" + std::to_string(jump.port());
  const CommandOutput output = run(host);
  EXPECT_EQ(output.exit_code, 255);
  // Pins down the cause: a failed login at the hop would break the connection too, but without
  // these words. The jump server's log is printed to tell the two apart.
  EXPECT_NE(output.stderr.find("administratively prohibited"), std::string::npos) << output.stderr << jump.log();
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "proxy_failure");
}

TEST_F(ClassifySshFailureAgainstSshd, RemoteCommandThatExitsNonZero) {
  // ssh passes the remote exit status on, so the 3 comes from the script read by `sh -s`. A code
  // other than 255 is what marks the failure as the command's own.
  const CommandOutput output = run(fixture_host(), {"sh", "-s"}, "exit 3\n");
  EXPECT_EQ(output.exit_code, 3) << output.stderr;
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "remote_error");
  EXPECT_EQ(classify(output).state, State::error);
}

TEST_F(ClassifySshFailureAgainstSshd, NameThatCannotBeResolved) {
  // ssh runs in a private mount namespace whose resolv.conf points at a loopback address where
  // no resolver listens: no outside resolver is ever asked.
  testing::write_file(client_ / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  // After `sh -c`, the first word becomes `$0`, here the resolv.conf to mount, and the rest
  // becomes `$@`, here the ssh wrapper with its arguments. The bind mount exists only inside the
  // private namespace, so the machine's own /etc/resolv.conf stays as it is. The exec calls
  // replace each shell, so ssh's exit code reaches the runner directly.
  testing::write_file(client_ / "ssh-isolated",
                      "#!/bin/sh\nexec unshare --mount --propagation private -- sh -c "
                      "'mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"' '" +
                          (client_ / "resolv.conf").string() + "' '" + ssh_ + "' \"$@\"\n");
  // A newly written file is not executable, and the runner starts this script directly.
  std::filesystem::permissions(client_ / "ssh-isolated", std::filesystem::perms::owner_all);
  SshTarget::Host host = fixture_host();
  // The top-level name `.invalid` is reserved, so the name cannot belong to a real host.
  host.host = "corvane-unresolvable.invalid";
  const SshArgOptions options{{}, known_hosts_.string(), 30};
  // run() uses the ordinary wrapper, so the call is written out here with the isolating script in
  // its place.
  const CommandOutput output = SystemCommandRunner().run(
      {(client_ / "ssh-isolated").string(), build_ssh_args(SshTarget{host}, options, std::vector<std::string>{"true"}),
       std::nullopt, testing::kHangLimit},
      {});
  EXPECT_EQ(output.exit_code, 255);
  // Checked before the kind, so that a failed unshare or mount shows up as that and is not taken
  // for a wrong classification.
  EXPECT_NE(output.stderr.find("Could not resolve hostname corvane-unresolvable.invalid"), std::string::npos)
      << output.stderr;
  EXPECT_EQ(ssh_failure_kind_word(classify(output).kind), "dns_failure");
  EXPECT_EQ(classify(output).state, State::dns_failure);
}

}  // namespace
}  // namespace corvane
