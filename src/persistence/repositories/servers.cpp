/*
 * Reads and writes server rows and their service overrides in SQLite, and turns rows into Server
 * records. A row is first read as views into the statement's current row; from there it is either
 * copied and decoded into a Server, or copied as plain text to outlive the statement. The two JSON
 * columns go through a scanner that builds no tree, with the full parser as the second try, and
 * both routes have to accept and refuse the same texts. Row reads are by column index, so the
 * select lists and the readers must change together. A bad column value surfaces through the
 * statement after the row is read, not from the read itself.
 */
#include "persistence/repositories/servers.h"

#include <cstring>

#include "util/json_reader.h"
#include "util/json_scan.h"

namespace corvane {

namespace {

// NULL and empty text stay apart: no view gives no string, while a view of length 0 gives an empty
// string that is present.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// One element that is not a string refuses the whole list, so ["a", 1] gives none rather than
// ["a"]. An empty array is a usable list and gives an empty vector, which callers can tell from
// none.
std::optional<std::vector<std::string>> string_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

// The two optionals answer different questions. The outer one is empty when the value is unusable,
// such as a number; the inner one is empty when the value is null, meaning the site has no status.
// Callers must test the outer one before moving the inner one out.
std::optional<std::optional<std::string>> optional_status(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return std::nullopt;
}

// The full parser's counterpart of scan_site: a rule changed in one must be changed in the other,
// or a site would decode differently depending on which reader took the text. Status and aliases
// may be absent from an object, but if present they must have the right type; other keys are
// ignored.
std::optional<SiteSummary> decode_site(const Json& element) {
  SiteSummary site;
  if (element.is_object()) {
    const auto name = element.find("name");
    if (name == element.end() || !name->is_string()) return std::nullopt;
    site.name = name->get<std::string>();
    if (const auto status = element.find("status"); status != element.end()) {
      auto decoded = optional_status(*status);
      if (!decoded) return std::nullopt;
      site.status = std::move(*decoded);
    }
    if (const auto aliases = element.find("aliases"); aliases != element.end()) {
      auto decoded = string_list(*aliases);
      if (!decoded) return std::nullopt;
      site.aliases = std::move(*decoded);
    }
    return site;
  }
  // The size is settled before any element is indexed. ["web", null] is a site without status or
  // aliases, and ["web", null, ["www"]] adds one alias; one element or four make the site
  // unusable.
  if (element.is_array() && (element.size() == 2 || element.size() == 3)) {
    if (!element[0].is_string()) return std::nullopt;
    site.name = element[0].get<std::string>();
    auto status = optional_status(element[1]);
    if (!status) return std::nullopt;
    site.status = std::move(*status);
    if (element.size() == 3) {
      auto aliases = string_list(element[2]);
      if (!aliases) return std::nullopt;
      site.aliases = std::move(*aliases);
    }
    return site;
  }
  return std::nullopt;
}

// The stored lists are this program's own compact JSON, so the scanner reads nearly all of them
// with no tree. Each reading below gives true for a usable value, false for one that makes the
// whole list empty (however the rest of the text reads); a decline leaves it to the full reader.
using Kind = JsonScanner::Kind;

// Strings are appended as they are read, so a false return can leave some behind in `out`: ["a",
// 1] leaves "a". The caller has to drop them.
bool scan_strings(JsonScanner& scanner, std::vector<std::string>& out) {
  if (scanner.peek() != Kind::array || !scanner.enter_array()) return false;
  while (scanner.next_element()) {
    if (scanner.peek() != Kind::string) return false;
    const auto text = scanner.read_string();
    if (!text) return false;
    out.emplace_back(*text);
  }
  // The element loop ends at the closing bracket and also when the scanner declines, so the two
  // are told apart here.
  return !scanner.declined();
}

bool scan_name(JsonScanner& scanner, std::string& out) {
  if (scanner.peek() != Kind::string) return false;
  const auto text = scanner.read_string();
  if (!text) return false;
  out.assign(*text);
  return true;
}

// A null leaves `out` as it was, which for a newly made site means no status.
bool scan_status(JsonScanner& scanner, std::optional<std::string>& out) {
  const auto kind = scanner.peek();
  if (kind == Kind::null) return scanner.read_null();
  if (kind != Kind::string) return false;
  const auto text = scanner.read_string();
  if (!text) return false;
  out.emplace(*text);
  return true;
}

bool scan_site(JsonScanner& scanner, SiteSummary& site) {
  const auto kind = scanner.peek();
  if (kind == Kind::object) {
    if (!scanner.enter_object()) return false;
    bool named = false;
    while (const auto key = scanner.next_key()) {
      bool usable = true;
      if (*key == "name") {
        // Sets both flags at once: a bad name ends the reading just below, and a good one records
        // that the required key was seen, wherever it stands among the keys.
        usable = named = scan_name(scanner, site.name);
      } else if (*key == "status") {
        usable = scan_status(scanner, site.status);
      } else if (*key == "aliases") {
        usable = scan_strings(scanner, site.aliases);
      } else {
        // An unknown key's value still has to be passed over so that the scanner stands at the
        // next key.
        usable = scanner.skip_value();
      }
      if (!usable) return false;
    }
    return named && !scanner.declined();
  }
  if (kind != Kind::array || !scanner.enter_array()) return false;
  std::size_t count = 0;
  while (scanner.next_element()) {
    // The position decides the reader, and a fourth element is refused as soon as it is met. For
    // ["web", "up"] the count ends at 2 and the site is usable; for ["web"] it ends at 1 and is
    // not.
    const bool usable = count == 0   ? scan_name(scanner, site.name)
                        : count == 1 ? scan_status(scanner, site.status)
                        : count == 2 ? scan_strings(scanner, site.aliases)
                                     : false;
    if (!usable) return false;
    ++count;
  }
  return count >= 2 && !scanner.declined();
}

// The scanner's reading of a whole stored list: none when it declined.
template <typename Read>
auto scan_stored_list(std::string_view text, Read read) -> std::optional<decltype(read(std::declval<JsonScanner&>()))> {
  JsonScanner scanner(text);
  auto list = read(scanner);
  // An empty result is accepted without reaching the end of the text, because a refused value
  // stops the scan early and the full parser would give an empty list as well. A filled list must
  // have used up the text: ["a"] followed by stray characters goes to the strict parser, which
  // refuses it. A decline voids whatever was gathered so far.
  if (scanner.declined() || (!list.empty() && !scanner.at_end())) return std::nullopt;
  return list;
}

}  // namespace

std::vector<std::string> decode_string_list_json(std::string_view text) {
  auto scanned = scan_stored_list(text, [](JsonScanner& scanner) {
    std::vector<std::string> list;
    // Drops the strings read before the bad one, which also lets scan_stored_list accept the
    // result without looking at the rest.
    if (!scan_strings(scanner, list)) list.clear();
    return list;
  });
  if (scanned) return std::move(*scanned);
  const auto json = parse_json_strict(text);
  if (!json) return {};
  return string_list(*json).value_or(std::vector<std::string>{});
}

std::vector<SiteSummary> decode_sites_json(std::string_view text) {
  auto scanned = scan_stored_list(text, [](JsonScanner& scanner) {
    std::vector<SiteSummary> sites;
    if (scanner.peek() != Kind::array || !scanner.enter_array()) return sites;
    while (scanner.next_element()) {
      // The site is filled in place at the end of the list. If it fails, a fresh empty list is
      // returned, so neither the half-read site nor the good ones before it get out.
      if (!scan_site(scanner, sites.emplace_back())) return std::vector<SiteSummary>{};
    }
    return sites;
  });
  if (scanned) return std::move(*scanned);
  const auto json = parse_json_strict(text);
  if (!json || !json->is_array()) return {};
  std::vector<SiteSummary> sites;
  sites.reserve(json->size());
  for (const Json& element : *json) {
    auto site = decode_site(element);
    if (!site) return {};
    sites.push_back(std::move(*site));
  }
  return sites;
}

// The indices follow SERVER_COLUMNS, and a designated initializer must also keep the order of the
// struct's fields. A column added in the middle shifts every index after it here.
ServerRowView read_server_row_view(Row& row) {
  return ServerRowView{.id = row.text_view(0),
                       .account_id = row.text_view(1),
                       .dizoz_server_id = row.i64(2),
                       .organization_slug = row.opt_text_view(3),
                       .organization_name = row.opt_text_view(4),
                       .name = row.text_view(5),
                       .ip_address = row.opt_text_view(6),
                       .private_ip_address = row.opt_text_view(7),
                       .provider = row.opt_text_view(8),
                       .region = row.opt_text_view(9),
                       .size = row.opt_text_view(10),
                       .server_type = row.opt_text_view(11),
                       .ubuntu_version = row.opt_text_view(12),
                       .php_version = row.opt_text_view(13),
                       .database_type = row.opt_text_view(14),
                       .ssh_port = row.opt_i64(15),
                       .is_ready = row.opt_flag(16),
                       .revoked = row.opt_flag(17),
                       .dizoz_connection_status = row.opt_text_view(18),
                       .dizoz_created_at = row.opt_text_view(19),
                       .tags_json = row.text_view(20),
                       .sites_json = row.text_view(21),
                       .dizoz_state = row.text_view(22),
                       .missing_since = row.opt_text_view(23),
                       .first_synced_at = row.text_view(24),
                       .last_synced_at = row.text_view(25)};
}

// Measures and copies in two passes over the same fixed order, so all texts share one allocation.
// Texts "ab" and "cde" need 5 bytes and land at offsets 0 and 2, with no terminators between them.
// The views point into the heap block and not into the object, which is why a move leaves them
// valid.
ServerRowCopy::ServerRowCopy(const ServerRowView& row) : view_(row) {
  std::size_t total = 0;
  each_server_row_text(view_, [&](std::string_view& text) { total += text.size(); });
  texts_ = std::make_unique_for_overwrite<char[]>(total);
  char* at = texts_.get();
  each_server_row_text(view_, [&](std::string_view& text) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    text = std::string_view(at, text.size());
    at += text.size();
  });
}

