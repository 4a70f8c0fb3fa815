#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/sync_records.h"

namespace corvane {

// The user who owns an API token.
struct DizozUser {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> email;

  bool operator==(const DizozUser&) const = default;
};

struct DizozOrganization {
  std::string slug;  // never empty
  std::string name;  // the slug when Dizoz gives no name

  bool operator==(const DizozOrganization&) const = default;
};

struct DizozServer {
  std::int64_t dizoz_server_id = 0;
  std::string organization_slug;
  std::string organization_name;
  std::string name;                       // never empty
  std::optional<std::string> ip_address;  // never an empty text
  std::optional<std::string> private_ip_address;
  std::optional<std::string> provider;
  std::optional<std::string> region;
  std::optional<std::string> size;
  std::optional<std::string> server_type;
  std::optional<std::string> ubuntu_version;
  std::optional<std::string> php_version;
  std::optional<std::string> database_type;
  std::optional<std::int64_t> ssh_port;
  std::optional<bool> is_ready;
  std::optional<bool> revoked;
  std::optional<std::string> connection_status;
  std::optional<std::string> created_at;
  std::vector<std::string> tags;
  std::vector<SiteSummary> sites;  // filled by the sync, empty as read

  bool operator==(const DizozServer&) const = default;
};

// The servers of one organization's list, and how many of its items gave no server: where any
// did, the list cannot tell which stored servers are gone.
// An organization list, with the count of items that could not be read: any organization may be
// among them.
struct DizozOrganizationList {
  std::vector<DizozOrganization> organizations;
  std::size_t unreadable = 0;

  bool operator==(const DizozOrganizationList&) const = default;
};

struct DizozServerList {
  std::vector<DizozServer> servers;
  std::size_t unreadable = 0;

  bool operator==(const DizozServerList&) const = default;
};

struct DizozSite {
  std::int64_t dizoz_server_id = 0;
  std::string name;
  std::optional<std::string> status;
  std::vector<std::string> aliases;  // at most 50

  bool operator==(const DizozSite&) const = default;
};

}  // namespace corvane
