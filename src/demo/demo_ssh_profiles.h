#pragma once

#include <optional>
#include <string>
#include <vector>

#include "persistence/repositories/ssh_profiles.h"

namespace corvane {

// One alias of the demo fleet's SSH configuration: port 22, the one demo key, identities only.
SshProfile demo_ssh_profile(std::string alias, std::string effective_host, std::string effective_user,
                            std::optional<std::string> proxy_jump);

// The nine demo aliases, built anew (with the current time) on every call.
std::vector<SshProfile> demo_ssh_profiles();

}  // namespace corvane
