/*
 * Runs ssh with its own log sent to a file, reads that log back, and explains a failure from it.
 * The log keeps ssh's words apart from what the remote side prints on standard error, and
 * classification and detail both draw on the two.
 */
#include "ssh/logged_ssh_run.h"

#include "ssh/ssh_command_line.h"
#include "ssh/ssh_stderr.h"
#include "util/utf8.h"

namespace corvane {

namespace {

std::string ssh_words_then_remote(const LoggedSshRun& run) { return run.log.lines + to_valid_utf8(run.output.stderr); }

}  // namespace

LoggedSshRun run_logged_ssh(const SshService& ssh, ResolvedSshTarget resolved,
                            std::span<const std::string> remote_words, std::optional<std::string> input,
                            std::chrono::milliseconds timeout, std::stop_token token) {
  const auto log_file = SshSessionLogFile::create(ssh.tools->session_logs);
  // `resolved` is this call's own copy, so the log path does not reach the caller's options.
  if (log_file) resolved.options.session_log = to_valid_utf8(log_file->path().native());
  LoggedSshRun run;
  run.output =
      ssh.runner->run(CommandSpec{ssh.tools->ssh, build_ssh_args(resolved.target, resolved.options, remote_words),
                                  std::move(input), timeout},
                      std::move(token));
  if (log_file) run.log = read_ssh_session_log(to_valid_utf8(log_file->read()));
  return run;
}

SshFailure classify_logged_ssh_failure(const LoggedSshRun& run, bool had_output) {
  const CommandOutput& output = run.output;
  // After a login, the lines before it no longer explain the failure, so only those that followed
  // are judged.
  if (run.log.authenticated)
    return classify_ssh_failure_after_login(run.log.after_login, output.exit_code, output.timed_out);
  return classify_ssh_failure(ssh_words_then_remote(run), output.exit_code, output.timed_out, had_output);
}

std::string logged_ssh_detail(const LoggedSshRun& run) { return clean_ssh_stderr(ssh_words_then_remote(run)); }

}  // namespace corvane
