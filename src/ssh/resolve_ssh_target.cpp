/*
 * Turns stored settings into a target, asks ssh what that target resolves to and derives the
 * command-line options from the answer.
 */
#include "ssh/resolve_ssh_target.h"

#include "util/utf8.h"

namespace corvane {

Result<ResolvedSshTarget> resolve_ssh_target(const SshService& service, const SshConfig& settings,
                                             const AppSettings& app_settings) {
  auto target = CVN_TRY(target_from_settings(settings, service.tools->home));
  auto effective = CVN_TRY(resolve_effective_ssh_config(*service.runner, service.tools->ssh, target));
  // Copies the known-hosts list out of `effective`, so it has to come before the moves below.
  SshArgOptions options{effective.user_known_hosts, to_valid_utf8(service.tools->known_hosts.native()),
                        app_settings.ssh_connect_timeout_secs};
  return ResolvedSshTarget{std::move(effective), std::move(target), std::move(options)};
}

}  // namespace corvane
