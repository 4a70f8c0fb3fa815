#include "commands/sync_commands.h"

#include <mutex>
#include <vector>

#include "app/app_state.h"
#include "commands/account_replies.h"
#include "dizoz/account_sync.h"
#include "persistence/db.h"
#include "persistence/repositories/accounts.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

Result<AccountSyncResult> sync_one(AppState& state, std::string_view account_id) {
  auto dizoz = CVN_TRY(require_dizoz(state));
  return run_dizoz_sync(*state.db, *state.secrets, *dizoz, account_id, state.dizoz_calls.get_token());
}

// A sync that failed outright still has its line in the answer of a sync of every account.
AccountSyncResult failed_sync(const DizozAccount& account, const AppError& error) {
  return AccountSyncResult{account.id, account.display_name, "failed", SyncCounts{}, {fmt_app_error(error)}};
}

}  // namespace

CommandReply sync_account_command(const CommandArgs& args) {
  CVN_TRY_ARG(state, args.state());
  CVN_TRY_ARG(id, args.text("id"));
  Result<AccountSyncResult> result;
  {
    std::lock_guard hold(state->sync_lock);
    result = sync_one(*state, id);
    if (result) state->events->emit_data_changed("servers");
  }
  if (!result) return reply_error(std::move(result.error()));
  JsonWriter w;
  write_account_sync_result(w, *result);
  return reply_value(w.take());
}

CommandReply sync_all_accounts_command(const CommandArgs& args) {
  CVN_TRY_ARG(state, args.state());
  std::vector<AccountSyncResult> results;
  {
    std::lock_guard hold(state->sync_lock);
    auto accounts = list_accounts_blocking(*state->db);
    if (!accounts) return reply_error(std::move(accounts.error()));
    const std::stop_token stop = state->dizoz_calls.get_token();
    for (const DizozAccount& account : *accounts) {
      if (account.status == "disconnected") continue;
      auto result = sync_one(*state, account.id);
      // The program is closing: the accounts after this one are not touched.
      if (stop.stop_requested())
        return reply_error(result ? AppError::cancelled("The sync was stopped.") : result.error());
      results.push_back(result ? std::move(*result) : failed_sync(account, result.error()));
    }
    state->events->emit_data_changed("servers");
  }
  JsonWriter w;
  w.begin_array();
  for (const AccountSyncResult& result : results) write_account_sync_result(w, result);
  w.end_array();
  return reply_value(w.take());
}

}  // namespace corvane
