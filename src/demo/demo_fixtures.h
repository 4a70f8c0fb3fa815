// demo/: the fictional fleet of demo mode (fixtures, Dizoz tenants, scripted SSH answers) and its
// first-start seeding; start here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/collector/collector_fixtures.h"
#include "persistence/repositories/ssh_profiles.h"

namespace corvane {

// An alias as the demo user's SSH configuration would resolve it: port 22, one ed25519 identity,
// identities only, discovered now.
SshProfile demo_ssh_profile(std::string alias, std::string effective_host, std::string effective_user,
                            std::optional<std::string> proxy_jump);

// The nine aliases of the demo fleet, in a fixed order; a new list on every call.
std::vector<SshProfile> demo_ssh_profiles();

// What the demo server at this exact address reports; none for any other address. Two servers'
// CPU moves with the clock's seconds, read now.
std::optional<FixtureScenario> demo_fixture_scenario(std::string_view address);
// The same at a given time in whole seconds since the epoch.
std::optional<FixtureScenario> demo_fixture_scenario_at(std::string_view address, std::int64_t epoch_seconds);

}  // namespace corvane
