/*
 * Checks the built-in demo service that stands in for the Dizoz API, with two tenants that are
 * chosen by token. Each request looks up the tenant from its token and answers from fixed data or
 * fails as unauthorized. The organization argument does not select data; it is copied onto the
 * returned servers. The expected ids, names and addresses are written out here, so a change to the
 * demo data has to be made in both places.
 */
#include "demo/demo_dizoz_api.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Owned strings, so that the tests can append to them and cut them when building near misses.
const std::string kAcme(kDemoAcmeToken);
const std::string kGlobex(kDemoGlobexToken);

// The dot in the suffix matters: "shop.example" passes, but a name that merely ends in the letters
// "example" does not. The name .example is reserved, so demo data can't point at a real host.
bool on_reserved_example_name(const std::string& host) { return host == "example" || host.ends_with(".example"); }

TEST(DemoDizozApi, TokensMatchExactly) {
  EXPECT_EQ(kAcme, "play-creds-alfa-7a3b9c1d5e2f4a6b");
  EXPECT_EQ(kAcme.size(), 32u);
  EXPECT_EQ(kGlobex, "play-creds-zentor-9c8d7e6f5a4b3c2");
  EXPECT_EQ(kGlobex.size(), 33u);
  // The lookup returns a pointer that is null for an unknown token, so it is checked before it is
  // followed.
  ASSERT_NE(demo_tenant_for_token(kAcme), nullptr);
  EXPECT_EQ(demo_tenant_for_token(kAcme)->organization_slug, "acme");
  ASSERT_NE(demo_tenant_for_token(kGlobex), nullptr);
  EXPECT_EQ(demo_tenant_for_token(kGlobex)->organization_slug, "globex");

  const DemoDizozApi api;
  // Near misses for an exact comparison: blanks or a newline around the token, other letter case,
  // one character short, one too many. The variant with a NUL passes its length of 33 explicitly
  // to keep that last byte; a comparison that stopped at the NUL would wrongly accept it.
  for (const std::string& token :
       {std::string(), " " + kAcme, kAcme + " ", kAcme + "\n", std::string("PLAY-CREDS-ALFA-7A3B9C1D5E2F4A6B"),
        kAcme.substr(0, 31), kAcme + "0", std::string("play-creds-alfa-7a3b9c1d5e2f4a6b\0", 33),
        std::string("a-real-looking-dizoz-token-0123456789")}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(demo_tenant_for_token(token), nullptr);
    // A valid organization, so the token is the sole reason for the refusals below.
    const DizozOrganization org{"acme", "Acme Corp"};
    EXPECT_EQ(api.current_user(token, {}).error(), DizozError::unauthorized());
    EXPECT_EQ(api.organizations(token, {}).error(), DizozError::unauthorized());
    EXPECT_EQ(api.servers(token, org, {}).error(), DizozError::unauthorized());
    EXPECT_EQ(api.sites(token, org, {}).error(), DizozError::unauthorized());
  }
  // The error is also followed to the text the user sees once it has become an AppError.
  EXPECT_EQ(dizoz_error_to_app_error(DizozError::unauthorized()).message,
            "Dizoz rejected the API token (401). It may be invalid, expired or revoked.");
}

TEST(DemoDizozApi, UsersAndOrganizations) {
  const DemoDizozApi api;
  const auto acme = api.current_user(kAcme, {});
  ASSERT_TRUE(acme);
  EXPECT_EQ(acme->id, "demo-1");
  EXPECT_EQ(acme->name, "Demo Ops");
  const auto globex = api.current_user(kGlobex, {});
  ASSERT_TRUE(globex);
  EXPECT_EQ(globex->id, "demo-2");
  EXPECT_EQ(globex->name, "Globex Admin");
  for (const auto& user : {*acme, *globex}) {
    ASSERT_TRUE(user.email);
    // The part after '@' is what must lie on the reserved name, so the sign has to be found before
    // the text is cut at at + 1.
    const auto at = user.email->find('@');
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(on_reserved_example_name(user.email->substr(at + 1))) << *user.email;
  }
  EXPECT_EQ(api.organizations(kAcme, {}).value().organizations,
            (std::vector<DizozOrganization>{{"acme", "Acme Corp"}}));
  EXPECT_EQ(api.organizations(kGlobex, {}).value().organizations,
            (std::vector<DizozOrganization>{{"globex", "Globex Ltd"}}));
}

