/*
 * Runs account syncs in two stages: the command reads its arguments and returns either a refusal
 * or a closure, and the closure does the work when its caller runs it. The closure carries the
 * state and the id with it, so it no longer needs the arguments. Both commands sync an account
 * through sync_one, and a turn that gets to its end announces changed servers before it replies.
 */
#include "commands/sync_commands.h"

#include <vector>

#include "app/app_state.h"
#include "commands/account_replies.h"
#include "dizoz/account_sync.h"
#include "persistence/db.h"
#include "persistence/repositories/accounts.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

// Without a Dizoz client this returns that error and no sync starts. The stop token comes from the
// shared dizoz_calls source, so one stop request reaches each sync that holds such a token.
Result<AccountSyncResult> sync_one(AppState& state, std::string_view account_id) {
  auto dizoz = CVN_TRY(require_dizoz(state));
  return run_dizoz_sync(*state.db, *state.secrets, *dizoz, account_id, state.dizoz_calls.get_token());
}

// A turn refused before it starts, with the shell's plain argument error.
std::unexpected<CommandReply> refused_turn(std::string_view argument_error) {
  return std::unexpected(reply_plain(argument_error));
}

// A sync that failed outright still has its line in the answer of a sync of every account.
AccountSyncResult failed_sync(const DizozAccount& account, const AppError& error) {
  return AccountSyncResult{account.id, account.display_name, SyncOutcome::failed, SyncCounts{}, {fmt_app_error(error)}};
}

}  // namespace

std::expected<SyncTurn, CommandReply> sync_account_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), refused_turn);
  auto id = CVN_TRY(args.text("id"), refused_turn);
  return [state = std::move(state), id = std::move(id)]() -> CommandReply {
    // An outright failure replies from here, so no data-changed event goes out for it.
    const AccountSyncResult result = CVN_TRY(sync_one(*state, id), reply_error);
    state->events->emit_data_changed("servers");
    JsonWriter w;
    write_account_sync_result(w, result);
    return reply_value(w.take());
  };
}

std::expected<SyncTurn, CommandReply> sync_all_accounts_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), refused_turn);
  return [state = std::move(state)]() -> CommandReply {
    const auto accounts = CVN_TRY(list_accounts_blocking(*state->db), reply_error);
    std::vector<AccountSyncResult> results;
    // Looked at after each sync: a stop during the second of five accounts ends the turn with an
    // error reply, and the first account's result is not sent.
    const std::stop_token stop = state->dizoz_calls.get_token();
    for (const DizozAccount& account : accounts) {
      // Skipped accounts get no line in the answer, unlike failed ones.
      if (account.status == AccountStatus::disconnected) continue;
      auto result = sync_one(*state, account.id);
      // The program is closing: the accounts after this one are not touched.
      if (stop.stop_requested())
        return reply_error(result ? AppError::cancelled("The sync was stopped.") : result.error());
      results.push_back(result ? std::move(*result) : failed_sync(account, result.error()));
    }
    state->events->emit_data_changed("servers");
    JsonWriter w;
    w.begin_array();
    for (const AccountSyncResult& result : results) write_account_sync_result(w, result);
    w.end_array();
    return reply_value(w.take());
  };
}

}  // namespace corvane
