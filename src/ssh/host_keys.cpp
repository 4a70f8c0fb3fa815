/*
 * Fetches the keys a host presents and finds out whether ssh's known-hosts files, or the program's
 * own, already name that host. ssh-keyscan delivers the keys, which are filtered, checked and
 * given fingerprints; ssh-keygen then searches each file under the name ssh itself would look up.
 * An ordinary entry is reported in the scan, while a revocation of a presented key fails it. The
 * name and key text end up in a known-hosts line later, so both are checked strictly here.
 */
#include "ssh/host_keys.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "ssh/ssh_validators.h"
#include "util/glib_ptr.h"
#include "util/utf8.h"

namespace corvane {

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// GLib's decoder skips stray characters and drops a short tail, so the text is checked here:
// whole quads, padding only where due, no bits left over.
bool is_canonical_base64(std::string_view text) {
  // With at least four characters and at most two of them padding, data below is never empty and
  // back() is valid.
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  const std::string_view data = text.substr(0, text.size() - padding);
  if (data.find_first_not_of(kBase64Alphabet) != std::string_view::npos) return false;
  const auto last = kBase64Alphabet.find(data.back());
  // Two characters carry 12 bits for one byte, so the low 4 bits of the last must be zero. "QQ=="
  // passes, as Q is 16; "QR==" fails, as R is 17 and leaves a 1.
  if (padding == 2) return (last & 0x0F) == 0;
  // Three characters carry 18 bits for two bytes, which leaves 2 spare bits.
  if (padding == 1) return (last & 0x03) == 0;
  return true;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (!is_canonical_base64(text)) return std::nullopt;
  // GLib wants text that ends in a zero byte, which a string_view does not promise.
  const std::string copy(text);
  gsize size = 0;
  const GCharPtr decoded(reinterpret_cast<gchar*>(g_base64_decode(copy.c_str(), &size)));
  // The size is passed on because a key blob holds zero bytes, at which a plain C string would
  // end.
  return std::string(decoded.get(), size);
}

// Prefixes let through the different ECDSA curves and the security-key types; ssh-rsa has to match
// exactly. Other types, such as ssh-dss, are dropped.
bool is_accepted_key_type(std::string_view type) {
  return type.starts_with("ssh-ed25519") || type.starts_with("ecdsa-sha2-") || type == "ssh-rsa" ||
         type.starts_with("sk-");
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The fields are views into line, so they are valid only as long as its text is.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_ascii_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_ascii_space(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

CommandOutput run_tool(const CommandRunner& runner, const std::string& program, std::vector<std::string> args,
                       std::chrono::seconds limit) {
  // A token of its own that nothing stops: the time limit ends the run.
  return runner.run(CommandSpec{program, std::move(args), std::nullopt, limit}, std::stop_token{});
}

bool is_regular_file(const std::string& path) {
  // With an error code the check does not throw: a missing or unreadable path simply counts as no
  // regular file.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

// Has to give the same name that ssh looks up, or entries would be searched and written under a
// name ssh does not use. Port 22 or no port gives "example.com"; port 2222 gives
// "[example.com]:2222".
std::optional<std::string> known_hosts_name(const EffectiveSshConfig& effective) {
  // ssh looks a HostKeyAlias up as it is, whatever the port.
  if (effective.host_key_alias) return effective.host_key_alias;
  if (!effective.hostname) return std::nullopt;
  if (effective.port && *effective.port != 22)
    return "[" + *effective.hostname + "]:" + std::to_string(*effective.port);
  return effective.hostname;
}

// Reads what `ssh-keygen -F` printed for one file. Lines for a certificate authority are passed
// over, since they name a signer and not the host's own key.
KnownHostsLookup read_known_hosts_lookup(std::string_view output, std::span<const ScannedHostKey> presented) {
  KnownHostsLookup lookup;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(at, end - at);
    at = end + 1;
    // "# Host ... found" comments come before each match.
    if (line.empty() || line.starts_with('#') || line.starts_with("@cert-authority")) continue;
    if (!line.starts_with("@revoked")) {
      // An entry counts whichever key it holds, so a host whose key has changed is also reported
      // as known.
      lookup.names_a_key = true;
      continue;
    }
    // "@revoked hosts type key [comment]": it counts only against the key it names.
    const auto fields = split_fields(line);
    // The marker is field 0, the hosts 1, the type 2 and the key 3.
    if (fields.size() < 4) continue;
    const auto blob = decode_base64(fields[3]);
    if (!blob) continue;
    // Compares by fingerprint of the decoded key, so comments and spacing in the file play no
    // part.
    const std::string fingerprint = sha256_fingerprint(*blob);
    if (std::ranges::any_of(presented, [&](const ScannedHostKey& key) { return key.fingerprint == fingerprint; }))
      lookup.revokes_a_presented_key = true;
  }
  return lookup;
}

// Known-hosts syntax gives a meaning to "*", "?", "!", ",", "|", "@" and "#"; none of them is in
// the allowed set.
bool is_plain_known_hosts_host(std::string_view host) {
  if (host.empty()) return false;
  // Comes before the character test because an IPv6 address holds ":", which that test refuses.
  if (is_ip_address(host)) return true;
  if (host.front() == '-' || host.front() == '.') return false;
  return std::ranges::all_of(host, [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

// Gives the form OpenSSH shows, without padding: 32 bytes become 44 base64 characters with one
// "=", so 43 remain, and 50 with the prefix. It takes the decoded key, not its base64 text.
std::string sha256_fingerprint(std::string_view blob) {
  std::unique_ptr<GChecksum, FreeWith<&g_checksum_free>> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(blob.data()), static_cast<gssize>(blob.size()));
  std::array<guint8, 32> digest{};
  // Goes in as the size of the buffer and comes back as the number of bytes written.
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  const GCharPtr encoded(g_base64_encode(digest.data(), length));
  std::string text = encoded.get();
  while (text.ends_with('=')) text.pop_back();
  return "SHA256:" + text;
}

// Reads "host type key" lines and skips those that do not fit, so one bad line does not cost the
// others. The host field is not used; known_hosts_name supplies the name instead.
std::vector<ScannedHostKey> parse_keyscan_output(std::string_view output) {
  std::vector<ScannedHostKey> keys;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('#')) continue;
    const auto fields = split_fields(line);
    if (fields.size() < 3 || !is_accepted_key_type(fields[1])) continue;
    const auto blob = decode_base64(fields[2]);
    if (!blob) continue;
    std::string fingerprint = sha256_fingerprint(*blob);
    // A key seen before is dropped and the first one keeps its place, so a fingerprint stands for
    // one key in the list.
    if (std::ranges::any_of(keys, [&](const ScannedHostKey& key) { return key.fingerprint == fingerprint; })) {
      continue;
    }
    // The checked base64 text is kept as it came, because it is what reviewed_known_hosts_lines
    // writes out.
    keys.push_back({std::string(fields[1]), std::move(fingerprint), std::string(fields[2])});
  }
  return keys;
}

Result<HostKeyScan> scan_host_keys(const CommandRunner& runner, const SshTools& tools,
                                   const EffectiveSshConfig& effective) {
  // ssh-keyscan connects directly and knows nothing of ProxyJump or ProxyCommand, so it could
  // reach no host, or a different one with the same name.
  if (effective.proxy_jump || effective.has_proxy_command) {
    return fail(AppError::validation(
        "This host is reached through a jump host/proxy, so its key cannot be fetched directly. Connect once "
        "from Terminal (`ssh <alias>`), verify the fingerprint, and accept it there."));
  }
  if (!effective.hostname) return fail(AppError::ssh("No effective HostName for this target."));
  HostKeyScan scan;
  scan.hostname = CVN_TRY(validate_hostname(*effective.hostname));
  scan.port = effective.port.value_or(22);
  // The check below takes the bare alias or host name, not this value, since the brackets and
  // colon of "[example.com]:2222" would fail it.
  scan.known_hosts_name = known_hosts_name(effective).value_or(std::string());
  // The name goes into our known-hosts file unquoted: a pattern, list, negation or marker there
  // would vouch for this key for other hosts.
  if (!is_plain_known_hosts_host(effective.host_key_alias.value_or(*effective.hostname))) {
    return fail(AppError::validation(
        "This host's known-hosts name cannot be written safely; check HostKeyAlias and HostName in your SSH "
        "configuration."));
  }

  const CommandOutput scanned =
      run_tool(runner, tools.ssh_keyscan,
               {"-T", "5", "-p", std::to_string(scan.port), "-t", "ed25519,ecdsa,rsa", "--", scan.hostname},
               std::chrono::seconds(10));
  // Keys printed before a failure or the time limit still count.
  scan.keys = parse_keyscan_output(to_valid_utf8(scanned.stdout));
  // The exit code is not looked at. A tool that failed, timed out or printed nothing usable ends
  // here with the same error.
  if (scan.keys.empty()) {
    return fail(AppError::ssh("Could not fetch a host key from " + scan.hostname + ":" + std::to_string(scan.port) +
                              ". The host may be unreachable from this network."));
  }

  std::vector<std::string> files;
  // The paths as ssh -G printed them: their "~" is ssh's home.
  for (const auto& file : effective.user_known_hosts) files.push_back(expand_tilde(file, tools.ssh_home));
  for (const auto& file : effective.global_known_hosts) files.push_back(expand_tilde(file, tools.ssh_home));
  // The program's own file is searched too, so a host trusted earlier through trust_host_keys is
  // found even if ssh's listed files do not name it.
  files.push_back(to_valid_utf8(tools.known_hosts.native()));
  for (const auto& file : files) {
    if (!is_regular_file(file)) continue;
    const CommandOutput found =
        run_tool(runner, tools.ssh_keygen, {"-F", scan.known_hosts_name, "-f", file}, std::chrono::seconds(5));
    // ssh-keygen exits with a non-zero code when the file has no entry for the name.
    if (found.exit_code != 0) continue;
    const KnownHostsLookup lookup = read_known_hosts_lookup(found.stdout, scan.keys);
    // Checked before the ordinary entries and fails the whole scan, so no caller gets keys of
    // which one is revoked.
    if (lookup.revokes_a_presented_key) {
      return fail(AppError::conflict("This server presents a host key that is marked @revoked in " + file +
                                     ". The app never trusts a revoked key: verify the server's current key "
                                     "out-of-band (e.g. the Dizoz/provider console)."));
    }
    // The loop goes on after a match, so a revocation in a later file is still found.
    if (lookup.names_a_key) scan.already_known_in.push_back(file);
  }
  return scan;
}

// The key text itself is left out: the reader picks fingerprints, and trust_host_keys takes the
// text from a new scan.
void write_host_key_scan(JsonWriter& w, const HostKeyScan& scan) {
  w.begin_object();
  write_string_field(w, "knownHostsName", scan.known_hosts_name);
  write_string_field(w, "hostname", scan.hostname);
  write_u64_field(w, "port", scan.port);
  w.key("keys");
  w.begin_array();
  for (const auto& key : scan.keys) {
    w.begin_object();
    write_string_field(w, "keyType", key.key_type);
    write_string_field(w, "fingerprint", key.fingerprint);
    w.end_object();
  }
  w.end_array();
  write_string_list_field(w, "alreadyKnownIn", scan.already_known_in);
  w.end_object();
}

}  // namespace corvane
