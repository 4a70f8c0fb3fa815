/*
 * Lists the connected companies, tests a stored token, and disconnects or removes a company. Apart
 * from the listing, each command first loads the account's secret reference from the database and
 * uses it to reach the keyring. The row's status follows the outcome: active, auth_failed or
 * disconnected.
 */
#include "commands/account_status_commands.h"

#include "app/app_state.h"
#include "commands/account_replies.h"
#include "commands/account_requests.h"
#include "persistence/db.h"
#include "persistence/repositories/accounts.h"

namespace corvane {

CommandReply list_accounts_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  const auto accounts = CVN_TRY(list_accounts_blocking(*state->db), reply_error);
  JsonWriter w;
  write_dizoz_account(w, accounts);
  return reply_value(w.take());
}

CommandReply test_account_connection_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto id = CVN_TRY(args.text("id"), reply_plain);
  const auto secret_ref = CVN_TRY(load_secret_ref_blocking(*state->db, id), reply_error);
  auto token = state->secrets->get(secret_ref);
  // Two layers: the outer failure means the keyring call went wrong, while an empty value inside a
  // success means that no token is stored.
  if (!token) return reply_error(keyring_call_error(std::move(token.error()), kTokenTestWork));
  if (!*token) return reply_error(AppError::secret_store("No token stored for this account. Replace the token."));
  const auto dizoz = CVN_TRY(require_dizoz(*state), reply_error);

  const std::stop_token stop = state->dizoz_calls.get_token();
  auto user = dizoz->current_user(**token, stop);
  // A failed user call is carried over as the organizations' failure, so one branch handles both
  // calls. Past that branch, user is known to hold a value.
  auto organizations = user ? dizoz->organizations(**token, stop) : dizoz_fail(user.error());
  if (!organizations) {
    AppError error = dizoz_call_error(organizations.error(), stop, kTokenTestWork);
    // Only a refused login marks the account. A network failure, or a call cut short by exit, says
    // nothing about the token and leaves the status alone.
    if (error.kind == ErrorKind::dizoz_auth) {
      CVN_TRY(state->db->step([&](Connection& c) { return set_account_status(c, id, AccountStatus::auth_failed); }),
              reply_error);
    }
    return reply_error(std::move(error));
  }
  // A passing test also clears an earlier auth_failed.
  CVN_TRY(state->db->step([&](Connection& c) { return set_account_status(c, id, AccountStatus::active); }),
          reply_error);

  return reply_token_test(TokenTestResult{
      .ok = true,
      .user_name = user->name,
      .user_email = user->email,
      .organizations = organization_names(organizations->organizations),
      .existing_account_name = std::nullopt,
      .message = "Token works. " + std::to_string(organizations->organizations.size()) + " organization(s) visible.",
  });
}

CommandReply disconnect_account_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto id = CVN_TRY(args.text("id"), reply_plain);
  const auto secret_ref = CVN_TRY(load_secret_ref_blocking(*state->db, id), reply_error);
  // The secret goes first: if the keyring refuses, the command ends and the row keeps its status,
  // so no account is shown as disconnected because of a failed removal.
  CVN_TRY(state->secrets->remove(secret_ref), reply_error);
  return reply_account(state->db->step([&](Connection& c) -> Result<DizozAccount> {
    CVN_TRY(set_account_status(c, id, AccountStatus::disconnected));
    return fetch_account(c, id);
  }));
}

CommandReply remove_account_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto request = CVN_TRY(args.record("request", read_remove_account_request), reply_plain);
  const auto secret_ref = CVN_TRY(load_secret_ref_blocking(*state->db, request.id), reply_error);
  CVN_TRY(state->secrets->remove(secret_ref), reply_error);
  // The token is gone in both cases. Without delete_data the row stays, marked disconnected, just
  // as disconnect_account_command leaves it.
  CVN_TRY(state->db->step([&](Connection& c) {
    return request.delete_data ? delete_account(c, request.id)
                               : set_account_status(c, request.id, AccountStatus::disconnected);
  }),
          reply_error);
  state->events->emit_data_changed("accounts");
  return reply_value("null");
}

}  // namespace corvane
