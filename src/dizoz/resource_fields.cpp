/*
 * Turns the fields gathered from one list item into a server or site record, or into none when the
 * item cannot be tied to a server. The builders take their fields by value and move texts and
 * lists out of them, so a reader fills a fresh set for each item.
 */
#include "dizoz/resource_fields.h"

namespace corvane {

namespace {

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// The position of a name in kServerAttributeNames is cast straight to the enum, so the two lists
// must keep the same order. An empty name leaves early because front() needs a character.
std::optional<ServerAttribute> server_attribute(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Length and first letter settle nearly every name without comparing whole texts.
  for (std::size_t i = 0; i < kServerAttributeNames.size(); ++i) {
    const std::string_view candidate = kServerAttributeNames[i];
    if (candidate.size() == name.size() && candidate.front() == name.front() && candidate == name) {
      return static_cast<ServerAttribute>(i);
    }
  }
  return std::nullopt;
}

std::optional<DizozServer> server_from_fields(ServerFields fields, const DizozOrganization& organization) {
  // Moves the text out of its field, so an attribute can be asked for once.
  const auto text = [&](ServerAttribute attribute) { return lenient_string(std::move(fields[attribute])); };

  // An integer id among the attributes wins. Otherwise the resource's own id is taken as text and
  // parsed, so "id": "42" gives 42.
  std::optional<std::int64_t> id = lenient_i64(fields[ServerAttribute::id]);
  if (!id) {
    if (const auto resource_id = lenient_string(std::move(fields.resource_id))) id = parse_decimal_i64(*resource_id);
  }
  if (!id) return std::nullopt;

  DizozServer server;
  server.dizoz_server_id = *id;
  server.organization_slug = organization.slug;
  server.organization_name = organization.name;
  // A missing or empty name becomes one made from the id, such as server-42.
  if (auto name = non_empty(text(ServerAttribute::name))) {
    server.name = std::move(*name);
  } else {
    server.name = "server-" + std::to_string(*id);
  }
  // An empty address counts as none, while the descriptive texts below are kept even when empty.
  server.ip_address = non_empty(text(ServerAttribute::ip_address));
  server.private_ip_address = non_empty(text(ServerAttribute::private_ip_address));
  server.provider = text(ServerAttribute::provider);
  server.region = text(ServerAttribute::region);
  server.size = text(ServerAttribute::size);
  server.server_type = text(ServerAttribute::type);
  server.ubuntu_version = text(ServerAttribute::ubuntu_version);
  server.php_version = text(ServerAttribute::php_version);
  server.database_type = text(ServerAttribute::database_type);
  server.ssh_port = lenient_i64(fields[ServerAttribute::ssh_port]);
  server.is_ready = lenient_bool(fields[ServerAttribute::is_ready]);
  server.revoked = lenient_bool(fields[ServerAttribute::revoked]);
  server.connection_status = text(ServerAttribute::connection_status);
  server.created_at = text(ServerAttribute::created_at);
  server.tags = std::move(fields.tags);
  return server;
}

std::optional<DizozSite> site_from_fields(SiteFields fields) {
  if (!fields.server_id) return std::nullopt;
  auto name = lenient_string(std::move(fields.name));
  if (!name) return std::nullopt;
  DizozSite site;
  site.dizoz_server_id = *fields.server_id;
  site.name = std::move(*name);
  site.status = lenient_string(std::move(fields.status));
  site.aliases = std::move(fields.aliases);
  return site;
}

}  // namespace corvane
