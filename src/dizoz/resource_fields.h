#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dizoz/dizoz_document.h"
#include "dizoz/dizoz_records.h"

namespace corvane {

// What the record readers take from one list item, however the item was read: from a document
// tree or straight from the text. Both readings end in the same functions below.

inline constexpr std::size_t kMaxSiteAliases = 50;

enum class ServerAttribute : std::size_t {
  id,
  name,
  ip_address,
  private_ip_address,
  provider,
  region,
  size,
  type,
  ubuntu_version,
  php_version,
  database_type,
  ssh_port,
  is_ready,
  revoked,
  connection_status,
  created_at,
};

inline constexpr std::array<std::string_view, 16> kServerAttributeNames = {
    "id",       "name",    "ip_address",        "private_ip_address", "provider",      "region",
    "size",     "type",    "ubuntu_version",    "php_version",        "database_type", "ssh_port",
    "is_ready", "revoked", "connection_status", "created_at"};

std::optional<ServerAttribute> server_attribute(std::string_view name);

struct ServerFields {
  LenientValue resource_id;  // the resource's own "id"
  std::array<LenientValue, kServerAttributeNames.size()> attributes;
  std::vector<std::string> tags;

  LenientValue& operator[](ServerAttribute attribute) { return attributes[static_cast<std::size_t>(attribute)]; }
};

struct SiteFields {
  std::optional<std::int64_t> server_id;
  LenientValue name;
  LenientValue status;
  std::vector<std::string> aliases;  // at most kMaxSiteAliases
};

// None when the item names no server id.
std::optional<DizozServer> server_from_fields(ServerFields fields, const DizozOrganization& organization);
// None without a server id or a name.
std::optional<DizozSite> site_from_fields(SiteFields fields);

}  // namespace corvane
