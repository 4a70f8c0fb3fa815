/*
 * Scores SSH profiles against servers and suggests the best few for each server. The inputs are
 * loaded, the servers filtered and given their company names, and both sides reduced to comparison
 * keys; score_keys then adds up points for a pair, and rank_server sorts, cuts and marks ties.
 * Keys hold pointers to the records they came from, so those records must stay in place while
 * ranking runs. The writers at the end turn the suggestions into JSON.
 */
#include "ssh/profile_matching.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "persistence/repositories/accounts.h"
#include "persistence/repositories/server_list.h"
#include "persistence/repositories/servers.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// Spelled out because std::isalnum depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Intersection over union as a fraction, so that thresholds, points and percentages stay exact.
struct Overlap {
  std::size_t common = 0;
  std::size_t total = 0;  // 0: no overlap at all

  bool at_least_half() const { return total > 0 && 2 * common >= total; }
  // Compares by cross-multiplying, without division: 1/2 < 2/3 because 1 * 3 < 2 * 2. An overlap
  // with total 0 ranks below one that shares a token and level with one that shares none.
  bool operator<(const Overlap& other) const {
    if (total == 0) return other.total > 0 && other.common > 0;
    if (other.total == 0) return false;
    return common * other.total < other.common * total;
  }
  // Rounds down: 2/3 gives 20, 1/2 gives 15, a full match 30. Like percent(), it divides by
  // `total`, so call it only after at_least_half() has ruled out 0.
  std::uint32_t points() const { return static_cast<std::uint32_t>(30 * common / total); }
  // Rounded to the nearest whole percent, an exact half to the even neighbour.
  std::size_t percent() const {
    const std::size_t scaled = 100 * common;
    std::size_t quotient = scaled / total;
    const std::size_t twice_rest = 2 * (scaled % total);
    // For 2/3 the quotient is 66 with rest 2, and 4 > 3 makes it 67. For 5/8 it is 62 with an
    // exact half and stays, being even; for 7/8 it is 87 and goes to 88.
    if (twice_rest > total || (twice_rest == total && quotient % 2 == 1)) ++quotient;
    return quotient;
  }
};

using TokenSet = std::set<std::string>;

TokenSet distinct_tokens(std::string_view text) {
  const auto tokens = name_tokens(text);
  return TokenSet(tokens.begin(), tokens.end());
}

Overlap overlap_of(const TokenSet& a, const TokenSet& b) {
  if (a.empty() || b.empty()) return {};
  std::size_t common = 0;
  for (const std::string& token : a) common += b.count(token);
  // The union is both sizes less the shared tokens, which would count twice: {web, 01} and {web,
  // 01, prod} give 2 of 2 + 3 - 2 = 3.
  return {common, a.size() + b.size() - common};
}

// The keys of one side, derived once however many comparisons use them.
struct ServerKeys {
  const Server* server = nullptr;
  std::string name;
  TokenSet tokens;
  std::string company;
};

// `label` is the key of the host up to its first dot. For the host "web-01.prod.lan" it is
// "web01", while host_tokens holds web, 01, prod and lan.
struct ProfileKeys {
  const SshProfile* profile = nullptr;
  std::string alias;
  std::string label;
  TokenSet alias_tokens;
  TokenSet host_tokens;
};

ServerKeys server_keys(const Server& server, std::string_view company_name) {
  return {&server, match_key(server.name), distinct_tokens(server.name), match_key(company_name)};
}

ProfileKeys profile_keys(const SshProfile& profile) {
  // A profile without a host gets an empty label and no host tokens. In a host without a dot, find
  // gives npos and substr keeps the whole text.
  const std::string_view host = profile.effective_host ? std::string_view(*profile.effective_host) : "";
  return {&profile, match_key(profile.alias), match_key(host.substr(0, host.find('.'))), distinct_tokens(profile.alias),
          distinct_tokens(host)};
}

