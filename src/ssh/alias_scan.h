#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "persistence/repositories/ssh_profiles.h"
#include "ssh/effective_ssh_config.h"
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

// What an IdentityFile value that `ssh -G` printed names, as ssh itself reads it: "none" names
// no file; the tokens that stand for this computer's user and the effective target are expanded
// (%d %u %i %l %L %h %r %p %n %k %j %%); tokens this cannot know (%C) and a leading "~" stay as
// written.
struct IdentityPathContext {
  std::optional<std::filesystem::path> ssh_home;
  std::string local_user;
  std::string uid;
  std::string local_host;  // the full host name; %l is its first label
  std::string alias;       // %n, the name the alias was asked by
  EffectiveSshConfig effective;
};
std::vector<std::string> identity_files_as_ssh_reads_them(const std::vector<std::string>& listed,
                                                          const IdentityPathContext& context);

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
