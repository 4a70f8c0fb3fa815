/*
 * Answers SSH tool invocations from the demo profiles and scenarios without starting a process.
 * The program name is looked at first, then the destination is turned from alias to host, and the
 * first or last argument tells a configuration query or a collector run from other commands.
 * Connection failures come back as ordinary outputs with an exit code and text on standard error,
 * not as exceptions.
 */
#include "demo/demo_responder.h"

#include <chrono>
#include <string>

#include "demo/demo_fixtures.h"

namespace corvane {

namespace {

using namespace std::chrono_literals;

// Has to equal the effective host of acme-legacy, as kRefusedHost has to equal that of
// globex-staging-root; the match is exact, and the texts below repeat both addresses.
constexpr std::string_view kUnreachableHost = "203.0.113.15";
constexpr std::string_view kRefusedHost = "198.51.100.24";
// As OpenSSH on Linux words them.
constexpr std::string_view kTimeoutText = "ssh: connect to host 203.0.113.15 port 22: Connection timed out";
constexpr std::string_view kRefusedText = "root@198.51.100.24: Permission denied (publickey).";

// ssh-keygen -F exits with 1 when it finds no entry for a host.
CommandOutput known_hosts_miss() {
  CommandOutput output;
  output.exit_code = 1;
  output.elapsed = 30ms;
  return output;
}

// The argument after the first "--"; empty when there is none.
std::string destination_of(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return i + 1 < args.size() ? args[i + 1] : std::string();
  }
  return {};
}

std::string effective_config_text(std::string_view host, std::string_view user, std::string_view jump) {
  return "hostname " + std::string(host) + "\nuser " + std::string(user) +
         "\nport 22\nidentityfile ~/.ssh/id_ed25519\nproxyjump " + std::string(jump) +
         "\nproxycommand none\nuserknownhostsfile ~/.ssh/known_hosts\nglobalknownhostsfile /etc/ssh/ssh_known_hosts\n";
}

}  // namespace

CommandOutput demo_command_success(std::string_view text) {
  CommandOutput output;
  output.stdout = std::string(text);
  output.exit_code = 0;
  output.elapsed = 40ms;
  output.first_output_after = 35ms;
  return output;
}

CommandOutput demo_command_failure(std::string_view text) {
  CommandOutput output;
  output.stderr = std::string(text);
  output.exit_code = 255;
  output.elapsed = 30ms;
  return output;
}

CommandOutput respond_to_demo_command(const CommandSpec& spec) {
  const std::string destination = destination_of(spec.args);
  if (spec.program.ends_with("ssh-keygen")) return known_hosts_miss();
  if (spec.program.ends_with("ssh-keyscan")) {
    return demo_command_success(destination + " ssh-ed25519 " + std::string(kDemoHostKey) + "\n");
  }

  const auto profiles = demo_ssh_profiles();
  // Points into the local list above, which has to outlive every use below.
  const SshProfile* profile = nullptr;
  for (const auto& candidate : profiles) {
    if (candidate.alias == destination) {
      profile = &candidate;
      break;
    }
  }
  const std::string host = profile && profile->effective_host ? *profile->effective_host : destination;

  // Comes before the host checks because ssh -G only prints the resolved configuration and
  // connects to nothing: even acme-legacy has to answer here.
  if (!spec.args.empty() && spec.args.front() == "-G") {
    const std::string user = profile && profile->effective_user ? *profile->effective_user : "dizoz";
    const std::string jump = profile && profile->proxy_jump ? *profile->proxy_jump : "none";
    return demo_command_success(effective_config_text(host, user, jump));
  }
  if (host == kUnreachableHost) return demo_command_failure(kTimeoutText);
  if (host == kRefusedHost) return demo_command_failure(kRefusedText);
  if (!spec.args.empty() && spec.args.back() == "-s") {
    const auto scenario = demo_fixture_scenario(host);
    if (!scenario) {
      return demo_command_failure("ssh: Could not resolve hostname " + destination + ": Name or service not known");
    }
    return demo_command_success(build_fixture_collector_output(*scenario));
  }
  // An unknown host ends here too when the command is no collector run, since only those look for
  // a scenario.
  return demo_command_success("");
}

}  // namespace corvane
