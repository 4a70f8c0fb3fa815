#include "dizoz/page_scan.h"

#include "dizoz/resource_fields.h"
#include "util/json_scan.h"

namespace corvane {

namespace {

using Kind = JsonScanner::Kind;

// A value as the lenient readings take it, into a fresh `value`; a list or an object is skipped
// and is none. False only once the scanner declined.
bool scan_lenient(JsonScanner& scanner, LenientValue& value) {
  const auto kind = scanner.peek();
  if (!kind) return false;
  switch (*kind) {
    case Kind::string: {
      const auto text = scanner.read_string();
      if (!text) return false;
      value.kind = LenientValue::Kind::text;
      value.text = *text;
      return true;
    }
    case Kind::number: {
      const auto integer = scanner.read_integer();
      if (!integer) return false;
      if (integer->negative) {
        value.kind = LenientValue::Kind::signed_integer;
        value.signed_value = integer->signed_value;
      } else {
        value.kind = LenientValue::Kind::unsigned_integer;
        value.unsigned_value = integer->unsigned_value;
      }
      return true;
    }
    case Kind::boolean: {
      const auto boolean = scanner.read_bool();
      if (!boolean) return false;
      value.kind = LenientValue::Kind::boolean;
      value.boolean = *boolean;
      return true;
    }
    case Kind::null: return scanner.read_null();
    case Kind::object:
    case Kind::array: return scanner.skip_value();
  }
  return false;
}

// Enters the object that comes next, or skips whatever else comes; false when it was no object.
bool enter_if_object(JsonScanner& scanner) {
  if (scanner.peek() == Kind::object) return scanner.enter_object();
  scanner.skip_value();
  return false;
}

// Walks the members of an object, handing each key to `member`, which reads or skips its value.
template <typename Member>
void each_member(JsonScanner& scanner, Member member) {
  while (const auto key = scanner.next_key()) {
    if (!member(*key)) scanner.skip_value();
    if (scanner.declined()) return;
  }
}

// "links" or "meta": null is none; an object gives its one member read leniently; anything else
// is the full reader's fault to describe.
std::optional<std::optional<std::string>> scan_link_member(JsonScanner& scanner, std::string_view name, bool& present) {
  present = false;
  const auto kind = scanner.peek();
  if (kind == Kind::null) {
    scanner.read_null();
    return std::optional<std::string>();
  }
  if (kind != Kind::object || !scanner.enter_object()) {
    scanner.decline();
    return std::nullopt;
  }
  LenientValue value;
  each_member(scanner, [&](std::string_view key) {
    if (key != name) return false;
    scan_lenient(scanner, value);
    return true;
  });
  if (scanner.declined()) return std::nullopt;
  present = true;
  return lenient_string(std::move(value));
}

template <typename Record, typename ScanItem>
std::optional<ScannedPage<Record>> scan_page(std::string_view text, ScanItem scan_item) {
  JsonScanner scanner(text);
  if (scanner.peek() != Kind::object || !scanner.enter_object()) return std::nullopt;
  ScannedPage<Record> page;
  bool has_data = false;
  each_member(scanner, [&](std::string_view key) {
    if (key == "data") {
      if (scanner.peek() != Kind::array || !scanner.enter_array()) {
        scanner.decline();
        return true;
      }
      has_data = true;
      while (scanner.next_element()) {
        auto record = scan_item(scanner);
        if (scanner.declined()) return true;
        if (record) {
          page.records.push_back(std::move(*record));
        } else {
          ++page.dropped;
        }
      }
      return true;
    }
    if (key == "links" || key == "meta") {
      bool present = false;
      auto member = scan_link_member(scanner, key == "links" ? "next" : "next_cursor", present);
      if (!member || !present) return true;
      if (key == "links") {
        page.next.links = PageLinks{std::move(*member)};
      } else {
        page.next.meta = PageMeta{std::move(*member)};
      }
      return true;
    }
    return false;
  });
  // A page without `data` is a fault for the whole reading to describe.
  if (!scanner.at_end() || !has_data) return std::nullopt;
  return page;
}

// A tag's id as text: strings as they are, other plain values in their JSON form.
void scan_tag(JsonScanner& scanner, std::vector<std::string>& tags) {
  if (!enter_if_object(scanner)) return;
  each_member(scanner, [&](std::string_view key) {
    if (key != "id") return false;
    const auto kind = scanner.peek();
    if (kind == Kind::object || kind == Kind::array) {
      scanner.decline();
      return true;
    }
    LenientValue value;
    if (!scan_lenient(scanner, value)) return true;
    tags.push_back(value.kind == LenientValue::Kind::none ? "null" : *lenient_string(std::move(value)));
    return true;
  });
}

// relationships.tags.data[].id
void scan_tags(JsonScanner& scanner, std::vector<std::string>& tags) {
  if (!enter_if_object(scanner)) return;
  each_member(scanner, [&](std::string_view key) {
    if (key != "tags") return false;
    if (!enter_if_object(scanner)) return true;
    each_member(scanner, [&](std::string_view inner) {
      if (inner != "data") return false;
      if (scanner.peek() != Kind::array) return false;
      scanner.enter_array();
      while (scanner.next_element()) {
        scan_tag(scanner, tags);
        if (scanner.declined()) break;
      }
      return true;
    });
    return true;
  });
}

std::optional<DizozServer> scan_server_item(JsonScanner& scanner, const DizozOrganization& organization) {
  if (!enter_if_object(scanner)) return std::nullopt;
  ServerFields fields;
  bool readable = true;
  each_member(scanner, [&](std::string_view key) {
    if (key == "id") {
      scan_lenient(scanner, fields.resource_id);
      return true;
    }
    if (key == "attributes") {
      if (!enter_if_object(scanner)) {
        readable = false;
        return true;
      }
      each_member(scanner, [&](std::string_view name) {
        const auto attribute = server_attribute(name);
        if (!attribute) return false;
        scan_lenient(scanner, fields[*attribute]);
        return true;
      });
      return true;
    }
    if (key == "relationships") {
      scan_tags(scanner, fields.tags);
      return true;
    }
    return false;
  });
  if (scanner.declined() || !readable) return std::nullopt;
  return server_from_fields(std::move(fields), organization);
}

// The value of `name` in the object that comes next, through `read`; anything else is skipped.
template <typename Read>
void scan_member(JsonScanner& scanner, std::string_view name, Read read) {
  if (!enter_if_object(scanner)) return;
  each_member(scanner, [&](std::string_view key) {
    if (key != name) return false;
    read();
    return true;
  });
}

// relationships.server.data.id: a decimal text or an integer.
std::optional<std::int64_t> scan_site_server_id(JsonScanner& scanner) {
  std::optional<std::int64_t> id;
  scan_member(scanner, "server", [&] {
    scan_member(scanner, "data", [&] {
      scan_member(scanner, "id", [&] {
        LenientValue value;
        if (!scan_lenient(scanner, value)) return;
        id = value.kind == LenientValue::Kind::text ? parse_decimal_i64(value.text) : lenient_i64(value);
      });
    });
  });
  return id;
}

void scan_aliases(JsonScanner& scanner, std::vector<std::string>& aliases) {
  scanner.enter_array();
  while (scanner.next_element()) {
    if (scanner.peek() == Kind::string && aliases.size() < kMaxSiteAliases) {
      if (const auto alias = scanner.read_string()) aliases.emplace_back(*alias);
    } else if (!scanner.skip_value()) {
      return;
    }
  }
}

std::optional<DizozSite> scan_site_item(JsonScanner& scanner) {
  if (!enter_if_object(scanner)) return std::nullopt;
  SiteFields fields;
  bool readable = true;
  each_member(scanner, [&](std::string_view key) {
    if (key == "attributes") {
      if (!enter_if_object(scanner)) {
        readable = false;
        return true;
      }
      each_member(scanner, [&](std::string_view name) {
        if (name == "name" || name == "status") {
          scan_lenient(scanner, name == "name" ? fields.name : fields.status);
          return true;
        }
        if (name != "aliases" || scanner.peek() != Kind::array) return false;
        scan_aliases(scanner, fields.aliases);
        return true;
      });
      return true;
    }
    if (key == "relationships") {
      fields.server_id = scan_site_server_id(scanner);
      return true;
    }
    return false;
  });
  if (scanner.declined() || !readable) return std::nullopt;
  return site_from_fields(std::move(fields));
}

}  // namespace

std::optional<ScannedPage<DizozServer>> scan_server_page(std::string_view text, const DizozOrganization& organization) {
  return scan_page<DizozServer>(text, [&](JsonScanner& scanner) { return scan_server_item(scanner, organization); });
}

std::optional<ScannedPage<DizozSite>> scan_site_page(std::string_view text) {
  return scan_page<DizozSite>(text, [](JsonScanner& scanner) { return scan_site_item(scanner); });
}

// The scanner takes no text the full reading refuses, and every page-level fault (the shape of
// the page, `data`, `links`, `meta`, a repeated key) makes it decline, so a page it takes whole
// reads without a fault.
std::optional<PageNext> scan_page_next(std::string_view text) {
  struct Skipped {};
  auto page = scan_page<Skipped>(text, [](JsonScanner& scanner) -> std::optional<Skipped> {
    scanner.skip_value();
    return std::nullopt;
  });
  if (!page) return std::nullopt;
  return std::move(page->next);
}

}  // namespace corvane
