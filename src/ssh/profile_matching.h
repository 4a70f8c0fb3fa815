#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "persistence/db.h"
#include "persistence/repositories/ssh_profiles.h"
#include "records/account.h"
#include "records/server.h"
#include "records/ssh_settings.h"
#include "util/json_writer.h"

namespace corvane {

// One discovered alias scored against one server.
struct SshMatchCandidate {
  std::string alias;
  MatchConfidence confidence = MatchConfidence::low;  // never manual
  std::uint32_t score = 0;
  std::vector<std::string> reasons;
  std::vector<std::string> warnings;
  std::optional<std::string> effective_host;
  std::optional<std::string> effective_user;
  std::optional<std::int64_t> effective_port;
  std::vector<std::string> identity_files;
  std::optional<std::string> proxy_jump;

  bool operator==(const SshMatchCandidate&) const = default;
};

struct ServerMatchSuggestion {
  std::string server_id;
  std::string server_name;
  std::string account_id;
  std::optional<SshMatchCandidate> best;
  std::vector<SshMatchCandidate> candidates;  // at most kMaxMatchCandidates, ranked
  bool ambiguous = false;

  bool operator==(const ServerMatchSuggestion&) const = default;
};

inline constexpr std::size_t kMaxMatchCandidates = 5;

// Everything matching reads, taken in one hold of the Database lock.
struct MatchInputs {
  std::vector<SshProfile> profiles;
  std::vector<DizozAccount> accounts;
  std::unordered_map<std::string, SshConfig> ssh_configs;
  std::vector<Server> servers;
};

struct MatchServer {
  Server server;
  std::string company_name;  // empty when the account is gone
};

// The profiles, accounts, SSH settings and servers, in that order; the caller holds the lock.
Result<MatchInputs> load_match_inputs(Connection& c);

// Servers that are not archived, of the account when one is given, without stored settings when
// `only_unconfigured`; each with its company name. Keeps the servers' order.
std::vector<MatchServer> select_match_servers(std::vector<Server> servers, const std::optional<std::string>& account_id,
                                              bool only_unconfigured,
                                              const std::unordered_map<std::string, SshConfig>& ssh_configs,
                                              const std::vector<DizozAccount>& accounts);

// One suggestion per server, in the given order.
std::vector<ServerMatchSuggestion> rank_match_candidates(const std::vector<MatchServer>& servers,
                                                         const std::vector<SshProfile>& profiles);

// One profile against one server; none when nothing but the company name (or nothing) matches
// or the profile failed to resolve.
std::optional<SshMatchCandidate> score_profile_match(const Server& server, std::string_view company_name,
                                                     const SshProfile& profile);

// Whether both texts are the same IP address (a bracketed IPv6 host counts bare); host names
// never equal anything.
bool hosts_equal(std::string_view server_address, std::string_view profile_host);

// Shared distinct name tokens over all distinct tokens of both, 0 to 1.
double token_overlap(std::string_view a, std::string_view b);

// Score descending, then alias bytes ascending; stable.
void sort_match_candidates(std::vector<SshMatchCandidate>& candidates);

// ASCII letters lower-cased, everything but ASCII letters and digits removed.
std::string match_key(std::string_view text);
// Lower-cased ASCII letter and digit runs of at least two characters, in order.
std::vector<std::string> name_tokens(std::string_view text);

void write_ssh_match_candidate(JsonWriter& w, const SshMatchCandidate& candidate);
void write_server_match_suggestion(JsonWriter& w, const ServerMatchSuggestion& suggestion);

}  // namespace corvane