Server read_server_row(Row& row) { return server_of_row(read_server_row_view(row)); }

// Everything is copied, so the record outlives the views. Tags or sites that do not decode become
// empty lists and do not fail the row.
Server server_of_row(const ServerRowView& v) {
  Server s;
  s.id = v.id;
  s.account_id = v.account_id;
  s.dizoz_server_id = v.dizoz_server_id;
  s.organization_slug = owned(v.organization_slug);
  s.organization_name = owned(v.organization_name);
  s.name = v.name;
  s.ip_address = owned(v.ip_address);
  s.private_ip_address = owned(v.private_ip_address);
  s.provider = owned(v.provider);
  s.region = owned(v.region);
  s.size = owned(v.size);
  s.server_type = owned(v.server_type);
  s.ubuntu_version = owned(v.ubuntu_version);
  s.php_version = owned(v.php_version);
  s.database_type = owned(v.database_type);
  s.ssh_port = v.ssh_port;
  s.is_ready = v.is_ready;
  s.revoked = v.revoked;
  s.dizoz_connection_status = owned(v.dizoz_connection_status);
  s.dizoz_created_at = owned(v.dizoz_created_at);
  s.tags = decode_string_list_json(v.tags_json);
  s.sites = decode_sites_json(v.sites_json);
  s.dizoz_state = StoredDizozState(v.dizoz_state);
  s.missing_since = owned(v.missing_since);
  s.first_synced_at = v.first_synced_at;
  s.last_synced_at = v.last_synced_at;
  return s;
}

