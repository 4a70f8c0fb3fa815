#pragma once

#include <stop_token>
#include <string_view>
#include <vector>

#include "dizoz/dizoz_error.h"
#include "dizoz/dizoz_records.h"

namespace corvane {

// What the account and sync code asks of Dizoz; implemented by the real client and a demo one.
// Every call blocks its caller; the stop token abandons the request in flight and any wait.
// The token is passed on every call and kept nowhere.
class DizozApi {
 public:
  virtual ~DizozApi() = default;

  virtual DizozResult<DizozUser> current_user(std::string_view token, std::stop_token stop) const = 0;
  virtual DizozResult<DizozOrganizationList> organizations(std::string_view token, std::stop_token stop) const = 0;
  virtual DizozResult<DizozServerList> servers(std::string_view token, const DizozOrganization& organization,
                                               std::stop_token stop) const = 0;
  virtual DizozResult<std::vector<DizozSite>> sites(std::string_view token, const DizozOrganization& organization,
                                                    std::stop_token stop) const = 0;
};

}  // namespace corvane