std::optional<std::array<unsigned char, 16>> parse_ip(std::string_view text, int& family) {
  // inet_pton stops at the first NUL, so text with one inside would be judged by its front part
  // alone.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string owned(text);
  // Zeroed so that the twelve bytes an IPv4 address leaves unused compare equal.
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, owned.c_str(), bytes.data()) == 1) {
    family = AF_INET;
    return bytes;
  }
  if (::inet_pton(AF_INET6, owned.c_str(), bytes.data()) == 1) {
    family = AF_INET6;
    return bytes;
  }
  return std::nullopt;
}

bool address_matches(const std::optional<std::string>& address, std::string_view host) {
  return address && !address->empty() && hosts_equal(*address, host);
}

// Address points add up with those of at most one name rule, the strongest that applies; the
// company then adds a little. A private address (60), a contained name (30) and the company (10)
// make 100, which is high confidence.
std::optional<SshMatchCandidate> score_keys(const ServerKeys& server, const ProfileKeys& keys) {
  const SshProfile& profile = *keys.profile;
  if (profile.resolve_error) return std::nullopt;
  const std::string host = profile.effective_host.value_or("");
  SshMatchCandidate candidate;
  if (address_matches(server.server->ip_address, host)) {
    candidate.score += 100;
    candidate.reasons.push_back("HostName " + host + " equals the Dizoz public IP");
  }
  if (address_matches(server.server->private_ip_address, host)) {
    candidate.score += 60;
    candidate.reasons.push_back("HostName " + host + " equals the Dizoz private IP (VPN or jump host may be required)");
  }
  // Both sides are match keys, so "Web-01" equals "web01". A name without ASCII letters or digits
  // has an empty key, which would equal the empty label of a profile without a host.
  if (!server.name.empty() && (server.name == keys.alias || server.name == keys.label)) {
    candidate.score += 50;
    candidate.reasons.push_back("Alias/hostname equals the Dizoz server name");
  } else if (server.name.size() >= 4 &&
             (keys.alias.find(server.name) != std::string::npos || keys.label.find(server.name) != std::string::npos)) {
    // The four-character minimum keeps short keys such as "db1" from matching inside unrelated
    // aliases.
    candidate.score += 30;
    candidate.reasons.push_back("Alias/hostname contains the Dizoz server name");
  } else {
    // The better of the two overlaps counts, not their sum, so a name repeated in alias and host
    // earns its points once. From half upwards that is 15 to 30 points.
    const Overlap overlap =
        std::max(overlap_of(server.tokens, keys.alias_tokens), overlap_of(server.tokens, keys.host_tokens));
    if (overlap.at_least_half()) {
      candidate.score += overlap.points();
      candidate.reasons.push_back("Name is similar (" + std::to_string(overlap.percent()) + "% token overlap)");
    }
  }
  // This must come before the company rule: many aliases may mention the company, and that alone
  // must not make a candidate.
  if (candidate.score == 0) return std::nullopt;
  if (server.company.size() >= 3 && keys.alias.find(server.company) != std::string::npos) {
    candidate.score += 10;
    candidate.reasons.push_back("Alias mentions the company name");
  }
  if (profile.effective_user == "root") {
    candidate.warnings.push_back(
        "This profile connects as root. Dizoz servers normally use the 'dizoz' user; the app never needs root.");
  }
  // Ports are compared only when both are known, and a difference warns without costing points.
  if (server.server->ssh_port && profile.effective_port && *server.server->ssh_port != *profile.effective_port) {
    candidate.warnings.push_back("Dizoz reports SSH port " + std::to_string(*server.server->ssh_port) +
                                 ", profile uses " + std::to_string(*profile.effective_port));
  }
  candidate.confidence = candidate.score >= 100  ? MatchConfidence::high
                         : candidate.score >= 50 ? MatchConfidence::medium
                                                 : MatchConfidence::low;
  candidate.alias = profile.alias;
  candidate.effective_host = profile.effective_host;
  candidate.effective_user = profile.effective_user;
  candidate.effective_port = profile.effective_port;
  candidate.identity_files = profile.identity_files;
  candidate.proxy_jump = profile.proxy_jump;
  return candidate;
}

