/*
 * Asks ssh itself what configuration applies to a target and reads the answer into a record, so
 * that Host blocks, includes and defaults need no parser here. The command runner gives raw
 * output; it is made valid UTF-8, cut into lines, and each line sets at most one field. Keys
 * without a field are ignored. Failures come back in two kinds, so that callers can tell a fault
 * of this computer from one of ssh or its configuration.
 */
#include "ssh/effective_ssh_config.h"

#include <charconv>

#include "ssh/local_fault.h"
#include "ssh/ssh_stderr.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// `ssh -G` only evaluates configuration and does not connect, but a Match exec command or a slow
// name lookup can still hold it up, hence a limit.
constexpr auto kResolveBudget = std::chrono::seconds(5);

// A decimal u16 with an optional leading "+"; anything else is no port.
std::optional<std::uint16_t> parse_port(std::string_view value) {
  // from_chars takes no leading "+", so it is removed first. "+22" gives 22; "65536" does not fit
  // 16 bits and "22x" leaves a character over, so both give none.
  if (value.starts_with('+')) value.remove_prefix(1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return port;
}

// The key has to be lower-cased already. For the proxy, alias and agent keys the word "none" is
// OpenSSH's way of saying the option is off, so it is not stored as if it were a host, command or
// path.
void apply_line(EffectiveSshConfig& config, const std::string& key, std::string_view value) {
  if (key == "user") {
    config.user = std::string(value);
  } else if (key == "hostname") {
    config.hostname = std::string(value);
  } else if (key == "port") {
    config.port = parse_port(value);
  } else if (key == "proxyjump") {
    if (value != "none") config.proxy_jump = std::string(value);
  } else if (key == "proxycommand") {
    // Just the fact is kept, not the command: host-key scanning needs to know whether a direct
    // connection is possible.
    if (value != "none") config.has_proxy_command = true;
  } else if (key == "hostkeyalias") {
    if (value != "none") config.host_key_alias = std::string(value);
  } else if (key == "identityagent") {
    if (value != "none") config.identity_agent = std::string(value);
  } else if (key == "identityfile") {
    // ssh prints one line per identity file, so these are added up. A "none" is kept here as
    // written.
    config.identity_files.emplace_back(value);
  } else if (key == "identitiesonly") {
    config.identities_only = value == "yes";
  } else if (key == "userknownhostsfile") {
    // Unlike identityfile, this option carries several paths on one line, separated by spaces.
    config.user_known_hosts = split_words(value);
  } else if (key == "globalknownhostsfile") {
    config.global_known_hosts = split_words(value);
  }
}

}  // namespace

// Works on whole characters, so a white-space character of several bytes separates words as well.
// The original bytes of each word are copied, not re-encoded.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const char32_t code_point = decode_utf8_at(text, offset);
    if (is_unicode_white_space(code_point)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      current.clear();
    } else {
      current.append(text.substr(start, offset - start));
    }
  }
  // The last word has no white space after it to push it out of the loop.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

EffectiveSshConfig parse_effective_ssh_config(std::string_view output) {
  EffectiveSshConfig config;
  while (!output.empty()) {
    const std::size_t newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    // A key without a value is skipped and leaves its field as it was.
    if (space == std::string_view::npos) continue;
    // Only the first space separates, so values may hold more of them: "Port 2222" becomes key
    // "port" with value "2222", and a ProxyCommand keeps its arguments.
    apply_line(config, ascii_to_lower(line.substr(0, space)), trim_unicode_white_space(line.substr(space + 1)));
  }
  return config;
}

Result<EffectiveSshConfig> resolve_effective_ssh_config(const CommandRunner& runner, const std::string& ssh_path,
                                                        const SshTarget& target) {
  std::vector<std::string> args = {"-G"};
  const std::vector<std::string> target_args = append_target_args(target);
  args.insert(args.end(), target_args.begin(), target_args.end());
  // Ends the options, so a destination that starts with "-" is not read as one.
  args.push_back("--");
  args.push_back(target.destination());

  const CommandOutput output = runner.run({ssh_path, std::move(args), std::nullopt, kResolveBudget}, std::stop_token());
  if (output.spawn_error) {
    // Kind internal tells the callers that the fault is this computer's, not the server's.
    if (is_local_start_fault(output.spawn_errno))
      return fail(AppError::internal(local_start_fault_message(ssh_path, output.spawn_errno)));
    return fail(AppError::ssh("OpenSSH client not available: " + *output.spawn_error));
  }
  // A process that was killed has no exit code, which also differs from 0. Its partial output is
  // not parsed, because missing lines would look like unset options.
  if (output.exit_code != 0 || output.timed_out || output.cancelled) {
    return fail(AppError::ssh("Could not resolve SSH configuration for '" + target.destination() +
                              "': " + clean_ssh_stderr(to_valid_utf8(output.stderr))));
  }
  return parse_effective_ssh_config(to_valid_utf8(output.stdout));
}

void write_effective_ssh_config(JsonWriter& w, const std::optional<EffectiveSshConfig>& config) {
  // The key is written before the check, so the field is there in both cases.
  w.key("effective");
  if (!config) {
    w.null_value();
    return;
  }
  w.begin_object();
  write_opt_string_field(w, "hostname", config->hostname);
  write_opt_string_field(w, "user", config->user);
  write_opt_u64_field(w, "port", config->port);
  write_string_list_field(w, "identityFiles", config->identity_files);
  write_opt_bool_field(w, "identitiesOnly", config->identities_only);
  write_opt_string_field(w, "proxyJump", config->proxy_jump);
  write_bool_field(w, "hasProxyCommand", config->has_proxy_command);
  write_opt_string_field(w, "identityAgent", config->identity_agent);
  write_string_list_field(w, "userKnownHosts", config->user_known_hosts);
  write_string_list_field(w, "globalKnownHosts", config->global_known_hosts);
  write_opt_string_field(w, "hostKeyAlias", config->host_key_alias);
  w.end_object();
}

}  // namespace corvane
