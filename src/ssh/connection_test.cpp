/*
 * Tries a real login by running a harmless remote command, and turns the run into one result that
 * can be stored and written as JSON. An outcome is sorted in order: ssh did not start, the command
 * succeeded, or ssh failed and its log is classified. The resulting state then also decides which
 * host-key state is recorded with it. A target that could not be resolved gets a result of the
 * same shape without running ssh.
 */
#include "ssh/connection_test.h"

#include <array>
#include <chrono>

#include "persistence/repositories/ssh_config.h"
#include "ssh/local_fault.h"
#include "ssh/logged_ssh_run.h"

namespace corvane {

// effective stays empty here, since there is no resolved target to take it from.
SshTestResult unresolved_test_result(const AppError& error) {
  SshTestResult result;
  result.state =
      error.kind == ErrorKind::validation ? ConnectivityState::unsupported_configuration : ConnectivityState::error;
  result.message = fmt_app_error(error);
  return result;
}

// The run's limit is 5 seconds longer than ssh's connect timeout, so ssh can normally report its
// own time-out first: with a connect timeout of 10 the run ends after 15 seconds at the latest.
SshTestResult run_connection_test(const SshService& ssh, const ResolvedSshTarget& resolved) {
  // `true` prints nothing and exits with 0, so exit code 0 means that the connection, the login
  // and the remote command all worked.
  static const std::array<std::string, 1> kRemoteWords{"true"};
  // A token of its own that nothing stops: the time limit ends the run.
  const LoggedSshRun run = run_logged_ssh(ssh, resolved, kRemoteWords, std::nullopt,
                                          std::chrono::seconds(resolved.options.connect_timeout_secs + 5), {});
  const CommandOutput& output = run.output;

  SshTestResult result;
  result.effective = resolved.effective;
  // Has to come before the exit code is looked at: a program that did not start has none, and
  // there is no ssh log to classify.
  if (output.spawn_error) {
    result.state = ConnectivityState::error;
    if (is_local_start_fault(output.spawn_errno)) {
      result.message = local_start_fault_message(ssh.tools->ssh, output.spawn_errno);
      result.hint = std::string(local_start_fault_hint());
    } else {
      result.message = "OpenSSH client could not be started: " + *output.spawn_error;
    }
    return result;
  }
  // An absent exit code does not compare equal to 0, so a run that was killed falls through to the
  // failure path.
  if (output.exit_code == 0 && !output.timed_out && !output.cancelled) {
    result.state = ConnectivityState::connected;
    result.ok = true;
    result.message = "Connected and authenticated successfully.";
    // The whole run is measured, login and remote command included, not a network round trip.
    // Fractions are cut off: 1234.9 ms becomes 1234.
    result.latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(output.elapsed).count();
    return result;
  }
  // Whether ssh printed anything is not passed: a time-out here is the connection's.
  const SshFailure failure = classify_logged_ssh_failure(run, false);
  result.state = failure.state;
  result.message = failure.message;
  result.hint = failure.hint;
  // An empty detail is left absent, so that the JSON field carries no blank text.
  if (std::string detail = logged_ssh_detail(run); !detail.empty()) result.detail = std::move(detail);
  return result;
}

// A successful login means ssh accepted the host's key. The states under default say nothing
// definite about the key, so they give no new value.
std::optional<HostKeyState> host_key_state_after_test(ConnectivityState state) {
  switch (state) {
    case ConnectivityState::connected: return HostKeyState::trusted;
    case ConnectivityState::host_key_unknown: return HostKeyState::untrusted;
    case ConnectivityState::host_key_mismatch: return HostKeyState::mismatch;
    default: return std::nullopt;
  }
}

// A success passes no error text, although the result does hold a message; a failure passes that
// message.
Result<void> store_ssh_test_result(Database& db, std::string_view server_id, const SshTestResult& result) {
  const std::optional<std::string> error = result.ok ? std::nullopt : std::optional(result.message);
  return db.step([&](Connection& c) {
    return record_connectivity_result(c, server_id, result.state, result.latency_ms, error,
                                      host_key_state_after_test(result.state));
  });
}

void write_ssh_test_result(JsonWriter& w, const SshTestResult& result) {
  w.begin_object();
  write_connectivity_state_field(w, "state", result.state);
  write_bool_field(w, "ok", result.ok);
  write_opt_i64_field(w, "latencyMs", result.latency_ms);
  write_string_field(w, "message", result.message);
  write_opt_string_field(w, "hint", result.hint);
  write_opt_string_field(w, "detail", result.detail);
  // Writes its own "effective" key, so no key call comes before it.
  write_effective_ssh_config(w, result.effective);
  w.end_object();
}

}  // namespace corvane
