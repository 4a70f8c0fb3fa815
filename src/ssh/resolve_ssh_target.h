#pragma once

#include "core/error.h"
#include "records/settings.h"
#include "records/ssh_settings.h"
#include "ssh/effective_ssh_config.h"
#include "ssh/ssh_command_line.h"
#include "ssh/ssh_service.h"
#include "ssh/ssh_target.h"

namespace corvane {

// A server's settings made ready for the ssh command line.
struct ResolvedSshTarget {
  EffectiveSshConfig effective;
  SshTarget target;
  SshArgOptions options;
};

// Builds the target from the stored settings and asks `ssh -G` what it resolves to (5 seconds,
// not cancellable). Validation errors from the settings, ssh errors from `ssh -G`. Takes no lock.
Result<ResolvedSshTarget> resolve_ssh_target(const SshService& service, const SshConfig& settings,
                                             const AppSettings& app_settings);

}  // namespace corvane