TEST(DemoDizozApi, ServersCarryTheOrganizationPassedIn) {
  const DemoDizozApi api;
  // The Acme token is paired with another organization on purpose. The Acme servers must come
  // back, labelled with the slug and name passed in.
  const auto servers = api.servers(kAcme, {"globex", "Someone Else"}, {});
  ASSERT_TRUE(servers);
  // Holds the values that differ from server to server; those shared by all of them are compared
  // with literals in the loop. An empty optional means the server has no such address or software.
  struct Row {
    std::int64_t id;
    std::string name, type, region;
    std::optional<std::string> ip, private_ip, php, database;
  };
  const std::vector<Row> acme = {
      {101, "acme-web-1", "app", "ams3", "203.0.113.11", "10.10.0.11", "php83", "mysql8"},
      {102, "acme-web-2", "web", "ams3", "203.0.113.12", "10.10.0.12", "php83", std::nullopt},
      {103, "acme-db", "database", "ams3", "203.0.113.13", "10.10.0.13", std::nullopt, "mysql8"},
      {104, "acme-worker", "worker", "fra1", "203.0.113.14", std::nullopt, "php84", std::nullopt},
      {105, "acme-legacy", "app", "lon1", "203.0.113.15", std::nullopt, "php81", "mysql8"},
  };
  // Fatal, because the loop indexes both lists by the same position.
  ASSERT_EQ(servers->servers.size(), acme.size());
  for (std::size_t i = 0; i < acme.size(); ++i) {
    const DizozServer& s = servers->servers[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.dizoz_server_id, acme[i].id);
    EXPECT_EQ(s.name, acme[i].name);
    EXPECT_EQ(s.server_type, acme[i].type);
    EXPECT_EQ(s.region, acme[i].region);
    EXPECT_EQ(s.ip_address, acme[i].ip);
    EXPECT_EQ(s.private_ip_address, acme[i].private_ip);
    EXPECT_EQ(s.php_version, acme[i].php);
    EXPECT_EQ(s.database_type, acme[i].database);
    EXPECT_EQ(s.organization_slug, "globex");
    EXPECT_EQ(s.organization_name, "Someone Else");
    EXPECT_EQ(s.provider, "ocean2");
    EXPECT_EQ(s.size, "s-2vcpu-4gb");
    EXPECT_EQ(s.ubuntu_version, "24.04");
    EXPECT_EQ(s.ssh_port, 22);
    EXPECT_EQ(s.is_ready, true);
    EXPECT_EQ(s.revoked, false);
    EXPECT_EQ(s.connection_status, "successful");
    EXPECT_EQ(s.created_at, "2025-03-01T10:00:00Z");
    EXPECT_TRUE(s.tags.empty());
    EXPECT_TRUE(s.sites.empty());
  }

  const auto globex = api.servers(kGlobex, {"globex", "Globex Ltd"}, {});
  ASSERT_TRUE(globex);
  std::vector<std::string> names;
  // Name and id are joined so that one comparison covers both and their order. The id 101 also
  // belongs to an Acme server, so an id identifies a server only together with its tenant.
  for (const auto& s : globex->servers) names.push_back(s.name + "#" + std::to_string(s.dizoz_server_id));
  EXPECT_EQ(names, (std::vector<std::string>{"globex-app#101", "globex-cache#202", "globex-internal#203",
                                             "globex-staging#204"}));
  EXPECT_EQ(globex->servers[0].database_type, "postgres16");
  EXPECT_FALSE(globex->servers[1].php_version);
  EXPECT_FALSE(globex->servers[1].database_type);
  // This server has no public address, so the private one on the next line is its sole address.
  EXPECT_FALSE(globex->servers[2].ip_address);
  EXPECT_EQ(globex->servers[2].private_ip_address, "10.20.0.5");
  EXPECT_EQ(globex->servers[3].ip_address, "198.51.100.24");
}

TEST(DemoDizozApi, SitesInServerOrder) {
  const DemoDizozApi api;
  // Both calls pass an organization that does not fit the token, and the sites still follow the
  // token.
  const auto acme = api.sites(kAcme, {"ignored", "ignored"}, {});
  const auto globex = api.sites(kGlobex, {"acme", "Acme Corp"}, {});
  ASSERT_TRUE(acme);
  ASSERT_TRUE(globex);
  std::vector<std::int64_t> acme_ids;
  for (const auto& site : *acme) acme_ids.push_back(site.dizoz_server_id);
  // One entry for each site, grouped by server: 101 has two, 102 and 105 have one, while 103 and
  // 104 have none and so do not appear.
  EXPECT_EQ(acme_ids, (std::vector<std::int64_t>{101, 101, 102, 105}));
  std::vector<std::int64_t> globex_ids;
  for (const auto& site : *globex) globex_ids.push_back(site.dizoz_server_id);
  EXPECT_EQ(globex_ids, (std::vector<std::int64_t>{101, 203, 204}));

  // The domain is taken from the first site and the others are compared with it, which tests how
  // the names relate without spelling out the domain.
  const std::string acme_domain = (*acme)[0].name;
  const std::string globex_domain = (*globex)[0].name;
  EXPECT_TRUE(on_reserved_example_name(acme_domain)) << acme_domain;
  EXPECT_TRUE(on_reserved_example_name(globex_domain)) << globex_domain;
  EXPECT_NE(acme_domain, globex_domain);
  EXPECT_EQ((*acme)[1].name, "shop." + acme_domain);
  // The same domain as the first site but on server 102, so a site name alone does not identify a
  // site.
  EXPECT_EQ((*acme)[2].name, acme_domain);
  EXPECT_EQ((*acme)[3].name, "old." + acme_domain);
  EXPECT_EQ((*globex)[1].name, "intranet." + globex_domain);
  EXPECT_EQ((*globex)[2].name, "staging." + globex_domain);
  // Pointers to the two lists, because an initializer list of the vectors themselves would copy
  // them.
  for (const auto* list : {&*acme, &*globex}) {
    for (const auto& site : *list) {
      EXPECT_EQ(site.status, "installed");
      EXPECT_TRUE(site.aliases.empty());
    }
  }
}

TEST(DemoDizozApi, SameAnswersEveryTime) {
  const DemoDizozApi api;
  const DizozOrganization org{"acme", "Acme Corp"};
  // Both tokens are used with the Acme organization. Asking twice on one object shows that a call
  // leaves nothing behind that changes the next answer.
  for (const std::string& token : {kAcme, kGlobex}) {
    EXPECT_EQ(api.current_user(token, {}), api.current_user(token, {}));
    EXPECT_EQ(api.organizations(token, {}), api.organizations(token, {}));
    EXPECT_EQ(api.servers(token, org, {}), api.servers(token, org, {}));
    EXPECT_EQ(api.sites(token, org, {}), api.sites(token, org, {}));
  }
}

}  // namespace
}  // namespace corvane
