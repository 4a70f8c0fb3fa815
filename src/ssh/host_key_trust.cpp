/*
 * Turns a user's choice of fingerprints into trust: the keys are fetched again, compared with the
 * choice, written to the program's known-hosts file, and only then marked in the database.
 * Fingerprints alone come from the user; the key text that gets written comes from the fresh scan.
 * One process-wide lock covers the whole sequence.
 */
#include "ssh/host_key_trust.h"

#include <algorithm>
#include <mutex>

#include "ssh/known_hosts_file.h"
#include "util/time.h"

namespace corvane {

namespace {

// A function-local static is created on first use, and C++ makes that creation thread-safe.
std::mutex& trust_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool contains(std::span<const std::string> texts, std::string_view text) {
  return std::ranges::find(texts, text) != texts.end();
}

std::string join(std::span<const std::string> texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

}  // namespace

// Seven bytes is the bare "SHA256:" prefix, so this checks form only. A full SHA-256 fingerprint
// has 7 + 43 = 50 bytes. Whether the host presents such a key is decided in trust_host_keys.
Result<void> validate_fingerprint_selection(std::span<const std::string> fingerprints) {
  const bool valid = !fingerprints.empty() && fingerprints.size() <= 5 &&
                     std::ranges::all_of(fingerprints, [](const std::string& fingerprint) {
                       return fingerprint.size() >= 7 && fingerprint.size() <= 80 && fingerprint.starts_with("SHA256:");
                     });
  if (!valid) return fail(AppError::validation("Invalid fingerprint selection."));
  return {};
}

// A line looks like "[example.com]:2222 ssh-ed25519 KEY". The name is written unquoted, so it
// relies on scan_host_keys having refused names with special characters.
std::string reviewed_known_hosts_lines(const HostKeyScan& scan, std::span<const std::string> reviewed) {
  std::string lines;
  for (const auto& key : scan.keys) {
    if (!contains(reviewed, key.fingerprint)) continue;
    lines += scan.known_hosts_name + " " + key.key_type + " " + key.key_data + "\n";
  }
  return lines;
}

// The parameters are bound by number, not by their place in the SQL: ?1 is the server, ?2 the
// fingerprints and ?3 the time.
Result<void> mark_host_key_trusted(Database& db, std::string_view server_id, std::string_view fingerprints) {
  return db.step([&](Connection& c) -> Result<void> {
    CVN_TRY(
        c.execute("UPDATE server_ssh_config SET host_key_state = 'trusted', host_key_fingerprint = ?2, "
                  "updated_at = ?3 WHERE server_id = ?1",
                  server_id, fingerprints, now_rfc3339()));
    return {};
  });
}

// all_of holds for an empty list, so `reviewed` has to pass validate_fingerprint_selection
// beforehand.
Result<void> trust_host_keys(Database& db, const SshService& ssh, const EffectiveSshConfig& effective,
                             std::string_view server_id, std::span<const std::string> reviewed) {
  const std::lock_guard one_trust_at_a_time(trust_mutex());
  const auto scan = CVN_TRY(scan_host_keys(*ssh.runner, *ssh.tools, effective));
  // Because the lock is held, a second trust of the same host scans after the first has appended,
  // and stops here.
  if (!scan.already_known_in.empty()) {
    return fail(AppError::conflict(
        "This host already has an entry in known_hosts. If the key changed, verify it and fix known_hosts "
        "manually; the app never replaces existing keys."));
  }
  // Each reviewed fingerprint must be there, not just one. Keys the host presents beyond the
  // reviewed ones do not stop the trust, but they are not written either.
  const bool all_presented = std::ranges::all_of(reviewed, [&](const std::string& fingerprint) {
    return std::ranges::any_of(scan.keys, [&](const ScannedHostKey& key) { return key.fingerprint == fingerprint; });
  });
  if (!all_presented) {
    return fail(AppError::conflict(
        "The host key presented now differs from the one you reviewed. Nothing was trusted. Review it again."));
  }
  // The file comes before the database: if appending fails, the server is not marked trusted.
  CVN_TRY(append_known_hosts_text(ssh.tools->known_hosts, reviewed_known_hosts_lines(scan, reviewed)));
  return mark_host_key_trusted(db, server_id, join(reviewed, ", "));
}

}  // namespace corvane
