/*
 * Answers the Dizoz API calls from a fixed fleet of two tenants held in memory. The token alone
 * picks the tenant: each API method first passes it to tenant_or_refusal, and an unknown token
 * gets the same unauthorized error from all of them. The tenants are built once and never change,
 * so pointers to them stay valid while the calls are served. Stop tokens are accepted but not
 * looked at, since no call waits for anything.
 */
#include "demo/demo_dizoz_api.h"

#include <array>

#include "util/try.h"

namespace corvane {

namespace {

// Domains and mailboxes on the reserved .example names: nothing here is ever contacted.
constexpr std::string_view kAcmeDomain = "acme-corp.example";
constexpr std::string_view kGlobexDomain = "globex.example";

// Puts the label in front of the domain with a dot: "shop" on kAcmeDomain gives
// "shop.acme-corp.example".
std::string on(std::string_view label, std::string_view domain) {
  return std::string(label) + "." + std::string(domain);
}

// The parameters are not in the order of DemoServer's members: the id comes second here but after
// the sites in the struct. The braces fill the members by position, so a change to their order has
// to be repeated here.
DemoServer server(std::string name, std::int64_t id, std::string type, std::string region,
                  std::optional<std::string> public_address, std::optional<std::string> private_address,
                  std::optional<std::string> php, std::optional<std::string> database, std::vector<std::string> sites) {
  return {std::move(name),
          std::move(type),
          std::move(region),
          std::move(sites),
          id,
          std::move(public_address),
          std::move(private_address),
          std::move(php),
          std::move(database)};
}

// Built on the first call and shared from then on. demo_tenant_for_token picks tenants by index,
// so their order matters. The rows include gaps in the optional fields: acme-db has no PHP version
// and no sites, and globex-internal has a private address only.
const std::array<DemoTenant, 2>& demo_tenants() {
  static const std::array<DemoTenant, 2> tenants = {
      DemoTenant{
          "demo-1",
          "Demo Ops",
          "ops@acme-corp.example",
          "acme",
          "Acme Corp",
          {
              server("acme-web-1", 101, "app", "ams3", "203.0.113.11", "10.10.0.11", "php83", "mysql8",
                     {std::string(kAcmeDomain), on("shop", kAcmeDomain)}),
              server("acme-web-2", 102, "web", "ams3", "203.0.113.12", "10.10.0.12", "php83", std::nullopt,
                     {std::string(kAcmeDomain)}),
              server("acme-db", 103, "database", "ams3", "203.0.113.13", "10.10.0.13", std::nullopt, "mysql8", {}),
              server("acme-worker", 104, "worker", "fra1", "203.0.113.14", std::nullopt, "php84", std::nullopt, {}),
              server("acme-legacy", 105, "app", "lon1", "203.0.113.15", std::nullopt, "php81", "mysql8",
                     {on("old", kAcmeDomain)}),
          },
      },
      DemoTenant{
          "demo-2",
          "Globex Admin",
          "admin@globex.example",
          "globex",
          "Globex Ltd",
          {
              // Dizoz ids are unique per company only: this one repeats acme-web-1's.
              server("globex-app", 101, "app", "nyc1", "198.51.100.21", std::nullopt, "php84", "postgres16",
                     {std::string(kGlobexDomain)}),
              server("globex-cache", 202, "cache", "nyc1", "198.51.100.22", std::nullopt, std::nullopt, std::nullopt,
                     {}),
              server("globex-internal", 203, "app", "nyc1", std::nullopt, "10.20.0.5", "php83", std::nullopt,
                     {on("intranet", kGlobexDomain)}),
              server("globex-staging", 204, "app", "sfo3", "198.51.100.24", std::nullopt, "php83", "mysql8",
                     {on("staging", kGlobexDomain)}),
          },
      },
  };
  return tenants;
}

// Turns the lookup's null into an error, so a successful result never holds a null pointer and
// callers use it without a check.
DizozResult<const DemoTenant*> tenant_or_refusal(std::string_view token) {
  const DemoTenant* tenant = demo_tenant_for_token(token);
  if (!tenant) return dizoz_fail(DizozError::unauthorized());
  return tenant;
}

}  // namespace

const DemoTenant* demo_tenant_for_token(std::string_view token) {
  if (token == kDemoAcmeToken) return &demo_tenants()[0];
  if (token == kDemoGlobexToken) return &demo_tenants()[1];
  return nullptr;
}

DizozResult<DizozUser> DemoDizozApi::current_user(std::string_view token, std::stop_token) const {
  const DemoTenant* tenant = CVN_TRY(tenant_or_refusal(token));
  return DizozUser{tenant->user_id, tenant->user_name, tenant->user_email};
}

DizozResult<DizozOrganizationList> DemoDizozApi::organizations(std::string_view token, std::stop_token) const {
  const DemoTenant* tenant = CVN_TRY(tenant_or_refusal(token));
  // The nested braces are the list, its single organization, and that organization's slug and
  // name.
  return DizozOrganizationList{{{tenant->organization_slug, tenant->organization_name}}};
}

DizozResult<DizozServerList> DemoDizozApi::servers(std::string_view token, const DizozOrganization& organization,
                                                   std::stop_token) const {
  const DemoTenant* tenant = CVN_TRY(tenant_or_refusal(token));
  std::vector<DizozServer> servers;
  servers.reserve(tenant->servers.size());
  for (const DemoServer& row : tenant->servers) {
    DizozServer s;
    s.dizoz_server_id = row.dizoz_id;
    // The caller's organization only labels the rows; which rows are returned depends on the token
    // alone.
    s.organization_slug = organization.slug;
    s.organization_name = organization.name;
    s.name = row.name;
    // A missing address stays missing, so globex-internal goes out without a public one.
    s.ip_address = row.public_address;
    s.private_ip_address = row.private_address;
    // Provider, size, Ubuntu version, port, state and creation time are the same for all demo
    // servers; the rows hold just what differs.
    s.provider = "ocean2";
    s.region = row.region;
    s.size = "s-2vcpu-4gb";
    s.server_type = row.server_type;
    s.ubuntu_version = "24.04";
    s.php_version = row.php_version;
    s.database_type = row.database_type;
    s.ssh_port = 22;
    s.is_ready = true;
    s.revoked = false;
    s.connection_status = "successful";
    s.created_at = "2025-03-01T10:00:00Z";
    servers.push_back(std::move(s));
  }
  return DizozServerList{std::move(servers), 0};
}

DizozResult<std::vector<DizozSite>> DemoDizozApi::sites(std::string_view token, const DizozOrganization&,
                                                        std::stop_token) const {
  const DemoTenant* tenant = CVN_TRY(tenant_or_refusal(token));
  std::vector<DizozSite> sites;
  for (const DemoServer& row : tenant->servers) {
    // One entry per server and site name: acme-web-1 gives two, acme-db none, and the acme tenant
    // four in all. A name on two servers is listed under both ids. The id is enough to tie a site
    // to its server because one call reads a single tenant, so the two servers numbered 101 never
    // meet in one list.
    for (const std::string& name : row.site_names) sites.push_back({row.dizoz_id, name, "installed", {}});
  }
  return sites;
}

}  // namespace corvane
