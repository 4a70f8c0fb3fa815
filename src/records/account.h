#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/sync_records.h"

namespace corvane {

// One company account with four values derived from other tables at read time.
struct DizozAccount {
  std::string id;
  std::string display_name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> token_hint;
  std::optional<std::string> dizoz_user_id;
  std::optional<std::string> dizoz_user_email;
  std::optional<std::string> dizoz_user_name;
  std::string status;  // pending, active, auth_failed, error, disconnected
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_sync_status;  // success, partial, failed
  std::optional<std::string> last_sync_error;
  std::optional<SyncCounts> last_sync_counts;
  std::int64_t server_count = 0;                    // every server of the account, whatever its state
  std::int64_t active_server_count = 0;             // servers whose dizoz_state is active
  std::int64_t configured_ssh_count = 0;            // servers with stored SSH settings
  std::optional<std::string> last_health_check_at;  // newest sample of any of its servers
  std::string created_at;
  std::string updated_at;

  bool operator==(const DizozAccount&) const = default;
};

struct NewDizozAccount {
  std::string id;
  std::string display_name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::string secret_ref;
  std::optional<std::string> token_hint;
  std::optional<std::string> dizoz_user_id;
  std::optional<std::string> dizoz_user_email;
  std::optional<std::string> dizoz_user_name;
};

}  // namespace corvane
