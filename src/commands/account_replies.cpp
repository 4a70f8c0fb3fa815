/*
 * Shared helpers that turn results and failures of the account commands into replies. Failures
 * caused by the program's exit are reworded through stopped_by_exit; others keep their own
 * meaning. Successful records are written as JSON.
 */
#include "commands/account_replies.h"

#include "app/app_state.h"

namespace corvane {

Result<std::shared_ptr<const DizozApi>> require_dizoz(const AppState& state) {
  if (!state.dizoz) return fail(AppError::internal("No Dizoz client is available in this mode."));
  // The caller gets shared ownership, so the client outlives the call that uses it.
  return std::shared_ptr<const DizozApi>(state.dizoz);
}

std::vector<std::string> organization_names(const std::vector<DizozOrganization>& organizations) {
  std::vector<std::string> names;
  names.reserve(organizations.size());
  for (const auto& organization : organizations) names.push_back(organization.name);
  return names;
}

AppError stopped_by_exit(std::string_view what) {
  return AppError::cancelled(std::string(what) + " was stopped because the app is closing.");
}

AppError dizoz_call_error(const DizozError& error, const std::stop_token& stop, std::string_view what) {
  if (stop.stop_requested()) return stopped_by_exit(what);
  return dizoz_error_to_app_error(error);
}

AppError keyring_call_error(AppError error, std::string_view what) {
  // Goes by the error's own kind, whereas dizoz_call_error asks the stop token; a keyring failure
  // of another kind passes through even during exit.
  return error.kind == ErrorKind::cancelled ? stopped_by_exit(what) : std::move(error);
}

CommandReply reply_account(Result<DizozAccount> account) {
  if (!account) return reply_error(std::move(account.error()));
  JsonWriter w;
  write_dizoz_account(w, *account);
  return reply_value(w.take());
}

CommandReply reply_token_test(const TokenTestResult& result) {
  JsonWriter w;
  write_token_test_result(w, result);
  return reply_value(w.take());
}

}  // namespace corvane
