#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/db.h"
#include "util/json_writer.h"
#include "util/word_table.h"

namespace corvane {

// Which of a server's Dizoz addresses a profile connects to.
enum class ProfileAddress { public_ip, private_ip };
inline constexpr auto kProfileAddressWords = word_table<ProfileAddress>("public", "private");
static_assert(kProfileAddressWords.ends_with(ProfileAddress::private_ip));
// As stored: another word in the column is kept and sent back as it is, and connects like public.
using StoredProfileAddress = StoredWord<ProfileAddress, kProfileAddressWords>;

// A shared user, key and jump-host set-up; the host comes from each server's Dizoz data.
struct ConnectionProfile {
  std::string id;
  std::string name;  // unique regardless of letter case
  std::optional<std::string> username;
  std::optional<std::int64_t> port;  // none: the server's Dizoz SSH port
  std::optional<std::string> identity_file;
  std::optional<std::string> jump_host;
  StoredProfileAddress address;
  std::string created_at;
  std::string updated_at;
  std::int64_t usage_count = 0;  // servers whose settings use the profile

  bool operator==(const ConnectionProfile&) const = default;
};

struct ApplyProfileResult {
  std::vector<std::string> skipped_no_address;  // server names, in request order
  std::int64_t applied = 0;
  std::int64_t skipped_already_configured = 0;

  bool operator==(const ApplyProfileResult&) const = default;
};

// What a save writes, already checked; no id creates a new profile.
struct ConnectionProfileWrite {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> username;
  std::optional<std::int64_t> port;
  std::optional<std::string> identity_file;
  std::optional<std::string> jump_host;
  ProfileAddress address = ProfileAddress::public_ip;
};

ConnectionProfile read_connection_profile_row(Row& row);
void write_connection_profile(JsonWriter& w, const ConnectionProfile& profile);
void write_apply_profile_result(JsonWriter& w, const ApplyProfileResult& result);

Result<ConnectionProfile> fetch_connection_profile(Connection& c, std::string_view id);
// Ordered by name, ASCII letters folded.
Result<std::vector<ConnectionProfile>> fetch_connection_profiles(Connection& c);

// Creates or updates a profile in one transaction and reads it back. The name must be free of
// every other profile (ASCII case folded); an update resets the test state of the servers using
// the profile and keeps their host-key trust.
Result<ConnectionProfile> store_connection_profile(Connection& c, const ConnectionProfileWrite& profile);

// Deletes the profile (and, by the cascade, the settings of its servers); the number of servers
// that used it. An unknown id deletes nothing and counts 0.
Result<std::int64_t> delete_connection_profile(Connection& c, std::string_view id);

// Points the settings of the given servers at the profile, in one transaction: servers without
// the profile's address are listed by name, servers that already have settings are counted and
// left alone unless `overwrite`, unknown ids are passed over.
Result<ApplyProfileResult> apply_profile_to_servers(Connection& c, std::string_view profile_id,
                                                    std::span<const std::string> server_ids, bool overwrite);

}  // namespace corvane
