#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/error.h"
#include "records/account.h"

namespace corvane {

class DizozApi;
struct AppState;
struct DizozOrganization;

// The Dizoz client of the state; until demo mode has its own client there is none there.
Result<std::shared_ptr<const DizozApi>> require_dizoz(const AppState& state);

// The organizations' names in the order Dizoz listed them.
std::vector<std::string> organization_names(const std::vector<DizozOrganization>& organizations);

CommandReply reply_account(Result<DizozAccount> account);
CommandReply reply_token_test(const TokenTestResult& result);

}  // namespace corvane
