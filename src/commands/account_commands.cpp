/*
 * Connects companies to Dizoz: tries a token, adds a company, edits its details and replaces its
 * token. Each command reads and checks its arguments before it touches the network, the keyring or
 * the database, and the first failure becomes the reply. The commands that take a token ask Dizoz
 * who owns it, compare that identity with the stored accounts, and go on past a conflict only when
 * the request carries the matching confirmation. Tokens go to the secret store, while the account
 * row keeps a reference and a hint. Dizoz calls share the state's stop source, so the program's
 * exit can cut them short.
 */
#include "commands/account_commands.h"

#include "app/app_state.h"
#include "commands/account_replies.h"
#include "commands/account_requests.h"
#include "persistence/db.h"
#include "persistence/repositories/accounts.h"
#include "records/account_validators.h"
#include "util/uuid.h"

namespace corvane {

namespace {

// These texts become the subject of the exit message, as in "Adding the company was stopped
// because the app is closing."
constexpr std::string_view kAdding = "Adding the company";
constexpr std::string_view kReplacing = "Replacing the token";

// The email comes first, then the name, then a fixed text. With no email, the name Ana and 2
// organizations it reads "Connected as Ana. 2 organization(s) visible."
std::string connected_as_message(const DizozUser& user, std::size_t organizations) {
  // Present counts, even when Dizoz sent an empty text.
  const std::string who = user.email ? *user.email : user.name ? *user.name : std::string("Dizoz user");
  return "Connected as " + who + ". " + std::to_string(organizations) + " organization(s) visible.";
}

AppError duplicate_identity(const DizozUser& user, const DizozAccount& existing) {
  const std::string who = user.email ? *user.email : std::string("same user");
  return AppError::conflict("This Dizoz identity (" + who + ") is already connected as \"" + existing.display_name +
                            "\". Importing it twice would duplicate every server. Use that account, or confirm "
                            "that you deliberately want a second copy.");
}

// Either email may be absent and then shows as empty parentheses; the decision that the identities
// differ was made on user ids, not on these texts.
AppError identity_change(const DizozUser& user, const DizozAccount& account) {
  return AppError::conflict("This token belongs to a different Dizoz user (" + user.email.value_or("") +
                            ") than the one this company was connected with (" + account.dizoz_user_email.value_or("") +
                            "). Confirm to switch identities.");
}

// The insert of a new account: a fault of its step is an answer like any failure, so the token
// stored before it is still taken back.
Result<void> insert_guarded(Database& db, NewDizozAccount account) {
  // Both kinds of fault become a Result here because an exception passing through
  // add_account_command would skip its removal of the stored token.
  try {
    return insert_account_blocking(db, std::move(account));
  } catch (const std::exception& fault) {
    return fail(app_error_from_task(fault.what()));
  } catch (...) {
    return fail(app_error_from_task("unknown failure"));
  }
}

// The form fields that adding and editing a company both check, in that order.
struct AccountDetails {
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
};

// Stops at the first field refused, so a bad name is reported even when the colour is bad too. The
// validators' return values are what gets stored, not the raw input.
Result<AccountDetails> validate_account_details(std::string_view name, const std::optional<std::string>& color,
                                                const std::optional<std::string>& icon) {
  AccountDetails details;
  details.name = CVN_TRY(validate_company_name(name));
  details.color = CVN_TRY(validate_color(color));
  details.icon = CVN_TRY(validate_icon(icon));
  return details;
}

}  // namespace

// Stores nothing: the token goes to Dizoz twice, and the database is only asked whether that user
// is already connected. A match does not fail the test; its display name goes into the reply so
// that the page can mention it.
CommandReply test_dizoz_token_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto raw_token = CVN_TRY(args.text("token"), reply_plain);
  const auto token = CVN_TRY(validate_dizoz_token(raw_token), reply_error);
  const auto dizoz = CVN_TRY(require_dizoz(*state), reply_error);
  const std::stop_token stop = state->dizoz_calls.get_token();

  auto user = dizoz->current_user(token, stop);
  if (!user) return reply_error(dizoz_call_error(user.error(), stop, kTokenTestWork));
  auto organizations = dizoz->organizations(token, stop);
  if (!organizations) return reply_error(dizoz_call_error(organizations.error(), stop, kTokenTestWork));
  const auto existing =
      CVN_TRY(state->db->step([&](Connection& c) { return fetch_accounts_by_dizoz_user(c, user->id); }), reply_error);

  return reply_token_test(TokenTestResult{
      .ok = true,
      .user_name = user->name,
      .user_email = user->email,
      .organizations = organization_names(organizations->organizations),
      .existing_account_name = existing ? std::optional(existing->display_name) : std::nullopt,
      .message = connected_as_message(*user, organizations->organizations.size()),
  });
}