Result<Statement> query_with_text_param(Connection& c, std::string_view sql, std::string_view text) {
  auto stmt = CVN_TRY(c.prepare(sql));
  CVN_TRY(stmt.bind_all(text));
  return stmt;
}

// The expected count only sizes the reservation; more rows than that still fit.
Result<std::vector<Server>> collect_server_rows(Statement& query, std::size_t expected_rows) {
  std::vector<Server> servers;
  servers.reserve(expected_rows);
  while (true) {
    auto has_row = CVN_TRY(query.step());
    if (!has_row) return servers;
    Row row = query.row();
    servers.push_back(read_server_row(row));
    // Asked after each read and before the next step. The faulty row is already in the list by
    // then, but the list is discarded with the failure.
    if (auto fault = query.take_row_error()) return fail(std::move(*fault));
  }
}

// Without an ORDER BY, the order is whatever SQLite's plan yields.
Result<std::vector<Server>> fetch_all_servers(Connection& c) {
  return c.query_all("SELECT " SERVER_COLUMNS " FROM servers s", read_server_row);
}

Result<std::vector<Server>> fetch_account_servers(Connection& c, std::string_view account_id) {
  // A large fleet's records are big: counted first, they are moved into place once.
  const auto count = CVN_TRY(c.query_optional(
      "SELECT count(*) FROM servers WHERE account_id = ?1", [](Row& row) { return row.i64(0); }, account_id));
  auto query = CVN_TRY(query_with_text_param(c, account_servers_query(), account_id));
  return collect_server_rows(query, static_cast<std::size_t>(count.value_or(0)));
}

