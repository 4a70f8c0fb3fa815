/*
 * Turns ssh's output, exit code and timeout into a failure kind with a message, a hint and a
 * connectivity state. For a run whose login is not known to have succeeded, the lower-cased text
 * goes through ordered rows of phrases and the first match wins; if none fits, the timeout and
 * then the exit code decide. For a run that got past the login, only the keep-alive message is
 * looked for. Both ways take their texts from one table indexed by kind, so the kinds, their words
 * and the table rows must keep the same order.
 */
#include "ssh/ssh_failure.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "ssh/changed_host_key.h"
#include "util/utf8.h"
#include "util/word_table.h"

namespace corvane {

namespace {

using State = ConnectivityState;
using Kind = SshFailureKind;

// Words belong to kinds by position. The assertion below looks only at the last kind, so it cannot
// notice two words that changed places.
constexpr auto kKindWords =
    word_table<Kind>("host_key_mismatch", "host_key_revoked", "host_key_unknown", "authentication_failed",
                     "dns_failure", "proxy_failure", "unsupported_configuration", "timed_out", "connection_refused",
                     "unreachable", "connection_closed", "command_timed_out", "ssh_error", "remote_error");
static_assert(kKindWords.ends_with(Kind::remote_error));

// The state is coarser than the kind: a revoked key shares host_key_mismatch with a changed one,
// and refused, unreachable and closed connections all give unreachable. Code that must tell these
// apart needs the kind.
struct FailureText {
  std::string_view message;
  std::string_view hint;
  State state;
};

// One row per kind, in the order of the kinds.
constexpr std::array<FailureText, 14> kOutcomes = {{
    {"The server's host key does NOT match the key in known_hosts.",
     "This can indicate a rebuilt server or a man-in-the-middle attack. Verify the new fingerprint out-of-band (e.g. "
     "the Dizoz/provider console) before removing the old entry yourself with `ssh-keygen -R <host>`. The app will "
     "never replace it automatically.",
     State::host_key_mismatch},
    {"The server's host key has been revoked in known_hosts.",
     "A key marked @revoked may have been stolen: do not connect with it. Verify the server's current key out-of-band "
     "(e.g. the Dizoz/provider console); the app never trusts a revoked key.",
     State::host_key_mismatch},
    {"This server's host key is not in known_hosts yet.",
     "Review and approve the host key fingerprint in the server's SSH settings, or connect once from Terminal and "
     "verify the fingerprint.",
     State::host_key_unknown},
    {"SSH authentication failed (the key was not accepted).",
     "Check the username (Dizoz servers usually use 'dizoz'), make sure your public key is authorized on the server "
     "(Dizoz → Server → SSH Keys), and that the key is loaded in your agent (`ssh-add ~/.ssh/id_ed25519`). Passphrase "
     "prompts are disabled in batch mode.",
     State::authentication_failed},
    {"The hostname could not be resolved.", "Check the hostname/alias, your DNS, or whether a VPN is required.",
     State::dns_failure},
    {"The jump host / proxy connection failed.",
     "Test the jump host on its own (`ssh <jump-alias>`) and check that it can reach the target.",
     State::proxy_failure},
    {"Your SSH configuration for this host could not be used.",
     "Run `ssh -G <alias>` in Terminal to see the configuration error.", State::unsupported_configuration},
    {"The connection timed out.",
     "The host may be down, a firewall may drop SSH, or the address may be private (VPN required).", State::timed_out},
    {"The connection was refused.",
     "SSH may not be listening on that port, or a firewall rejects your IP (Dizoz firewall rules / provider security "
     "groups).",
     State::unreachable},
    {"The host is unreachable from this network.",
     "Check your network/VPN; private IPs are only reachable over a VPN or jump host.", State::unreachable},
    {"The server closed the connection during the handshake.",
     "The server may be rate-limiting SSH (fail2ban/UFW) or only allowing specific IPs.", State::unreachable},
    {"Connected, but the diagnostics did not finish in time.",
     "The server may be under heavy load or a filesystem may be hung.", State::timed_out},
    {"SSH failed with an unrecognised error.", "Run `ssh <alias>` in Terminal for the full diagnostic.", State::error},
    {"The remote command failed.",
     "The server accepted the connection but the diagnostics could not run (is `sh` available?).", State::error},
}};

// The kind's number is the row index. A kind added without a row makes `at` throw instead of
// reading past the table.
SshFailure failure_for(Kind kind) {
  const FailureText& text = kOutcomes.at(static_cast<std::size_t>(kind));
  return make_ssh_failure(text.message, text.hint, kind, text.state);
}

// One alternative of a condition: every part must occur.
using AllOf = std::initializer_list<std::string_view>;

// One alternative is enough, but all of its parts must occur, in any order and not necessarily on
// one line. The search is case-sensitive and the phrases are lower case, so the text must be
// lower-cased first.
bool matches_any(const std::string& text, std::initializer_list<AllOf> alternatives) {
  return std::any_of(alternatives.begin(), alternatives.end(), [&](const AllOf& parts) {
    return std::all_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return text.find(part) != std::string::npos; });
  });
}

