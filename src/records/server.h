#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/sync_records.h"
#include "util/word_table.h"

namespace corvane {

// Where a server stands in Dizoz as the last sync saw it; archived is the user's own choice.
enum class DizozState { active, missing, archived };
inline constexpr auto kDizozStateWords = word_table<DizozState>("active", "missing", "archived");
static_assert(kDizozStateWords.ends_with(DizozState::archived));
// As stored: another word in the column is kept and sent back as it is.
using StoredDizozState = StoredWord<DizozState, kDizozStateWords>;

// One row of the servers table with its tags and sites decoded.
struct Server {
  std::string id;
  std::string account_id;
  std::int64_t dizoz_server_id = 0;
  std::optional<std::string> organization_slug;
  std::optional<std::string> organization_name;
  std::string name;
  std::optional<std::string> ip_address;
  std::optional<std::string> private_ip_address;
  std::optional<std::string> provider;
  std::optional<std::string> region;
  std::optional<std::string> size;
  std::optional<std::string> server_type;
  std::optional<std::string> ubuntu_version;
  std::optional<std::string> php_version;
  std::optional<std::string> database_type;
  std::optional<std::int64_t> ssh_port;
  std::optional<bool> is_ready;
  std::optional<bool> revoked;
  std::optional<std::string> dizoz_connection_status;
  std::optional<std::string> dizoz_created_at;
  std::vector<std::string> tags;
  std::vector<SiteSummary> sites;
  StoredDizozState dizoz_state;
  std::optional<std::string> missing_since;
  std::string first_synced_at;
  std::string last_synced_at;

  bool operator==(const Server&) const = default;
};

}  // namespace corvane
