/*
 * Turns a server's stored settings into a checked target, and a target into ssh arguments.
 * target_from_settings() picks the alias or host form and passes each value through its validator;
 * append_target_args() then writes the options of the host form. The destination is not among
 * those options and comes from destination().
 */
#include "ssh/ssh_target.h"

#include "ssh/ssh_validators.h"

namespace corvane {

namespace {

// An empty stored string counts as unset; the validators would refuse it as a value.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

const std::string& SshTarget::destination() const {
  if (const auto* alias = std::get_if<Alias>(&form)) return alias->alias;
  return std::get<Host>(form).host;
}

// Option and value are separate elements: port 2222 gives "-p", "2222". A field that is not set
// adds nothing, which leaves the choice to ssh.
std::vector<std::string> append_target_args(const SshTarget& target) {
  std::vector<std::string> args;
  const auto* host = std::get_if<SshTarget::Host>(&target.form);
  if (!host) return args;
  if (host->port) args.insert(args.end(), {"-p", std::to_string(*host->port)});
  if (host->user) args.insert(args.end(), {"-l", *host->user});
  // Without IdentitiesOnly ssh may also offer keys held by the agent, not just the one named here.
  if (host->identity_file) args.insert(args.end(), {"-i", *host->identity_file, "-o", "IdentitiesOnly=yes"});
  if (host->jump_host) args.insert(args.end(), {"-J", *host->jump_host});
  return args;
}

Result<SshTarget> target_from_settings(const SshConfig& settings, const std::optional<std::filesystem::path>& home) {
  if (settings.mode == SshMode::alias) {
    auto alias = CVN_TRY(validate_host_alias(settings.profile_alias.value_or("")));
    return SshTarget{SshTarget::Alias{std::move(alias)}};
  }
  // Caught here so that the message can name the connection profile. In the remaining case a
  // missing host becomes "" below and gets the general hostname error.
  if (settings.mode == SshMode::profile && !present(settings.host)) {
    return fail(AppError::validation("This server has no IP address for the \"" +
                                     settings.connection_profile_name.value_or("shared") + "\" connection profile."));
  }

  SshTarget::Host target;
  auto host = CVN_TRY(validate_hostname(settings.host.value_or("")));
  target.host = std::move(host);
  auto port = CVN_TRY(validate_port(settings.port));
  target.port = port;
  if (present(settings.username)) {
    auto user = CVN_TRY(validate_username(*settings.username));
    target.user = std::move(user);
  }
  if (present(settings.identity_file)) {
    auto key = CVN_TRY(validate_identity_file(*settings.identity_file, home));
    target.identity_file = std::move(key);
  }
  if (present(settings.jump_host)) {
    auto jump = CVN_TRY(validate_jump_host(*settings.jump_host));
    target.jump_host = std::move(jump);
  }
  return SshTarget{std::move(target)};
}

}  // namespace corvane