// ssh's own keep-alive giving up names the server ("Timeout, server 203.0.113.5 not
// responding."); older releases left the name out.
bool keep_alive_gave_up(const std::string& text) { return matches_any(text, {{"timeout, server", "not responding"}}); }

// The rows overlap, so their order is part of the result: a specific report has to stand above the
// general line that ssh prints along with it. A changed key, for instance, also brings "Host key
// verification failed." and would count as unknown if that row came first.
std::optional<Kind> match_pattern_rows(const std::string& text, bool timed_out, bool had_output) {
  if (matches_any(text, {{"remote host identification has changed"}, {"host key for", "has changed"}})) {
    return Kind::host_key_mismatch;
  }
  // ssh ends this report too with "Host key verification failed.", like an unknown key.
  if (matches_any(text, {{"revoked host key detected"}, {"is marked as revoked"}, {"was revoked and you have"}})) {
    return Kind::host_key_revoked;
  }
  // The key type stands between the two parts, as in "No ED25519 host key is known for", so the
  // phrase cannot be searched as one piece.
  if (matches_any(text, {{"no ", "host key is known for"}, {"host key verification failed"}}))
    return Kind::host_key_unknown;
  if (matches_any(
          text,
          {{"permission denied"}, {"too many authentication failures"}, {"no supported authentication methods"}})) {
    return Kind::authentication_failed;
  }
  if (matches_any(text, {{"could not resolve hostname"},
                         {"name or service not known"},
                         {"nodename nor servname"},
                         {"temporary failure in name resolution"}})) {
    return Kind::dns_failure;
  }
  // Must stay above the closed-connection row: "connection closed by unknown port 65535" fits
  // both, and it is the proxy that failed there.
  if (matches_any(text, {{"unknown port 65535"},
                         {"stdio forwarding failed"},
                         {"proxyjump"},
                         {"proxycommand", "exit"},
                         {"channel 0: open failed"}})) {
    return Kind::proxy_failure;
  }
  if (matches_any(text,
                  {{"bad configuration option"}, {"unsupported option"}, {"bad port"}, {"keyword", "unsupported"}})) {
    return Kind::unsupported_configuration;
  }
  // A run that timed out without any output counts as a connection that never came up. As this row
  // precedes the refused and closed ones, such a run is reported as timed out even when its text
  // would fit those.
  if (matches_any(text, {{"connection timed out"}, {"operation timed out"}}) || keep_alive_gave_up(text) ||
      (timed_out && !had_output)) {
    return Kind::timed_out;
  }
  if (matches_any(text, {{"connection refused"}})) return Kind::connection_refused;
  if (matches_any(text, {{"no route to host"}, {"network is unreachable"}, {"host is down"}})) return Kind::unreachable;
  if (matches_any(text, {{"connection closed"}, {"connection reset"}, {"kex_exchange_identification"}})) {
    return Kind::connection_closed;
  }
  // No phrase fits, which leaves the decision to the caller's timeout and exit code.
  return std::nullopt;
}

}  // namespace

std::string_view ssh_failure_kind_word(SshFailureKind kind) { return kKindWords.word(kind); }

// Copies both texts, so the failure does not depend on the lifetime of the views passed in.
SshFailure make_ssh_failure(std::string_view message, std::string_view hint, SshFailureKind kind,
                            ConnectivityState state) {
  return SshFailure{std::string(message), std::string(hint), kind, state};
}

SshFailure classify_ssh_failure(std::string_view stderr_text, std::optional<std::int32_t> exit_code, bool timed_out,
                                bool had_output) {
  if (const auto outcome = match_pattern_rows(ascii_to_lower(stderr_text), timed_out, had_output)) {
    SshFailure failure = failure_for(*outcome);
    // The old key may sit in the program's own file, where a plain `ssh-keygen -R` never looks.
    if (*outcome == Kind::host_key_mismatch) {
      // Gets the text as ssh printed it, not the lower-cased copy used for matching, since a file
      // path in it may depend on case. When no offending entry is found, the table's general hint
      // stays.
      if (const auto offending = find_offending_known_host(stderr_text))
        failure.hint = changed_host_key_hint(*offending);
    }
    return failure;
  }
  // Only a run that had output can time out and get here, because the silent case was matched
  // above. That is why the message can speak of a connection.
  if (timed_out) return failure_for(Kind::command_timed_out);
  // ssh exits with 255 for its own errors and otherwise passes on the remote command's status: 127
  // gives remote_error. A missing exit code also ends as remote_error.
  if (exit_code == 255) return failure_for(Kind::ssh_error);
  return failure_for(Kind::remote_error);
}

// With the login done, the rows for host keys, authentication and name lookup no longer apply and
// are not consulted.
SshFailure classify_ssh_failure_after_login(std::string_view ssh_log_after_login, std::optional<std::int32_t> exit_code,
                                            bool timed_out) {
  // The timeout is tested before the keep-alive text, the reverse of classify_ssh_failure: with
  // both present, this gives command_timed_out where the other gives timed_out.
  if (timed_out) return failure_for(Kind::command_timed_out);
  if (keep_alive_gave_up(ascii_to_lower(ssh_log_after_login))) return failure_for(Kind::timed_out);
  if (exit_code == 255) return failure_for(Kind::ssh_error);
  return failure_for(Kind::remote_error);
}

}  // namespace corvane
