/*
 * Manages a server's SSH settings and host keys. Saving and clearing work on the database alone,
 * while testing, scanning and trusting first load the stored settings and resolve them into the
 * target that ssh would use. Scanning and trusting share load_and_resolve, which fails if either
 * stage does; the connection test runs the stages itself, because it treats a failed resolve as a
 * test result.
 */
#include "commands/ssh_commands.h"

#include "app/app_state.h"
#include "commands/load_ssh_target.h"
#include "ssh/connection_test.h"
#include "ssh/host_key_trust.h"
#include "ssh/host_keys.h"
#include "ssh/resolve_ssh_target.h"
#include "ssh/ssh_config_save.h"
#include "ssh/ssh_service.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

// The server's settings resolved through `ssh -G`.
Result<ResolvedSshTarget> load_and_resolve(const AppState& state, std::string_view server_id) {
  // A server without SSH settings fails here, before ssh is run.
  const auto [config, settings] = CVN_TRY(load_ssh_target_for_server(state, server_id));
  return resolve_ssh_target(*state.ssh, config, settings);
}

}  // namespace

CommandReply save_server_ssh_config_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto request = CVN_TRY(args.record("request",
                                     [](const Json& value) -> std::expected<SaveSshConfigRequest, std::string> {
                                       return CVN_TRY(read_save_ssh_config_request(value), &JsonError::to_string);
                                     }),
                         reply_plain);
  // The home directory is passed along from the SSH tools, and the reply is built from the saved
  // configuration that comes back, not from the request.
  const auto saved = CVN_TRY(save_server_ssh_config(*state->db, request, state->ssh->tools->home), reply_error);
  JsonWriter w;
  write_ssh_config(w, saved);
  return reply_value(w.take());
}

CommandReply clear_server_ssh_config_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_id = CVN_TRY(args.text("serverId"), reply_plain);
  CVN_TRY(clear_server_ssh_config(*state->db, server_id), reply_error);
  return reply_value("null");
}

CommandReply test_ssh_connection_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_id = CVN_TRY(args.text("serverId"), reply_plain);
  // Only a failure to load the settings ends the command with an error; there is then no target to
  // report on.
  const auto loaded = CVN_TRY(load_ssh_target_for_server(*state, server_id), reply_error);
  auto resolved = resolve_ssh_target(*state->ssh, loaded.first, loaded.second);
  // A failed resolve becomes a result like that of a failed test, so it is stored and shown in the
  // same way.
  const SshTestResult result =
      resolved ? run_connection_test(*state->ssh, *resolved) : unresolved_test_result(resolved.error());
  // Stored before the reply is written: if storing fails, the page gets that error instead of the
  // test result.
  CVN_TRY(store_ssh_test_result(*state->db, server_id, result), reply_error);
  JsonWriter w;
  write_ssh_test_result(w, result);
  return reply_value(w.take());
}

CommandReply scan_host_key_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_id = CVN_TRY(args.text("serverId"), reply_plain);
  const auto resolved = CVN_TRY(load_and_resolve(*state, server_id), reply_error);
  // Scans the effective target from the resolve, so what the user's ssh configuration changes is
  // taken into account.
  const auto scan = CVN_TRY(scan_host_keys(*state->ssh->runner, *state->ssh->tools, resolved.effective), reply_error);
  JsonWriter w;
  write_host_key_scan(w, scan);
  return reply_value(w.take());
}

CommandReply trust_host_key_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_id = CVN_TRY(args.text("serverId"), reply_plain);
  auto fingerprints = CVN_TRY(args.text_list("fingerprints"), reply_plain);
  // The selection is checked first, so a bad one is refused without a database read or a run of
  // ssh.
  CVN_TRY(validate_fingerprint_selection(fingerprints), reply_error);
  const auto resolved = CVN_TRY(load_and_resolve(*state, server_id), reply_error);
  // Resolves anew instead of relying on an earlier scan, so the target follows the settings as
  // they are now.
  CVN_TRY(trust_host_keys(*state->db, *state->ssh, resolved.effective, server_id, fingerprints), reply_error);
  return reply_value("null");
}

}  // namespace corvane
