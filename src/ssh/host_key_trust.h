#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "persistence/db.h"
#include "ssh/effective_ssh_config.h"
#include "ssh/host_keys.h"
#include "ssh/ssh_service.h"

namespace corvane {

// 1 to 5 fingerprints, each 7 to 80 bytes starting "SHA256:".
Result<void> validate_fingerprint_selection(std::span<const std::string> fingerprints);

// One known-hosts line per key of the scan, in scan order, whose fingerprint was reviewed.
std::string reviewed_known_hosts_lines(const HostKeyScan& scan, std::span<const std::string> reviewed);

// Marks the server's host key trusted with the reviewed fingerprints, in one database step.
Result<void> mark_host_key_trusted(Database& db, std::string_view server_id, std::string_view fingerprints);

// Scans the host again and, when no known-hosts file names it yet and every reviewed fingerprint
// is still presented, appends the reviewed keys to the program's known-hosts file and marks the
// server trusted. One trust at a time in the process, from the scan to the mark, so that two
// trusts of one host never both append.
Result<void> trust_host_keys(Database& db, const SshService& ssh, const EffectiveSshConfig& effective,
                             std::string_view server_id, std::span<const std::string> reviewed);

}  // namespace corvane
