#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dizoz/dizoz_api.h"

namespace corvane {

// The two tokens of the fictional demo tenants. They open nothing outside demo mode.
inline constexpr std::string_view kDemoAcmeToken = "play-creds-alfa-7a3b9c1d5e2f4a6b";
inline constexpr std::string_view kDemoGlobexToken = "play-creds-zentor-9c8d7e6f5a4b3c2";

struct DemoServer {
  std::string name;
  std::string server_type;
  std::string region;
  std::vector<std::string> site_names;
  std::int64_t dizoz_id = 0;
  std::optional<std::string> public_address;
  std::optional<std::string> private_address;
  std::optional<std::string> php_version;
  std::optional<std::string> database_type;
};

struct DemoTenant {
  std::string user_id;
  std::string user_name;
  std::string user_email;
  std::string organization_slug;
  std::string organization_name;
  std::vector<DemoServer> servers;
};

// The tenant behind a token: exact bytes, nothing trimmed or folded.
const DemoTenant* demo_tenant_for_token(std::string_view token);

// Dizoz as the demo fleet sees it: answers at once from fixed tenants, never touches the network.
// Any other token is refused as Dizoz would refuse it.
class DemoDizozApi final : public DizozApi {
 public:
  DizozResult<DizozUser> current_user(std::string_view token, std::stop_token stop) const override;
  DizozResult<DizozOrganizationList> organizations(std::string_view token, std::stop_token stop) const override;
  // The tenant's servers labelled with whatever organization the caller passes.
  DizozResult<DizozServerList> servers(std::string_view token, const DizozOrganization& organization,
                                       std::stop_token stop) const override;
  DizozResult<std::vector<DizozSite>> sites(std::string_view token, const DizozOrganization& organization,
                                            std::stop_token stop) const override;
};

}  // namespace corvane
