#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "persistence/repositories/ssh_profiles.h"
#include "ssh/ssh_config_discovery.h"
#include "ssh/ssh_service.h"

namespace corvane {

inline constexpr std::size_t kMaxConcurrentResolutions = 4;

// One alias with what `ssh -G` reports for it alone; a failed resolution is kept as a profile
// carrying the error's message.
SshProfile resolve_alias_task(const DiscoveredAlias& alias, const std::string& discovered_at,
                              const SshService& service);

// Resolves every alias on at most kMaxConcurrentResolutions workers; the profiles come back in
// the order of `aliases`, all with the same discovery time. A resolution that throws gives no
// profile.
std::vector<SshProfile> resolve_discovered_aliases(const std::vector<DiscoveredAlias>& aliases,
                                                   const SshService& service);

// The whole discovery for the user's configuration: nothing without a home directory.
std::vector<SshProfile> scan_user_ssh_aliases(const SshService& service);

}  // namespace corvane
