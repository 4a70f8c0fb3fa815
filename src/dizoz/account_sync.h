#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dizoz/dizoz_api.h"
#include "records/sync_records.h"

namespace corvane {

class Database;
class SecretStore;

// The stored token, or the secret_store error that asks for a new one.
Result<std::string> require_stored_token(std::optional<std::string> token);

// Imports one account's organizations, servers and sites and reconciles its stored servers.
// Dizoz failures become entries and a status, never a failure; the Dizoz requests run one after
// another. A stop (the program's exit) ends it without writing anything more; the next start
// repairs its run row.
Result<AccountSyncResult> run_dizoz_sync(Database& db, SecretStore& secrets, const DizozApi& dizoz,
                                         std::string_view account_id, std::stop_token stop = {});

}  // namespace corvane
