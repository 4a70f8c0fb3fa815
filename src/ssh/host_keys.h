#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ssh/command_runner.h"
#include "ssh/effective_ssh_config.h"
#include "ssh/ssh_tools.h"
#include "util/json_writer.h"

namespace corvane {

// One public host key as ssh-keyscan printed it.
struct ScannedHostKey {
  std::string key_type;
  std::string fingerprint;  // "SHA256:" and the unpadded Base64 of the blob's digest
  std::string key_data;     // the Base64 field as printed; only ever written to known_hosts

  bool operator==(const ScannedHostKey&) const = default;
};

// What one scan found: the host's keys and the known-hosts files that already name it.
struct HostKeyScan {
  std::string known_hosts_name;
  std::string hostname;  // the scanned host, normalised
  std::uint16_t port = 22;
  std::vector<ScannedHostKey> keys;  // never empty, no two with the same fingerprint
  std::vector<std::string> already_known_in;

  bool operator==(const HostKeyScan&) const = default;
};

// The name OpenSSH files this host under: the HostKeyAlias as it is, else the HostName, as
// "[name]:port" off port 22. None without either.
std::optional<std::string> known_hosts_name(const EffectiveSshConfig& effective);

// What `ssh-keygen -F` found for a host in one file.
struct KnownHostsLookup {
  // A plain or hashed line names a key for the host. Comments, @cert-authority lines (they vouch
  // only for certificates) and @revoked lines (they vouch for nothing) do not count.
  bool names_a_key = false;
  // A @revoked line names one of the keys that the host presents now.
  bool revokes_a_presented_key = false;
};

KnownHostsLookup read_known_hosts_lookup(std::string_view output, std::span<const ScannedHostKey> presented);

// Whether a host name may go into a known-hosts line as it is: an IP address, or letters, digits,
// '.', '-' and '_' not starting with '-' or '.'. Patterns, lists, negations and markers may not.
bool is_plain_known_hosts_host(std::string_view host);

// The ed25519, ecdsa, rsa and security-key lines of ssh-keyscan output whose key data is
// canonical Base64, in order, each fingerprint once. Never fails.
std::vector<ScannedHostKey> parse_keyscan_output(std::string_view output);

// "SHA256:" and the unpadded standard Base64 of the SHA-256 digest of `blob`.
std::string sha256_fingerprint(std::string_view blob);

// Fetches the host's keys with ssh-keyscan and looks its name up in the user's, the system's and
// the program's known-hosts files with ssh-keygen. Refuses hosts behind a jump host or proxy and
// names that cannot be written safely, before any program runs, and a host that presents a key
// revoked in one of those files.
Result<HostKeyScan> scan_host_keys(const CommandRunner& runner, const SshTools& tools,
                                   const EffectiveSshConfig& effective);

// The scan without the key data: knownHostsName, hostname, port, keys (keyType, fingerprint),
// alreadyKnownIn.
void write_host_key_scan(JsonWriter& w, const HostKeyScan& scan);

}  // namespace corvane
