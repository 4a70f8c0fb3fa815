/*
 * Builds the demo fleet's SSH profiles from one template in which only alias, host, user and jump
 * host vary, apart from the time stamp.
 */
#include "demo/demo_ssh_profiles.h"

#include "util/time.h"

namespace corvane {

SshProfile demo_ssh_profile(std::string alias, std::string effective_host, std::string effective_user,
                            std::optional<std::string> proxy_jump) {
  // Fields not assigned below, such as has_proxy_command, keep the defaults of SshProfile.
  SshProfile profile;
  profile.alias = std::move(alias);
  profile.config_file = "~/.ssh/config (demo)";
  profile.effective_host = std::move(effective_host);
  profile.effective_user = std::move(effective_user);
  profile.effective_port = 22;
  profile.identity_files = {"~/.ssh/id_ed25519"};
  profile.identities_only = true;
  // Without a value the profile names no jump host; globex-internal alone has one, globex-bastion,
  // which is itself no alias in the list.
  profile.proxy_jump = std::move(proxy_jump);
  profile.discovered_at = now_rfc3339();
  return profile;
}

std::vector<SshProfile> demo_ssh_profiles() {
  // The hosts of acme-legacy and globex-staging-root are the two that the demo responder answers
  // with a timeout and a refusal.
  return {
      demo_ssh_profile("acme-web-1", "203.0.113.11", "dizoz", std::nullopt),
      demo_ssh_profile("acme-web-2", "203.0.113.12", "dizoz", std::nullopt),
      demo_ssh_profile("acme-db", "203.0.113.13", "dizoz", std::nullopt),
      demo_ssh_profile("acme-worker", "203.0.113.14", "dizoz", std::nullopt),
      demo_ssh_profile("acme-legacy", "203.0.113.15", "dizoz", std::nullopt),
      demo_ssh_profile("globex-app", "198.51.100.21", "dizoz", std::nullopt),
      demo_ssh_profile("globex-cache", "198.51.100.22", "dizoz", std::nullopt),
      demo_ssh_profile("globex-internal", "10.20.0.5", "dizoz", "globex-bastion"),
      demo_ssh_profile("globex-staging-root", "198.51.100.24", "root", std::nullopt),
  };
}

}  // namespace corvane