// The order matters: sort, cut, look for a tie at the top, then copy the best.
ServerMatchSuggestion rank_server(const ServerKeys& server, const std::vector<ProfileKeys>& profiles) {
  ServerMatchSuggestion suggestion;
  suggestion.server_id = server.server->id;
  suggestion.server_name = server.server->name;
  suggestion.account_id = server.server->account_id;
  for (const ProfileKeys& keys : profiles) {
    if (auto candidate = score_keys(server, keys)) suggestion.candidates.push_back(std::move(*candidate));
  }
  sort_match_candidates(suggestion.candidates);
  if (suggestion.candidates.size() > kMaxMatchCandidates) suggestion.candidates.resize(kMaxMatchCandidates);
  auto& candidates = suggestion.candidates;
  // The cut leaves the first two in place, so it cannot hide a tie.
  if (candidates.size() >= 2 && candidates[0].score == candidates[1].score) {
    suggestion.ambiguous = true;
    // Lowers all high candidates, not just the tied ones: scores of 160, 160 and 100 all become
    // medium. A tie at 60 sets the flag but changes no confidence and adds no warning.
    for (SshMatchCandidate& candidate : candidates) {
      if (candidate.confidence != MatchConfidence::high) continue;
      candidate.confidence = MatchConfidence::medium;
      candidate.warnings.push_back("Multiple profiles match equally well; choose deliberately");
    }
  }
  // Copied last, so that `best` carries the lowered confidence and the added warning.
  if (!candidates.empty()) suggestion.best = candidates.front();
  return suggestion;
}

}  // namespace

std::string match_key(std::string_view text) {
  std::string key;
  for (const char c : text) {
    if (is_ascii_alnum(c)) key.push_back(ascii_lower(c));
  }
  return key;
}

std::vector<std::string> name_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string token;
  auto flush = [&] {
    // Single characters are dropped as too common to tell names apart: "db-1" gives just "db".
    if (token.size() >= 2) tokens.push_back(token);
    token.clear();
  };
  for (const char c : text) {
    if (is_ascii_alnum(c)) {
      token.push_back(ascii_lower(c));
    } else {
      flush();
    }
  }
  // A run that reaches the end of the text has no separator after it to flush it.
  flush();
  return tokens;
}

bool hosts_equal(std::string_view server_address, std::string_view profile_host) {
  const std::string_view left = trim_unicode_white_space(server_address);
  std::string_view right = trim_unicode_white_space(profile_host);
  while (!right.empty() && (right.front() == '[' || right.front() == ']')) right.remove_prefix(1);
  while (!right.empty() && (right.back() == '[' || right.back() == ']')) right.remove_suffix(1);
  int left_family = 0;
  int right_family = 0;
  const auto a = parse_ip(left, left_family);
  const auto b = parse_ip(right, right_family);
  // Host names do not parse, so they end as false here. The family is compared too, since an IPv6
  // address may hold the same sixteen bytes as a padded IPv4 one.
  return a && b && left_family == right_family && *a == *b;
}

double token_overlap(std::string_view a, std::string_view b) {
  const Overlap overlap = overlap_of(distinct_tokens(a), distinct_tokens(b));
  return overlap.total == 0 ? 0.0 : static_cast<double>(overlap.common) / static_cast<double>(overlap.total);
}

void sort_match_candidates(std::vector<SshMatchCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const SshMatchCandidate& a, const SshMatchCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.alias < b.alias;
  });
}

std::optional<SshMatchCandidate> score_profile_match(const Server& server, std::string_view company_name,
                                                     const SshProfile& profile) {
  // Derives both sides' keys for this one pair; rank_match_candidates prepares the profile keys
  // once for all servers.
  return score_keys(server_keys(server, company_name), profile_keys(profile));
}

