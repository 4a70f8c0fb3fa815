/*
 * Replaces a known token in the texts of a record, in place. Each public overload names the fields
 * of its record and hands them to the small helpers, where the optional and list forms end in the
 * plain string form. Nothing finds fields by itself: a text field added to a record keeps its
 * token until it is listed here.
 */
#include "dizoz/token_echo.h"

#include <optional>
#include <string>
#include <vector>

#include "security/redaction.h"

namespace corvane {

namespace {

void remove_from(std::string& text, std::string_view token) {
  // Nearly every text holds no token: only those that do are copied.
  if (text.find(token) != std::string::npos) text = replace_known_secret(text, token);
}

// An absent text stays absent; it does not become an empty one.
void remove_from(std::optional<std::string>& text, std::string_view token) {
  if (text) remove_from(*text, token);
}

void remove_from(std::vector<std::string>& texts, std::string_view token) {
  for (std::string& text : texts) remove_from(text, token);
}

// A site as read and as kept with its server have the same texts.
template <typename Site>
void remove_from_site(Site& site, std::string_view token) {
  remove_from(site.name, token);
  remove_from(site.status, token);
  remove_from(site.aliases, token);
}

}  // namespace

std::string without_token(std::string_view text, std::string_view token) { return replace_known_secret(text, token); }

void remove_token_echoes(DizozUser& user, std::string_view token) {
  remove_from(user.id, token);
  remove_from(user.name, token);
  remove_from(user.email, token);
}

void remove_token_echoes(DizozOrganization& organization, std::string_view token) {
  remove_from(organization.name, token);
}

void remove_token_echoes(DizozServer& server, std::string_view token) {
  // The slug kept with a server is replaced, while that of a DizozOrganization is not, so
  // comparing the two needs the organization's slug put through without_token first. The list
  // holds pointers so that the record's own strings change and not copies.
  for (std::string* text : {&server.organization_slug, &server.organization_name, &server.name}) {
    remove_from(*text, token);
  }
  for (std::optional<std::string>* text :
       {&server.ip_address, &server.private_ip_address, &server.provider, &server.region, &server.size,
        &server.server_type, &server.ubuntu_version, &server.php_version, &server.database_type,
        &server.connection_status, &server.created_at}) {
    remove_from(*text, token);
  }
  remove_from(server.tags, token);
  for (SiteSummary& site : server.sites) remove_from_site(site, token);
}

void remove_token_echoes(DizozSite& site, std::string_view token) { remove_from_site(site, token); }

}  // namespace corvane