// Both read in storage order, as the full reads above do, without decoding any server.
Result<std::vector<std::string>> fetch_active_server_ids(Connection& c) {
  // The order is spelled out so that an index chosen for the state filter cannot change it. The
  // literal has to match the word update_server_state stores for that state.
  return c.query_all("SELECT s.id FROM servers s WHERE s.dizoz_state = 'active' ORDER BY s.rowid",
                     [](Row& row) { return row.text(0); });
}

Result<std::vector<std::string>> fetch_active_account_server_ids(Connection& c, std::string_view account_id) {
  return c.query_all(
      "SELECT s.id FROM servers s WHERE s.account_id = ?1 AND s.dizoz_state = 'active' ORDER BY s.rowid",
      [](Row& row) { return row.text(0); }, account_id);
}

// collect_server_rows and each_account_server_row both read this query's rows by position, so it
// must select exactly SERVER_COLUMNS from the first column on.
std::string_view account_servers_query() { return "SELECT " SERVER_COLUMNS " FROM servers s WHERE s.account_id = ?1"; }

std::string_view account_server_sites_query() {
  // each_account_server_sites reads column 0 as the id and column 1 as the sites text.
  return "SELECT s.dizoz_server_id, s.sites_json FROM servers s WHERE s.account_id = ?1";
}

Result<std::vector<std::pair<std::string, std::string>>> fetch_service_expectations(Connection& c,
                                                                                    std::string_view server_id) {
  return c.query_all(
      "SELECT service_key, expectation FROM service_expectations WHERE server_id = ?1 ORDER BY service_key",
      [](Row& row) { return std::pair{row.text(0), row.text(1)}; }, server_id);
}

Result<std::vector<std::pair<std::string, std::string>>> fetch_service_expectations(Database& db,
                                                                                    std::string_view server_id) {
  // The pairs own their strings, so the result stays usable after the step is over.
  return db.step([&](Connection& c) { return fetch_service_expectations(c, server_id); });
}

Result<std::int64_t> update_server_state(Connection& c, std::string_view server_id, DizozState state) {
  // The parameters are numbered, so the arguments go by number and not by their place in the SQL:
  // the id is ?1 though it appears last.
  return c.execute("UPDATE servers SET dizoz_state = ?2 WHERE id = ?1", server_id, kDizozStateWords.word(state));
}

Result<bool> server_exists(Connection& c, std::string_view server_id) {
  // The selected value does not matter; whether a row came back is the answer.
  auto found = CVN_TRY(c.query_optional("SELECT 1 FROM servers WHERE id = ?1", [](Row&) { return true; }, server_id));
  return found.has_value();
}

Result<void> delete_server(Connection& c, std::string_view server_id) {
  // SQLite carries out foreign key actions only on a connection that has foreign keys enabled;
  // elsewhere the dependent rows would stay behind.
  CVN_TRY(c.execute("DELETE FROM servers WHERE id = ?1", server_id));
  return {};
}

Result<void> upsert_service_expectation(Connection& c, std::string_view server_id, std::string_view service_key,
                                        std::string_view expectation, std::string_view updated_at) {
  // The conflict target needs a unique index or primary key on exactly these two columns, or
  // SQLite rejects the statement. `excluded` is the row that could not be inserted, so the new
  // values win.
  CVN_TRY(c.execute(
      "INSERT INTO service_expectations (server_id, service_key, expectation, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (server_id, service_key) DO UPDATE SET expectation = excluded.expectation, "
      "updated_at = excluded.updated_at",
      server_id, service_key, expectation, updated_at));
  return {};
}

Result<void> delete_service_expectation(Connection& c, std::string_view server_id, std::string_view service_key) {
  // Both columns must match, so the server's other overrides and the same key on other servers
  // stay.
  CVN_TRY(
      c.execute("DELETE FROM service_expectations WHERE server_id = ?1 AND service_key = ?2", server_id, service_key));
  return {};
}

}  // namespace corvane
