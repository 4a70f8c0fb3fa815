#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.h"
#include "core/error.h"
#include "dizoz/dizoz_error.h"
#include "records/account.h"

namespace corvane {

class DizozApi;
struct AppState;
struct DizozOrganization;

// The Dizoz client of the state; until demo mode has its own client there is none there.
Result<std::shared_ptr<const DizozApi>> require_dizoz(const AppState& state);

// The organizations' names in the order Dizoz listed them.
std::vector<std::string> organization_names(const std::vector<DizozOrganization>& organizations);

// What a token test (of a new token or a company's stored one) is called when it is cut short.
inline constexpr std::string_view kTokenTestWork = "The token test";

// The answer of work that the program's end cut short: "{what} was stopped because the app is closing."
AppError stopped_by_exit(std::string_view what);
// A Dizoz call's failure as the command's answer; one cut by the program's end says so instead
// of the network failure the cut looks like.
AppError dizoz_call_error(const DizozError& error, const std::stop_token& stop, std::string_view what);
// A keyring call's failure as the command's answer, the same way.
AppError keyring_call_error(AppError error, std::string_view what);

CommandReply reply_account(Result<DizozAccount> account);
CommandReply reply_token_test(const TokenTestResult& result);

}  // namespace corvane
