#pragma once

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "dizoz/dizoz_error.h"
#include "dizoz/dizoz_records.h"
#include "dizoz/pagination.h"

namespace corvane {

class DizozClient;

// Item readers: one record, or none for an item that cannot give one.
std::optional<DizozOrganization> read_org_resource(const DizozItem& item);
std::optional<DizozServer> read_server_resource(const DizozItem& item, const DizozOrganization& organization);
std::optional<DizozSite> read_site_resource(const DizozItem& item);
// The user of a "/me" document; Unexpected with the reader's message, "user" or "user id missing".
DizozResult<DizozUser> read_current_user(DizozDocument document, std::string_view token);

DizozResult<DizozUser> fetch_current_user(const DizozClient& client, std::string_view token, std::stop_token stop);
DizozResult<DizozOrganizationList> fetch_organizations(const DizozClient& client, std::string_view token,
                                                       std::stop_token stop);
DizozResult<DizozServerList> fetch_servers(const DizozClient& client, std::string_view token,
                                           const DizozOrganization& organization, std::stop_token stop);
DizozResult<std::vector<DizozSite>> fetch_sites(const DizozClient& client, std::string_view token,
                                                const DizozOrganization& organization, std::stop_token stop);

}  // namespace corvane
