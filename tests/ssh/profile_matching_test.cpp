/*
 * Checks how SSH profiles are matched to servers, from single comparisons up to a call on the
 * running program. A server and a profile are scored by address, name and company; the candidates
 * of one server are then ranked, cut to five and checked for a tie at the top, and the resulting
 * suggestion is written as JSON. Two builders supply servers and profiles whose defaults share no
 * address, so a test states what should match. The last test seeds a database, closes it and asks
 * a separate process, which takes stored data down the same path.
 */
#include "ssh/profile_matching.h"

#include <gtest/gtest.h>

#include "persistence/repositories/ssh_profiles.h"
#include "support/db_seed.h"
#include "support/ipc_process.h"
#include "support/program_home.h"

namespace corvane {
namespace {

using namespace testing;

// The default address is the one many table rows give their profile as host. Passing nullopt for
// it leaves a server that can match by name alone.
Server server_named(std::string name, std::optional<std::string> ip = "203.0.113.10",
                    std::optional<std::string> private_ip = std::nullopt, std::optional<std::int64_t> port = 22) {
  Server server;
  // Must come before the name is moved away two lines below.
  server.id = "srv-" + name;
  server.account_id = "acct";
  server.name = std::move(name);
  server.ip_address = std::move(ip);
  server.private_ip_address = std::move(private_ip);
  server.ssh_port = port;
  server.dizoz_state = DizozState::active;
  return server;
}

// Without a host the profile can match by its alias alone. The default user and port raise no
// warning against the port 22 of server_named, and the fixed identity file and jump host give the
// table test values to find again in the candidate.
SshProfile profile_for(std::string alias, std::optional<std::string> host = std::nullopt,
                       std::optional<std::string> user = "dizoz", std::optional<std::int64_t> port = 22) {
  SshProfile profile;
  profile.alias = std::move(alias);
  profile.effective_host = std::move(host);
  profile.effective_user = std::move(user);
  profile.effective_port = port;
  profile.identity_files = {"/home/u/.ssh/id_ed25519"};
  profile.proxy_jump = "bastion";
  profile.discovered_at = "2024-01-01T00:00:00.000Z";
  return profile;
}

// Rows with the alias zzz leave just the address to match, and rows whose server has no address
// leave just the name and company. Names are compared by their reduced form: a four-letter name
// such as prod counts when the alias contains it, the three-letter web does not, and a company
// that shrinks to the two letters ab earns nothing.
TEST(ProfileMatching, ScoresReasonsAndWarningsOfOneProfile) {
  const std::string kPublic = "HostName 203.0.113.10 equals the Dizoz public IP";
  const std::string kEqual = "Alias/hostname equals the Dizoz server name";
  struct Case {
    std::string label;
    Server server;
    std::string company;
    SshProfile profile;
    std::optional<std::uint32_t> score;  // none: no candidate
    std::string confidence;
    std::vector<std::string> reasons;
    std::vector<std::string> warnings;
  };
  // Host and alias both match the server alpha, so this profile would reach 150 points; the
  // resolve error has to suppress the candidate by itself.
  SshProfile failed = profile_for("alpha", "203.0.113.10");
  failed.resolve_error = "Could not resolve SSH configuration for 'alpha': boom";
  // Overlap is the shared tokens divided by the distinct tokens of both names, without
  // one-character tokens: acme-web-1 and acme-web-01 share two of acme, web and 01, so 67% and 20
  // points. The points fit 30 times the overlap with the fraction cut off: 0.625 gives 18.75, so
  // 18. The percentage in the text is rounded separately, halves to the even number: 62.5 becomes
  // 62 and 87.5 becomes 88. acme-web and acme-db reach one third, below the half a candidate
  // needs.
  const std::vector<Case> cases = {
      {"public address alone",
       server_named("alpha"),
       "",
       profile_for("zzz", "203.0.113.10"),
       100,
       "high",
       {kPublic},
       {}},
      {"public and private address",
       server_named("alpha", "203.0.113.10", "203.0.113.10"),
       "",
       profile_for("zzz", "203.0.113.10"),
       160,
       "high",
       {kPublic, "HostName 203.0.113.10 equals the Dizoz private IP (VPN or jump host may be required)"},
       {}},
      {"a DNS name is never an address",
       server_named("alpha"),
       "",
       profile_for("zzz", "localhost"),
       std::nullopt,
       "",
       {},
       {}},
      {"bracketed IPv6",
       server_named("alpha", "2001:db8::1"),
       "",
       profile_for("zzz", " [2001:db8::1] "),
       100,
       "high",
       {"HostName  [2001:db8::1]  equals the Dizoz public IP"},
       {}},
      {"IPv4 and its IPv6 form differ",
       server_named("alpha"),
       "",
       profile_for("zzz", "::ffff:203.0.113.10"),
       std::nullopt,
       "",
       {},
       {}},
      {"alias equal but for case and punctuation",
       server_named("Acme-Web_01", std::nullopt),
       "",
       profile_for("acme.web.01", "web.example.com"),
       50,
       "medium",
       {kEqual},
       {}},
      {"host label equal",
       server_named("db1", std::nullopt),
       "",
       profile_for("zz", "DB1.example.com"),
       50,
       "medium",
       {kEqual},
       {}},
      {"alias contains the name",
       server_named("prod", std::nullopt),
       "",
       profile_for("acme-prod-web"),
       30,
       "low",
       {"Alias/hostname contains the Dizoz server name"},
       {}},
      {"three characters never by containment",
       server_named("web", std::nullopt),
       "",
       profile_for("webserver"),
       std::nullopt,
       "",
       {},
       {}},
      {"token overlap of two thirds",
       server_named("acme-web-1", std::nullopt),
       "",
       profile_for("acme-web-01"),
       20,
       "low",
       {"Name is similar (67% token overlap)"},
       {}},
      {"overlap of exactly a half",
       server_named("aa-bb", std::nullopt),
       "",
       profile_for("aa"),
       15,
       "low",
       {"Name is similar (50% token overlap)"},
       {}},
      {"62.5 percent rounds to even",
       server_named("aa-bb-cc-dd-ee", std::nullopt),
       "",
       profile_for("ee-dd-cc-bb-aa-ff-gg-hh"),
       18,
       "low",
       {"Name is similar (62% token overlap)"},
       {}},
      {"87.5 percent rounds to even",
       server_named("aa-bb-cc-dd-ee-ff-gg", std::nullopt),
       "",
       profile_for("gg-ff-ee-dd-cc-bb-aa-hh"),
       26,
       "low",
       {"Name is similar (88% token overlap)"},
       {}},
      {"overlap with the full host",
       server_named("api-prod", std::nullopt),
       "",
       profile_for("x1", "api.prod"),
       30,
       "low",
       {"Name is similar (100% token overlap)"},
       {}},
      {"below half overlap",
       server_named("acme-web", std::nullopt),
       "",
       profile_for("acme-db"),
       std::nullopt,
       "",
       {},
       {}},
      {"company adds to a name match",
       server_named("acme-web-1", std::nullopt),
       "Acme",
       profile_for("acme-web-1"),
       60,
       "medium",
       {kEqual, "Alias mentions the company name"},
       {}},
      {"company alone is no candidate",
       server_named("zeta", std::nullopt),
       "Acme",
       profile_for("acme-thing"),
       std::nullopt,
       "",
       {},
       {}},
      {"company of two characters",
       server_named("ab-web", std::nullopt),
       "A.B",
       profile_for("ab-web"),
       50,
       "medium",
       {kEqual},
       {}},
      {"root and another port warn",
       server_named("alpha"),
       "",
       profile_for("zzz", "203.0.113.10", "root", 2222),
       100,
       "high",
       {kPublic},
       {"This profile connects as root. Dizoz servers normally use the 'dizoz' user; the app never needs root.",
        "Dizoz reports SSH port 22, profile uses 2222"}},
      {"no port on the server, no warning",
       server_named("alpha", "203.0.113.10", std::nullopt, std::nullopt),
       "",
       profile_for("zzz", "203.0.113.10", "dizoz", 2222),
       100,
       "high",
       {kPublic},
       {}},
      {"a failed resolution never scores", server_named("alpha"), "", failed, std::nullopt, "", {}, {}},
      {"everything at once",
       server_named("acme-web", "203.0.113.10", "203.0.113.10"),
       "ACME",
       profile_for("acme-web", "203.0.113.10"),
       220,
       "high",
       {kPublic, "HostName 203.0.113.10 equals the Dizoz private IP (VPN or jump host may be required)", kEqual,
        "Alias mentions the company name"},
       {}},
  };
  for (const Case& c : cases) {
    const auto candidate = score_profile_match(c.server, c.company, c.profile);
    if (!c.score) {
      EXPECT_FALSE(candidate) << c.label;
      // The checks below read through the candidate, and here there is none.
      continue;
    }
    // Ends the whole test when a candidate is missing, since the next lines dereference it.
    ASSERT_TRUE(candidate) << c.label;
    // Points add up: public address 100, private address 60, equal name 50, company 10. The last
    // row meets all four and reaches 220. The company's 10 count only on top of another match.
    EXPECT_EQ(candidate->score, *c.score) << c.label;
    // In these rows 100 points and more read as high, 50 and 60 as medium, 30 and less as low.
    EXPECT_EQ(kMatchConfidenceWords.word(candidate->confidence), c.confidence) << c.label;
    // Vectors compare in order, so the reasons must come as public address, private address, name,
    // company. The host is quoted as the profile holds it: the bracketed IPv6 row keeps its spaces
    // and brackets in the text although the comparison ignores them.
    EXPECT_EQ(candidate->reasons, c.reasons) << c.label;
    EXPECT_EQ(candidate->warnings, c.warnings) << c.label;
    EXPECT_EQ(candidate->alias, c.profile.alias) << c.label;
    EXPECT_EQ(candidate->effective_host, c.profile.effective_host) << c.label;
    EXPECT_EQ(candidate->identity_files, c.profile.identity_files) << c.label;
    EXPECT_EQ(candidate->proxy_jump, c.profile.proxy_jump) << c.label;
  }
}

TEST(ProfileMatching, HostsAndTokens) {
  // Outer spaces and repeated brackets are dropped, and two spellings of one IPv6 address are
  // equal. A leading zero, a port suffix or an empty string is not an address, so even two empty
  // strings do not match.
  EXPECT_TRUE(hosts_equal(" 10.0.0.1 ", "10.0.0.1"));
  EXPECT_TRUE(hosts_equal("2001:db8:0::1", "[[2001:db8::1]]"));
  EXPECT_FALSE(hosts_equal("10.0.0.1", "010.0.0.1"));
  EXPECT_FALSE(hosts_equal("10.0.0.1", "10.0.0.1:22"));
  EXPECT_FALSE(hosts_equal("", ""));
  // Case, punctuation, spaces and the non-ASCII letter all disappear from the key.
  EXPECT_EQ(match_key("Acme-Web_01 é"), "acmeweb01");
  // The one-character token 1 is dropped; the others keep their order.
  EXPECT_EQ(name_tokens("web-1-PROD"), (std::vector<std::string>{"web", "prod"}));
  EXPECT_DOUBLE_EQ(token_overlap("acme-web-1", "acme-web-01"), 2.0 / 3.0);
  // Both a and b are too short to count, so one side has no tokens and the overlap is 0.
  EXPECT_DOUBLE_EQ(token_overlap("a-b", "acme"), 0.0);
}

std::vector<std::string> aliases_of(const ServerMatchSuggestion& suggestion) {
  std::vector<std::string> aliases;
  for (const auto& candidate : suggestion.candidates) aliases.push_back(candidate.alias);
  return aliases;
}

TEST(ProfileMatching, RanksTheBestFiveAndMarksTies) {
  // The two addresses differ, so a profile can hit the public one for 100 points or the private
  // one for 60.
  const MatchServer server{server_named("zeta", "203.0.113.10", "10.0.0.9"), ""};
  std::vector<SshProfile> profiles;
  // Seven equal scores are handed in from g to a. The expected a to e shows both that ties are
  // ordered by alias and that the list is cut to five.
  for (const char* alias : {"g", "f", "e", "d", "c", "b", "a"}) profiles.push_back(profile_for(alias, "203.0.113.10"));
  profiles.push_back(profile_for("unrelated", "192.0.2.1"));

  auto tied = rank_match_candidates({server}, profiles);
  ASSERT_EQ(tied.size(), 1u);
  EXPECT_EQ(aliases_of(tied[0]), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(tied[0].ambiguous);
  // An address match of 100 points is high on its own; the tie at the top lowers it to medium and
  // adds the warning.
  for (const auto& candidate : tied[0].candidates) {
    EXPECT_EQ(candidate.confidence, MatchConfidence::medium);
    EXPECT_EQ(candidate.warnings,
              std::vector<std::string>{"Multiple profiles match equally well; choose deliberately"});
  }
  ASSERT_TRUE(tied[0].best);
  // A tie still names a best candidate: the first in the list, with its lowered confidence and its
  // warning.
  EXPECT_EQ(*tied[0].best, tied[0].candidates.front());

  // A clear winner: no tie, confidences kept.
  profiles.push_back(profile_for("zz-private", "10.0.0.9"));
  // Address and equal name give 150, ahead of the seven at 100. The private address earns
  // zz-private 60, which puts it behind the five that are kept.
  profiles.push_back(profile_for("zeta", "203.0.113.10"));
  const auto clear = rank_match_candidates({server}, profiles);
  EXPECT_EQ(aliases_of(clear[0]), (std::vector<std::string>{"zeta", "a", "b", "c", "d"}));
  EXPECT_EQ(clear[0].candidates[0].score, 150u);
  // Ambiguity looks at the top score: a to d still share 100 points behind zeta, yet they keep
  // their high confidence and get no warning.
  EXPECT_FALSE(clear[0].ambiguous);
  EXPECT_EQ(clear[0].candidates[1].confidence, MatchConfidence::high);
  EXPECT_TRUE(clear[0].candidates[1].warnings.empty());

  // A tie among lower confidences changes nothing but the flag.
  const MatchServer named{server_named("acme-web", std::nullopt), ""};
  // The first two aliases both reduce to acmeweb and score 50, so the top is tied at medium and
  // there is no high confidence to lower.
  const auto low =
      rank_match_candidates({named}, {profile_for("acme.web"), profile_for("ACME-WEB"), profile_for("acme")});
  EXPECT_EQ(aliases_of(low[0]), (std::vector<std::string>{"ACME-WEB", "acme.web", "acme"}));
  EXPECT_TRUE(low[0].ambiguous);
  EXPECT_EQ(low[0].candidates[0].confidence, MatchConfidence::medium);
  EXPECT_TRUE(low[0].candidates[0].warnings.empty());

  // A server without candidates still gets its entry in the result.
  const auto nothing = rank_match_candidates({named}, {});
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_TRUE(nothing[0].candidates.empty());
  EXPECT_FALSE(nothing[0].best);
  EXPECT_FALSE(nothing[0].ambiguous);
}

TEST(ProfileMatching, JsonFormsKeepTheirKeyOrder) {
  // The empty warnings and the missing user must appear as an empty array and as null, not as
  // dropped keys.
  const SshMatchCandidate candidate{"web",         MatchConfidence::high, 100, {"r"},  {},
                                    "203.0.113.1", std::nullopt,          22,  {"/k"}, "jump"};
  ServerMatchSuggestion suggestion{"s1", "web", "a1", candidate, {candidate}, false};
  // Compared as text, because parsed JSON objects could hide a change in key order.
  const std::string candidate_json =
      R"({"alias":"web","confidence":"high","score":100,"reasons":["r"],"warnings":[],)"
      R"("effectiveHost":"203.0.113.1","effectiveUser":null,"effectivePort":22,"identityFiles":["/k"],)"
      R"("proxyJump":"jump"})";
  JsonWriter w;
  write_server_match_suggestion(w, suggestion);
  EXPECT_EQ(w.take(), R"({"serverId":"s1","serverName":"web","accountId":"a1","best":)" + candidate_json +
                          R"(,"candidates":[)" + candidate_json + R"(],"ambiguous":false})");
  // Without a best candidate the key stays and its value is null.
  suggestion.best.reset();
  suggestion.candidates.clear();
  JsonWriter empty;
  write_server_match_suggestion(empty, suggestion);
  EXPECT_EQ(empty.take(), R"({"serverId":"s1","serverName":"web","accountId":"a1","best":null,"candidates":[],)"
                          R"("ambiguous":false})");
}

TEST(ProfileMatching, SuggestionsThroughTheDriver) {
  ProgramHome home;
  std::filesystem::create_directories(home.data_dir());
  {
    // Opened in a block of its own, so this handle is gone before the program starts on the same
    // file.
    auto db = must(Database::open(home.database_file()));
    must(db->step([](Connection& c) -> Result<void> {
      seed_account(c, "acct-a", "Acme");
      seed_account(c, "acct-b", "Globex");
      // The servers differ in state, account and stored settings, so each filter removes a
      // different one: s-old for being archived, s-set for having SSH settings, s-glx for its
      // account. The missing server s-gone stays in.
      seed_server(c, "s-web", "acct-a", "acme-web", 1, "active", "203.0.113.11");
      seed_server(c, "s-old", "acct-a", "acme-old", 2, "archived", "203.0.113.12");
      seed_server(c, "s-gone", "acct-a", "acme-gone", 3, "missing", "203.0.113.13");
      seed_server(c, "s-set", "acct-a", "acme-set", 4, "active", "203.0.113.14");
      seed_server(c, "s-glx", "acct-b", "globex-app", 5, "active", "198.51.100.21");
      seed_ssh_config(c, "s-set");
      return replace_ssh_profiles(c, {profile_for("acme-web", "203.0.113.11"), profile_for("acme-set"),
                                      profile_for("globex-app", "198.51.100.21", "root", 2200)});
    }));
  }
  // HOME leads the program to the directory seeded above.
  IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}});
  const auto ids_of = [](const Json& reply) {
    std::vector<std::string> ids;
    for (const auto& suggestion : reply["value"]) ids.push_back(suggestion["serverId"]);
    return ids;
  };
  // Without arguments the call covers both accounts and leaves out the server that already has SSH
  // settings.
  const auto all = ipc.call(1, "suggest_ssh_matches");
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(*all), (std::vector<std::string>{"s-web", "s-gone", "s-glx"})) << all->dump();
  // The account filter removes s-glx and the flag brings s-set back; s-old stays out in both
  // calls.
  const auto configured = ipc.call(2, "suggest_ssh_matches", {{"accountId", "acct-a"}, {"onlyUnconfigured", false}});
  EXPECT_EQ(ids_of(*configured), (std::vector<std::string>{"s-web", "s-gone", "s-set"}));

  const Json& web = (*all)["value"][0];
  EXPECT_EQ(web["best"]["alias"], "acme-web");
  EXPECT_EQ(web["best"]["score"], 160);  // address, equal name, company
  // The alias acme-set shares one token of three with acme-web, and the company mention cannot
  // make a candidate alone.
  EXPECT_EQ(web["candidates"].size(), 1u);
  // Both acme profiles share just one token of three with acme-gone, so it is listed without a
  // match.
  EXPECT_EQ((*all)["value"][1]["best"], nullptr);
  EXPECT_EQ((*all)["value"][1]["candidates"], Json::array());
  // One warning is for connecting as root, the other for port 2200.
  EXPECT_EQ((*all)["value"][2]["best"]["warnings"].size(), 2u);
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace corvane