// Order matters here: the identity check comes before any write, the token is stored before the
// row that refers to it, and the change is announced once both exist.
CommandReply add_account_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto request = CVN_TRY(args.record("request", read_add_account_request), reply_plain);
  auto details = CVN_TRY(validate_account_details(request.display_name, request.color, request.icon), reply_error);
  const auto token = CVN_TRY(validate_dizoz_token(request.token), reply_error);
  const auto dizoz = CVN_TRY(require_dizoz(*state), reply_error);

  const std::stop_token stop = state->dizoz_calls.get_token();
  auto user = dizoz->current_user(token, stop);
  if (!user) return reply_error(dizoz_call_error(user.error(), stop, kAdding));
  const auto existing =
      CVN_TRY(state->db->step([&](Connection& c) { return fetch_accounts_by_dizoz_user(c, user->id); }), reply_error);
  // Refused before the keyring is touched, so an unconfirmed duplicate leaves nothing to undo.
  // With allow_duplicate_identity set, the same Dizoz user gets a second account with its own id
  // and secret.
  if (existing && !request.allow_duplicate_identity) return reply_error(duplicate_identity(*user, *existing));

  // The id is made here, not by the insert, because the secret's reference is built from it and is
  // needed before the row exists: id X gives "acct:X".
  const std::string id = new_uuid_string();
  const std::string secret_ref = "acct:" + id;
  if (auto stored = state->secrets->set(secret_ref, token); !stored) {
    return reply_error(keyring_call_error(std::move(stored.error()), kAdding));
  }
  auto inserted = insert_guarded(*state->db, NewDizozAccount{.id = id,
                                                             .display_name = std::move(details.name),
                                                             .color = std::move(details.color),
                                                             .icon = std::move(details.icon),
                                                             .secret_ref = secret_ref,
                                                             .token_hint = make_token_hint(token),
                                                             .dizoz_user_id = user->id,
                                                             .dizoz_user_email = user->email,
                                                             .dizoz_user_name = user->name});
  // Without a row nothing would name this secret any more, so it is taken back before the error is
  // returned.
  if (!inserted) {
    // The removal's own failure is not the answer: the insert's is.
    (void)state->secrets->remove(secret_ref);
    return reply_error(std::move(inserted.error()));
  }
  state->events->emit_data_changed("accounts");
  // Answers with the row read back from the database rather than with the values sent to it.
  return reply_account(state->db->step([&](Connection& c) { return fetch_account(c, id); }));
}

CommandReply update_account_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto request = CVN_TRY(args.record("request", read_update_account_request), reply_plain);
  const auto details =
      CVN_TRY(validate_account_details(request.display_name, request.color, request.icon), reply_error);
  // The update and the read back run in one database step on the same connection. An update that
  // reports no change becomes the not-found answer, and the fetch is then skipped.
  return reply_account(state->db->step([&](Connection& c) -> Result<DizozAccount> {
    const bool changed = CVN_TRY(update_account_details(c, request.id, details.name, details.color, details.icon));
    if (!changed) return fail(company_account_not_found());
    return fetch_account(c, request.id);
  }));
}

// Dizoz is asked first and the identity compared, then the secret is overwritten, then the row's
// hint and user fields follow. A token that Dizoz refuses therefore leaves the old one in place.
CommandReply replace_account_token_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto request = CVN_TRY(args.record("request", read_replace_token_request), reply_plain);
  const auto token = CVN_TRY(validate_dizoz_token(request.token), reply_error);
  const auto [account, secret_ref] = CVN_TRY(load_account_and_secret_ref(*state->db, request.id), reply_error);
  const auto dizoz = CVN_TRY(require_dizoz(*state), reply_error);

  const std::stop_token stop = state->dizoz_calls.get_token();
  auto user = dizoz->current_user(token, stop);
  if (!user) return reply_error(dizoz_call_error(user.error(), stop, kReplacing));
  // An account with no recorded user id accepts any identity, and the update below fills it in.
  // With "u1" recorded and a token of "u2", the request needs allow_identity_change, else it ends
  // here with the old token untouched.
  const bool same_identity = !account.dizoz_user_id || *account.dizoz_user_id == user->id;
  if (!same_identity && !request.allow_identity_change) return reply_error(identity_change(*user, account));

  // Under the reference the row names, not one rebuilt from the id.
  if (auto stored = state->secrets->set(secret_ref, token); !stored) {
    return reply_error(keyring_call_error(std::move(stored.error()), kReplacing));
  }
  return reply_account(state->db->step([&](Connection& c) -> Result<DizozAccount> {
    // Writes the hint and the identity together, so after a confirmed switch the row describes the
    // new token's owner. Later identity checks compare against these values.
    CVN_TRY(update_account_identity(c, request.id, make_token_hint(token), user->id, user->email, user->name));
    return fetch_account(c, request.id);
  }));
}

}  // namespace corvane
