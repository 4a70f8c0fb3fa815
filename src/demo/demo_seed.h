#pragma once

#include <vector>

#include "core/error.h"
#include "persistence/db.h"
#include "records/server.h"
#include "security/secrets.h"

namespace corvane {

// Demo mode's start: on a first start (no company yet) the two demo companies, synced through the
// demo Dizoz client, their aliases, SSH settings and ten days of readings; on every later start
// only each company's token back into the (in-memory) secret store.
Result<void> seed_demo_data(Database& db, SecretStore& secrets);

// One database step: the demo aliases, SSH settings for every server but globex-staging, then the
// history.
Result<void> seed_demo_ssh_and_history(Database& db);

// One completed run 12 hours old with ten readings, 12 hours apart, of every server that has a
// demo scenario, each made by the real parser and evaluation.
Result<void> seed_demo_history(Connection& c, const std::vector<Server>& servers);

}  // namespace corvane