Result<MatchInputs> load_match_inputs(Connection& c) {
  MatchInputs inputs;
  inputs.profiles = CVN_TRY(fetch_ssh_profiles(c));
  inputs.accounts = CVN_TRY(fetch_accounts(c));
  inputs.ssh_configs = CVN_TRY(fetch_all_ssh_configs(c));
  inputs.servers = CVN_TRY(fetch_all_servers(c));
  return inputs;
}

std::vector<MatchServer> select_match_servers(std::vector<Server> servers, const std::optional<std::string>& account_id,
                                              bool only_unconfigured,
                                              const std::unordered_map<std::string, SshConfig>& ssh_configs,
                                              const std::vector<DizozAccount>& accounts) {
  // The views point into `accounts`, which outlives the map. If an id occurs twice, emplace keeps
  // the first name.
  std::unordered_map<std::string_view, std::string_view> company_names;
  for (const DizozAccount& account : accounts) company_names.emplace(account.id, account.display_name);
  std::vector<MatchServer> selected;
  for (Server& server : servers) {
    if (server.dizoz_state == DizozState::archived) continue;
    if (account_id && server.account_id != *account_id) continue;
    if (only_unconfigured && ssh_configs.contains(server.id)) continue;
    const auto company = company_names.find(server.account_id);
    // An empty name is below the three characters that the company rule asks for, so a missing
    // account earns no points.
    std::string company_name = company == company_names.end() ? "" : std::string(company->second);
    // The server is moved from here, so the checks and the company lookup that read it must come
    // first.
    selected.push_back({std::move(server), std::move(company_name)});
  }
  return selected;
}

std::vector<ServerMatchSuggestion> rank_match_candidates(const std::vector<MatchServer>& servers,
                                                         const std::vector<SshProfile>& profiles) {
  // These point into `profiles` and are shared by all servers, so the normalising is not repeated
  // for each pair.
  std::vector<ProfileKeys> keys;
  keys.reserve(profiles.size());
  for (const SshProfile& profile : profiles) keys.push_back(profile_keys(profile));
  std::vector<ServerMatchSuggestion> suggestions;
  suggestions.reserve(servers.size());
  for (const MatchServer& entry : servers) {
    suggestions.push_back(rank_server(server_keys(entry.server, entry.company_name), keys));
  }
  return suggestions;
}

void write_ssh_match_candidate(JsonWriter& w, const SshMatchCandidate& candidate) {
  w.begin_object();
  write_string_field(w, "alias", candidate.alias);
  write_string_field(w, "confidence", kMatchConfidenceWords.word(candidate.confidence));
  write_u64_field(w, "score", candidate.score);
  write_string_list_field(w, "reasons", candidate.reasons);
  write_string_list_field(w, "warnings", candidate.warnings);
  write_opt_string_field(w, "effectiveHost", candidate.effective_host);
  write_opt_string_field(w, "effectiveUser", candidate.effective_user);
  write_opt_i64_field(w, "effectivePort", candidate.effective_port);
  write_string_list_field(w, "identityFiles", candidate.identity_files);
  write_opt_string_field(w, "proxyJump", candidate.proxy_jump);
  w.end_object();
}

void write_server_match_suggestion(JsonWriter& w, const ServerMatchSuggestion& suggestion) {
  w.begin_object();
  write_string_field(w, "serverId", suggestion.server_id);
  write_string_field(w, "serverName", suggestion.server_name);
  write_string_field(w, "accountId", suggestion.account_id);
  w.key("best");
  // `best` repeats the first entry of `candidates` in full; it is null exactly when rank_server
  // found no candidate.
  if (suggestion.best) {
    write_ssh_match_candidate(w, *suggestion.best);
  } else {
    w.null_value();
  }
  w.key("candidates");
  w.begin_array();
  for (const auto& candidate : suggestion.candidates) write_ssh_match_candidate(w, candidate);
  w.end_array();
  write_bool_field(w, "ambiguous", suggestion.ambiguous);
  w.end_object();
}

}  // namespace corvane
