#include "ssh/ssh_failure.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "ssh/changed_host_key.h"
#include "util/utf8.h"

namespace corvane {

namespace {

using State = ConnectivityState;

struct FailureText {
  std::string_view message;
  std::string_view hint;
  std::string_view kind;
  State state;
};

// One row per outcome, in match order; the last three are the fallbacks.
enum Outcome : std::size_t {
  kHostKeyMismatch,
  kHostKeyRevoked,
  kHostKeyUnknown,
  kAuthenticationFailed,
  kDnsFailure,
  kProxyFailure,
  kUnsupportedConfiguration,
  kConnectionTimedOut,
  kConnectionRefused,
  kUnreachable,
  kConnectionClosed,
  kCommandTimedOut,
  kSshError,
  kRemoteError,
};

constexpr std::array<FailureText, 14> kOutcomes = {{
    {"The server's host key does NOT match the key in known_hosts.",
     "This can indicate a rebuilt server or a man-in-the-middle attack. Verify the new fingerprint out-of-band (e.g. "
     "the Dizoz/provider console) before removing the old entry yourself with `ssh-keygen -R <host>`. The app will "
     "never replace it automatically.",
     "host_key_mismatch", State::host_key_mismatch},
    {"The server's host key has been revoked in known_hosts.",
     "A key marked @revoked may have been stolen: do not connect with it. Verify the server's current key out-of-band "
     "(e.g. the Dizoz/provider console); the app never trusts a revoked key.",
     "host_key_revoked", State::host_key_mismatch},
    {"This server's host key is not in known_hosts yet.",
     "Review and approve the host key fingerprint in the server's SSH settings, or connect once from Terminal and "
     "verify the fingerprint.",
     "host_key_unknown", State::host_key_unknown},
    {"SSH authentication failed (the key was not accepted).",
     "Check the username (Dizoz servers usually use 'dizoz'), make sure your public key is authorized on the server "
     "(Dizoz → Server → SSH Keys), and that the key is loaded in your agent (`ssh-add ~/.ssh/id_ed25519`). Passphrase "
     "prompts are disabled in batch mode.",
     "authentication_failed", State::authentication_failed},
    {"The hostname could not be resolved.", "Check the hostname/alias, your DNS, or whether a VPN is required.",
     "dns_failure", State::dns_failure},
    {"The jump host / proxy connection failed.",
     "Test the jump host on its own (`ssh <jump-alias>`) and check that it can reach the target.", "proxy_failure",
     State::proxy_failure},
    {"Your SSH configuration for this host could not be used.",
     "Run `ssh -G <alias>` in Terminal to see the configuration error.", "unsupported_configuration",
     State::unsupported_configuration},
    {"The connection timed out.",
     "The host may be down, a firewall may drop SSH, or the address may be private (VPN required).", "timed_out",
     State::timed_out},
    {"The connection was refused.",
     "SSH may not be listening on that port, or a firewall rejects your IP (Dizoz firewall rules / provider security "
     "groups).",
     "connection_refused", State::unreachable},
    {"The host is unreachable from this network.",
     "Check your network/VPN; private IPs are only reachable over a VPN or jump host.", "unreachable",
     State::unreachable},
    {"The server closed the connection during the handshake.",
     "The server may be rate-limiting SSH (fail2ban/UFW) or only allowing specific IPs.", "connection_closed",
     State::unreachable},
    {"Connected, but the diagnostics did not finish in time.",
     "The server may be under heavy load or a filesystem may be hung.", "command_timed_out", State::timed_out},
    {"SSH failed with an unrecognised error.", "Run `ssh <alias>` in Terminal for the full diagnostic.", "ssh_error",
     State::error},
    {"The remote command failed.",
     "The server accepted the connection but the diagnostics could not run (is `sh` available?).", "remote_error",
     State::error},
}};

SshFailure failure_for(Outcome outcome) {
  const FailureText& text = kOutcomes[outcome];
  return make_ssh_failure(text.message, text.hint, text.kind, text.state);
}

// One alternative of a condition: every part must occur.
using AllOf = std::initializer_list<std::string_view>;

bool matches_any(const std::string& text, std::initializer_list<AllOf> alternatives) {
  return std::any_of(alternatives.begin(), alternatives.end(), [&](const AllOf& parts) {
    return std::all_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return text.find(part) != std::string::npos; });
  });
}

std::optional<Outcome> match_pattern_rows(const std::string& text, bool timed_out, bool had_output) {
  if (matches_any(text, {{"remote host identification has changed"}, {"host key for", "has changed"}})) {
    return kHostKeyMismatch;
  }
  // ssh ends this report too with "Host key verification failed.", like an unknown key.
  if (matches_any(text, {{"revoked host key detected"}, {"is marked as revoked"}, {"was revoked and you have"}})) {
    return kHostKeyRevoked;
  }
  if (matches_any(text, {{"no ", "host key is known for"}, {"host key verification failed"}})) return kHostKeyUnknown;
  if (matches_any(
          text,
          {{"permission denied"}, {"too many authentication failures"}, {"no supported authentication methods"}})) {
    return kAuthenticationFailed;
  }
  if (matches_any(text, {{"could not resolve hostname"},
                         {"name or service not known"},
                         {"nodename nor servname"},
                         {"temporary failure in name resolution"}})) {
    return kDnsFailure;
  }
  if (matches_any(text, {{"unknown port 65535"},
                         {"stdio forwarding failed"},
                         {"proxyjump"},
                         {"proxycommand", "exit"},
                         {"channel 0: open failed"}})) {
    return kProxyFailure;
  }
  if (matches_any(text,
                  {{"bad configuration option"}, {"unsupported option"}, {"bad port"}, {"keyword", "unsupported"}})) {
    return kUnsupportedConfiguration;
  }
  // ssh's own keep-alive giving up names the server ("Timeout, server 203.0.113.5 not
  // responding."); older releases left the name out.
  if (matches_any(text, {{"connection timed out"}, {"operation timed out"}, {"timeout, server", "not responding"}}) ||
      (timed_out && !had_output)) {
    return kConnectionTimedOut;
  }
  if (matches_any(text, {{"connection refused"}})) return kConnectionRefused;
  if (matches_any(text, {{"no route to host"}, {"network is unreachable"}, {"host is down"}})) return kUnreachable;
  if (matches_any(text, {{"connection closed"}, {"connection reset"}, {"kex_exchange_identification"}})) {
    return kConnectionClosed;
  }
  return std::nullopt;
}

}  // namespace

SshFailure make_ssh_failure(std::string_view message, std::string_view hint, std::string_view kind,
                            ConnectivityState state) {
  return SshFailure{std::string(message), std::string(hint), std::string(kind), state};
}

SshFailure classify_ssh_failure(std::string_view stderr_text, std::optional<std::int32_t> exit_code, bool timed_out,
                                bool had_output) {
  if (const auto outcome = match_pattern_rows(ascii_to_lower(stderr_text), timed_out, had_output)) {
    SshFailure failure = failure_for(*outcome);
    // The old key may sit in the program's own file, where a plain `ssh-keygen -R` never looks.
    if (*outcome == kHostKeyMismatch) {
      if (const auto offending = find_offending_known_host(stderr_text))
        failure.hint = changed_host_key_hint(*offending);
    }
    return failure;
  }
  if (timed_out) return failure_for(kCommandTimedOut);
  if (exit_code == 255) return failure_for(kSshError);
  return failure_for(kRemoteError);
}

}  // namespace corvane
