/*
 * Turns the host aliases of the user's ssh configuration into SshProfile records by asking ssh
 * itself what each one resolves to. scan_user_ssh_aliases finds the aliases, and
 * resolve_discovered_aliases asks ssh once for its built-in identity files, then shares the
 * aliases out among a few threads. Each thread runs resolve_alias_task, which fills one profile
 * and passes the identity files through two steps: dropping built-in defaults that do not exist,
 * then expanding % tokens. An alias that ssh cannot resolve still gives a profile, with the error
 * in it.
 */
#include "ssh/alias_scan.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "ssh/effective_ssh_config.h"
#include "ssh/ssh_validators.h"
#include "util/time.h"
#include "util/utf8.h"

namespace corvane {

std::vector<std::string> probe_default_identity_files(const SshService& service) {
  // No configuration at all: ssh -G then lists exactly its built-in defaults. The name is never
  // looked up.
  const CommandOutput output = service.runner->run(CommandSpec{service.tools->ssh,
                                                               {"-G", "-F", "/dev/null", "--", "defaults.invalid"},
                                                               std::nullopt,
                                                               std::chrono::seconds(5)},
                                                   std::stop_token{});
  // An empty list means the defaults are unknown; offered_identity_files then leaves every list as
  // it is.
  if (output.exit_code != 0 || output.timed_out || output.cancelled) return {};
  return parse_effective_ssh_config(to_valid_utf8(output.stdout)).identity_files;
}

// ssh -G lists its built-in key files whether or not they exist. A list equal to the defaults,
// order included, is taken as the alias naming none of its own, and only the files present are
// kept: of id_rsa and id_ed25519 with just the second on disk, one remains. Any other list comes
// back whole, missing files too, as the user asked for them.
std::vector<std::string> offered_identity_files(std::vector<std::string> listed,
                                                const std::vector<std::string>& defaults,
                                                const std::optional<std::filesystem::path>& ssh_home) {
  if (defaults.empty() || listed != defaults) return listed;
  std::erase_if(listed, [&](const std::string& file) {
    std::error_code ignored;
    // The error_code form does not throw; a path that cannot be examined counts as missing and is
    // dropped.
    return !std::filesystem::is_regular_file(expand_tilde(file, ssh_home), ignored);
  });
  return listed;
}

namespace {

// Goes through the text once, so a % within an inserted value is not expanded again. With the
// alias "work", "~/.ssh/%n_%%" becomes "~/.ssh/work_%"; a leading ~ is left alone.
std::string expand_identity_tokens(std::string_view value, const IdentityPathContext& context) {
  const EffectiveSshConfig& effective = context.effective;
  const std::string home = context.ssh_home ? context.ssh_home->string() : std::string();
  const std::string host = effective.hostname.value_or(context.alias);
  const std::string short_host = context.local_host.substr(0, context.local_host.find('.'));
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone % at the very end has no token after it and is kept as it is.
    if (value[i] != '%' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char token = value[++i];
    switch (token) {
      case '%': out += '%'; break;
      case 'd': out += home; break;
      case 'u': out += context.local_user; break;
      case 'i': out += context.uid; break;
      case 'L': out += context.local_host; break;
      case 'l': out += short_host; break;
      case 'h': out += host; break;
      case 'r': out += effective.user.value_or(context.local_user); break;
      case 'p': out += std::to_string(effective.port.value_or(22)); break;
      case 'n': out += context.alias; break;
      case 'k': out += effective.host_key_alias.value_or(context.alias); break;
      case 'j': out += effective.proxy_jump.value_or(""); break;
      // An unknown token stays readable in the result, with its % sign, instead of vanishing.
      default: out += '%'; out += token;
    }
  }
  return out;
}

IdentityPathContext local_identity_context(const DiscoveredAlias& alias, const EffectiveSshConfig& effective,
                                           const SshService& service) {
  IdentityPathContext context;
  context.ssh_home = service.tools->ssh_home;
  // A user id without an entry in the user database gives null; local_user is then left unset.
  if (const passwd* entry = ::getpwuid(::getuid())) context.local_user = entry->pw_name;
  context.uid = std::to_string(::getuid());
  // Zeroed and filled to one byte less than its size, as gethostname need not end a shortened name
  // with a zero.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) context.local_host = name;
  context.alias = alias.alias;
  context.effective = effective;
  return context;
}

}  // namespace

// The order is kept, since ssh tries keys in the order listed. For the alias "work", {"none",
// "~/.ssh/%n"} gives {"~/.ssh/work"}.
std::vector<std::string> identity_files_as_ssh_reads_them(const std::vector<std::string>& listed,
                                                          const IdentityPathContext& context) {
  std::vector<std::string> files;
  for (const std::string& file : listed) {
    // ssh takes "none" as no identity file at all.
    if (file == "none") continue;
    files.push_back(expand_identity_tokens(file, context));
  }
  return files;
}

// Runs on several threads at once, so it only reads its arguments. The alias, its file and the
// time are set before ssh is asked, so that a failed profile still says where it came from.
SshProfile resolve_alias_task(const DiscoveredAlias& alias, const std::string& discovered_at,
                              const std::vector<std::string>& default_identity_files, const SshService& service) {
  SshProfile profile;
  profile.alias = alias.alias;
  // File names on Linux may hold any bytes, while the profile's text has to be valid UTF-8.
  profile.config_file = to_valid_utf8(alias.config_file.string());
  profile.discovered_at = discovered_at;
  const SshTarget target{SshTarget::Alias{alias.alias}};
  auto effective = resolve_effective_ssh_config(*service.runner, service.tools->ssh, target);
  if (!effective) {
    profile.resolve_error = std::move(effective.error().message);
    return profile;
  }
  profile.effective_host = std::move(effective->hostname);
  profile.effective_user = std::move(effective->user);
  if (effective->port) profile.effective_port = *effective->port;
  profile.identity_files = identity_files_as_ssh_reads_them(
      offered_identity_files(effective->identity_files, default_identity_files, service.tools->ssh_home),
      local_identity_context(alias, *effective, service));
  profile.identities_only = effective->identities_only;
  profile.proxy_jump = std::move(effective->proxy_jump);
  profile.has_proxy_command = effective->has_proxy_command;
  profile.identity_agent = std::move(effective->identity_agent);
  return profile;
}

std::vector<SshProfile> resolve_discovered_aliases(const std::vector<DiscoveredAlias>& aliases,
                                                   const SshService& service) {
  // Taken once, so that all profiles of one scan carry the same time.
  const std::string discovered_at = now_rfc3339();
  const std::vector<std::string> default_identity_files =
      aliases.empty() ? std::vector<std::string>{} : probe_default_identity_files(service);
  std::vector<std::optional<SshProfile>> slots(aliases.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter gives each index to one worker only, so the slots need no lock. With
    // three aliases and two workers, 0, 1 and 2 are handed out once each, and each worker stops at
    // its first number of 3 or more.
    for (std::size_t i = next++; i < aliases.size(); i = next++) {
      // An exception leaving a thread's function would end the whole program.
      try {
        slots[i] = resolve_alias_task(aliases[i], discovered_at, default_identity_files, service);
      } catch (...) {
        // One alias that could not be resolved at all leaves the others standing.
      }
    }
  };
  {
    // The block's end joins the threads, so every slot is written before the loop below reads it.
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(kMaxConcurrentResolutions, aliases.size());
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  }
  std::vector<SshProfile> profiles;
  profiles.reserve(aliases.size());
  for (auto& slot : slots) {
    // Slots follow the order of `aliases`, whichever worker finished first; one left empty by an
    // exception is skipped.
    if (slot) profiles.push_back(std::move(*slot));
  }
  return profiles;
}

std::vector<SshProfile> scan_user_ssh_aliases(const SshService& service) {
  // The configuration ssh -G reads, so that the stored values are the ones ssh will use.
  if (!service.tools->ssh_home) return {};
  return resolve_discovered_aliases(discover_ssh_aliases(*service.tools->ssh_home), service);
}

}  // namespace corvane
