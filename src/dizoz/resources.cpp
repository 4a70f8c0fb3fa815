/*
 * Fetches the token's user, the organizations, and an organization's servers and sites, and turns
 * their JSON resources into records. A list goes page by page through fetch_records, which tries a
 * scan of the raw text first and falls back to a document tree and a reader for single items. An
 * item that gives no record is dropped and the list goes on, but a fault in a page or a request
 * fails the whole list. The fetch functions pass their records through remove_token_echoes as the
 * last step before returning them, so a new one must do the same.
 */
#include "dizoz/resources.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "dizoz/client.h"
#include "dizoz/page_scan.h"
#include "dizoz/resource_fields.h"
#include "dizoz/token_echo.h"
#include "dizoz/url_parts.h"
#include "security/redaction.h"
#include "util/concat.h"
#include "util/try.h"

namespace corvane {

namespace {

constexpr std::size_t kDetailLimit = 200;

// One resource: its id, its attributes object (none when absent) and nothing else interpreted.
struct Resource {
  std::optional<std::string> id;
  // Points into the document that was read, so a Resource must not outlive it.
  const Json* attributes = nullptr;
};

// A null pointer means the member is absent; a member given as JSON null comes back as a pointer
// to that null.
const Json* member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A resource object whose own members and attributes are each given once. Null, a plain value or
// a list where the attributes belong makes it unreadable.
std::optional<Resource> read_resource(const Json& value, std::span<const JsonDuplicateKey> duplicates) {
  if (!value.is_object()) return std::nullopt;
  // The empty path stands for the resource itself. Keys repeated elsewhere, under relationships
  // for instance, do not make it unreadable here.
  if (repeated_key_at(duplicates, {})) return std::nullopt;
  Resource resource;
  resource.id = read_lenient_string(member(value, "id"));
  if (const Json* attributes = member(value, "attributes")) {
    if (!attributes->is_object()) return std::nullopt;
    const std::vector<std::string> path{"attributes"};
    if (repeated_key_at(duplicates, path)) return std::nullopt;
    resource.attributes = attributes;
  }
  return resource;
}

// A resource without an attributes object reads as one whose attributes are all absent.
const Json* attribute(const Resource& resource, std::string_view name) {
  return resource.attributes ? member(*resource.attributes, name) : nullptr;
}

std::optional<std::string> text_attribute(const Resource& resource, std::string_view name) {
  return read_lenient_string(attribute(resource, name));
}

// A JSON Pointer of plain tokens (no escapes), walked without throwing.
const Json* at_pointer(const Json& value, std::string_view pointer) {
  // Each round drops the leading slash, takes the token up to the next slash and leaves the rest
  // with its slash: "/tags/data" gives "tags", then "data". The first character is removed unseen,
  // so a pointer that is not empty must start with a slash.
  const Json* at = &value;
  while (!pointer.empty() && at) {
    pointer.remove_prefix(1);
    const auto end = pointer.find('/');
    const std::string_view token = pointer.substr(0, end);
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    if (at->is_object()) {
      at = member(*at, token);
    } else if (at->is_array()) {
      // A list index must be the whole token, without leading zeros: "0" and "12" count, while
      // "01", "1x" and a number too large for size_t lead nowhere, as does an index past the end.
      std::size_t index = 0;
      const auto [rest, error] = std::from_chars(token.data(), token.data() + token.size(), index);
      const bool plain = error == std::errc() && rest == token.data() + token.size() && !token.empty() &&
                         (token == "0" || token.front() != '0');
      at = plain && index < at->size() ? &(*at)[index] : nullptr;
    } else {
      at = nullptr;
    }
  }
  return at;
}

// Missing or misshapen tags give an empty list instead of costing the server its record.
std::vector<std::string> read_tags(const Json& item) {
  std::vector<std::string> tags;
  const Json* data = item.is_object() ? at_pointer(item, "/relationships/tags/data") : nullptr;
  if (!data || !data->is_array()) return tags;
  for (const Json& element : *data) {
    if (!element.is_object()) continue;
    const Json* id = member(element, "id");
    if (!id) continue;
    // An id that is no string is kept as its JSON text, so 7 becomes "7" and null becomes "null",
    // as in the text scan. The scan declines a page where the id is a list or an object, which
    // leaves that case to this line.
    tags.push_back(id->is_string() ? id->get<std::string>() : id->dump());
  }
  return tags;
}

// Both 42 and "42" give 42. A fraction, a boolean or null gives none, and site_from_fields then
// refuses the site.
std::optional<std::int64_t> read_site_server_id(const Json& item) {
  const Json* id = item.is_object() ? at_pointer(item, "/relationships/server/data/id") : nullptr;
  if (!id) return std::nullopt;
  if (id->is_string()) return parse_decimal_i64(id->get_ref<const std::string&>());
  if (id->is_number_integer()) return read_lenient_i64(id);
  return std::nullopt;
}

// The slug is encoded here because the page loop expects a path that is already encoded.
std::string slug_path(const DizozOrganization& organization, std::string_view what) {
  return "/orgs/" + encode_path_segment(organization.slug) + "/" + std::string(what);
}

template <typename Record>
struct ListRecords {
  std::vector<Record> records;
  // Items that gave no record.
  std::size_t dropped = 0;
};

// Each item of every page through `read`; items that give no record are dropped and counted.
// The readers are pure, so reading a page's items as it arrives gives the list that reading them
// all at the end would, while only one page is held at a time; a failure drops everything.
// `scan` reads a page straight from its text and gives none where the page needs the full reading.
template <typename Record, typename Read, typename Scan>
DizozResult<ListRecords<Record>> fetch_records(const DizozClient& client, std::string_view token, std::string_view path,
                                               const std::vector<std::pair<std::string, std::string>>& extra,
                                               std::stop_token stop, Read read, Scan scan) {
  // Page by page, joined once at the end.
  std::vector<std::vector<Record>> pages_read;
  // Counts over all pages, whichever way they were read.
  std::size_t dropped = 0;
  // Keeps the items of a page that went through the full reading. The reference to the new page
  // stays valid because nothing else is added to pages_read while the items are read.
  const auto keep = [&](std::vector<DizozItem>&& items) {
    std::vector<Record>& page = pages_read.emplace_back();
    page.reserve(items.size());
    for (const DizozItem& item : items) {
      if (auto record = read(item)) {
        page.push_back(std::move(*record));
      } else {
        ++dropped;
      }
    }
  };
  CVN_TRY(for_each_page_text(client, token, path, extra, std::move(stop),
                             [&](std::string_view text) -> std::expected<PageNext, std::string> {
                               // Nothing is kept or counted until the scan has taken the whole
                               // page, so a page it declines can be read again from the start
                               // without records appearing twice.
                               if (auto scanned = scan(text)) {
                                 pages_read.push_back(std::move(scanned->records));
                                 dropped += scanned->dropped;
                                 return std::move(scanned->next);
                               }
                               return read_page_items(text, keep);
                             }));
  // Pages were added in the order they were read, so the joined list keeps the order of the API.
  return ListRecords<Record>{concat_moved(std::move(pages_read)), dropped};
}

// Few organizations come back, so their pages are always read whole.
std::optional<ScannedPage<DizozOrganization>> no_scan(std::string_view) { return std::nullopt; }

}  // namespace

std::optional<DizozOrganization> read_org_resource(const DizozItem& item) {
  const auto resource = read_resource(item.value, item.duplicates);
  if (!resource) return std::nullopt;
  auto slug = text_attribute(*resource, "slug");
  // The slug is what later requests build their paths from, so an organization without a usable
  // one gives no record.
  if (!slug || is_unusable_slug(*slug)) return std::nullopt;
  auto name = text_attribute(*resource, "name");
  DizozOrganization organization;
  // The slug stands in for a missing name. It is copied here before the next line moves it away,
  // so these two lines must keep their order.
  organization.name = name ? std::move(*name) : *slug;
  organization.slug = std::move(*slug);
  return organization;
}

std::optional<DizozServer> read_server_resource(const DizozItem& item, const DizozOrganization& organization) {
  const auto resource = read_resource(item.value, item.duplicates);
  if (!resource) return std::nullopt;
  ServerFields fields;
  // This is the id beside the attributes, not the one among them; server_from_fields falls back to
  // it when the attributes give no integer.
  fields.resource_id = lenient_value(member(item.value, "id"));
  // Slot i belongs to the attribute with the enum value i, which is how server_from_fields finds
  // it again.
  for (std::size_t i = 0; i < kServerAttributeNames.size(); ++i) {
    fields.attributes[i] = lenient_value(attribute(*resource, kServerAttributeNames[i]));
  }
  fields.tags = read_tags(item.value);
  return server_from_fields(std::move(fields), organization);
}

std::optional<DizozSite> read_site_resource(const DizozItem& item) {
  const auto resource = read_resource(item.value, item.duplicates);
  if (!resource) return std::nullopt;
  SiteFields fields;
  fields.server_id = read_site_server_id(item.value);
  fields.name = lenient_value(attribute(*resource, "name"));
  fields.status = lenient_value(attribute(*resource, "status"));
  if (const Json* aliases = attribute(*resource, "aliases"); aliases && aliases->is_array()) {
    for (const Json& alias : *aliases) {
      // Entries that are not strings are passed over and do not use up the limit: of 60 strings
      // the first 50 are kept, however many other values lie between them.
      if (!alias.is_string()) continue;
      fields.aliases.push_back(alias.get<std::string>());
      if (fields.aliases.size() == kMaxSiteAliases) break;
    }
  }
  return site_from_fields(std::move(fields));
}

// The document is taken by value and stays alive to the end, since the resource points into it.
// Unlike a list item, a user that cannot be read is an error and is never dropped.
DizozResult<DizozUser> read_current_user(DizozDocument document, std::string_view token) {
  const Json& root = document.value;
  std::optional<std::string> message;
  if (!root.is_object()) {
    message = invalid_type_message(root, "struct Single");
  } else if (const auto repeated = repeated_key_at(document.duplicates, {})) {
    message = "duplicate field `" + *repeated + "`";
  } else if (!root.contains("data")) {
    message = "missing field `data`";
  }
  // The message may quote the answer, so the token is redacted before the text is cut. Cutting
  // first could leave a piece of the token that no longer matches.
  if (message)
    return dizoz_fail(DizozError::unexpected(truncate_chars(redact_known_secret(*message, token), kDetailLimit)));

  const std::vector<std::string> data_path{"data"};
  // The at() cannot throw, as a missing `data` has already returned. The repeated keys are
  // narrowed to those below `data`, with paths relative to it, because read_resource looks for
  // them from the resource down.
  const auto resource = read_resource(root.at("data"), duplicates_below(document.duplicates, data_path));
  if (!resource) return dizoz_fail(DizozError::unexpected("user"));
  // The id is required, while a missing name or email is simply left as none.
  if (!resource->id) return dizoz_fail(DizozError::unexpected("user id missing"));
  DizozUser user;
  user.id = *resource->id;
  user.name = text_attribute(*resource, "name");
  user.email = text_attribute(*resource, "email");
  return user;
}

DizozResult<DizozUser> fetch_current_user(const DizozClient& client, std::string_view token, std::stop_token stop) {
  auto document = CVN_TRY(client.get_dizoz_json(client.request_url("/me"), token, stop));
  auto user = CVN_TRY(read_current_user(std::move(document), token));
  remove_token_echoes(user, token);
  return user;
}

DizozResult<DizozOrganizationList> fetch_organizations(const DizozClient& client, std::string_view token,
                                                       std::stop_token stop) {
  // no_scan gives none for every page, which sends them all to read_org_resource.
  auto list = CVN_TRY(fetch_records<DizozOrganization>(
      client, token, "/orgs", {}, stop, [](const DizozItem& item) { return read_org_resource(item); }, &no_scan));
  for (DizozOrganization& organization : list.records) remove_token_echoes(organization, token);
  return DizozOrganizationList{std::move(list.records), list.dropped};
}

DizozResult<DizozServerList> fetch_servers(const DizozClient& client, std::string_view token,
                                           const DizozOrganization& organization, std::stop_token stop) {
  // Such a slug would name another path once the HTTP stack folds its dots; it names no organization.
  if (is_unusable_slug(organization.slug)) return DizozServerList{};
  // The item reader and the scan get the same organization and both end in server_from_fields, so
  // a server's record does not depend on which of them read its page.
  auto list = CVN_TRY(fetch_records<DizozServer>(
      client, token, slug_path(organization, "servers"), {}, stop,
      [&](const DizozItem& item) { return read_server_resource(item, organization); },
      [&](std::string_view text) { return scan_server_page(text, organization); }));
  for (DizozServer& server : list.records) remove_token_echoes(server, token);
  return DizozServerList{std::move(list.records), list.dropped};
}

// Hands back the sites alone; the number of dropped items is not passed on, unlike for servers and
// organizations.
DizozResult<std::vector<DizozSite>> fetch_sites(const DizozClient& client, std::string_view token,
                                                const DizozOrganization& organization, std::stop_token stop) {
  // An unusable slug is a success with no sites, and no request is sent.
  if (is_unusable_slug(organization.slug)) return std::vector<DizozSite>{};
  // The extra pair goes into the first query and into those built from a cursor, while a next link
  // is followed with the query it carries.
  auto list = CVN_TRY(fetch_records<DizozSite>(
      client, token, slug_path(organization, "sites"), {{"include", "server"}}, stop,
      [](const DizozItem& item) { return read_site_resource(item); },
      [](std::string_view text) { return scan_site_page(text); }));
  for (DizozSite& site : list.records) remove_token_echoes(site, token);
  // The move is needed because records is a member of a local, which a plain return would copy.
  return std::move(list.records);
}

}  // namespace corvane
