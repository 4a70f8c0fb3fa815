#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "persistence/repositories/ssh_profiles.h"
#include "ssh/ssh_config_discovery.h"
#include "ssh/ssh_service.h"

namespace corvane {

inline constexpr std::size_t kMaxConcurrentResolutions = 4;

// The identity files ssh tries when none is configured, as `ssh -G` lists them (whether they
// exist or not); empty when ssh cannot tell.
std::vector<std::string> probe_default_identity_files(const SshService& service);

// The identity files ssh will offer: a configured list as it is; ssh's default list only with the
// files that exist ("~" being ssh's home).
std::vector<std::string> offered_identity_files(std::vector<std::string> listed,
                                                const std::vector<std::string>& defaults,
                                                const std::optional<std::filesystem::path>& ssh_home);

// One alias with what `ssh -G` reports for it alone; a failed resolution is kept as a profile
// carrying the error's message.
SshProfile resolve_alias_task(const DiscoveredAlias& alias, const std::string& discovered_at,
                              const std::vector<std::string>& default_identity_files, const SshService& service);

// Resolves every alias on at most kMaxConcurrentResolutions workers; the profiles come back in
// the order of `aliases`, all with the same discovery time. A resolution that throws gives no
// profile.
std::vector<SshProfile> resolve_discovered_aliases(const std::vector<DiscoveredAlias>& aliases,
                                                   const SshService& service);

// The whole discovery for the configuration ssh reads (ssh's home, not HOME): nothing without
// that home.
std::vector<SshProfile> scan_user_ssh_aliases(const SshService& service);

}  // namespace corvane
