#include "dizoz/pagination.h"

#include <charconv>
#include <set>

#include "dizoz/client.h"
#include "dizoz/page_scan.h"
#include "dizoz/url_parts.h"
#include "security/redaction.h"
#include "util/try.h"

namespace corvane {

namespace {

constexpr std::size_t kDetailLimit = 200;

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// `links` or `meta`: absent or null is none; otherwise an object whose one member is read leniently.
std::expected<std::optional<std::string>, std::string> read_link_member(const Json& page, const DizozDocument& document,
                                                                        const std::string& name,
                                                                        std::string_view member,
                                                                        std::string_view record, bool& present) {
  present = false;
  const auto it = page.find(name);
  if (it == page.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) return std::unexpected(invalid_type_message(*it, record));
  const std::vector<std::string> path{name};
  if (const auto repeated = repeated_key_at(document.duplicates, path)) {
    return std::unexpected(duplicate_field(*repeated));
  }
  present = true;
  const auto value = it->find(member);
  return read_lenient_string(value == it->end() ? nullptr : &*value);
}

}  // namespace

std::expected<Page, std::string> read_page(DizozDocument document) {
  Json& root = document.value;
  if (!root.is_object()) return std::unexpected(invalid_type_message(root, "struct Page"));
  if (const auto repeated = repeated_key_at(document.duplicates, {}))
    return std::unexpected(duplicate_field(*repeated));

  Page page;
  bool present = false;
  auto next = CVN_TRY(read_link_member(root, document, "links", "next", "struct PageLinks", present));
  if (present) page.links = PageLinks{std::move(next)};
  auto cursor = CVN_TRY(read_link_member(root, document, "meta", "next_cursor", "struct PageMeta", present));
  if (present) page.meta = PageMeta{std::move(cursor)};

  // A document without `data` is no list (a maintenance notice, say): reading it as an empty
  // page would have the sync mark every server of the list missing.
  const auto data = root.find("data");
  if (data == root.end()) return std::unexpected(std::string("missing field `data`"));
  if (!data->is_array()) return std::unexpected(invalid_type_message(*data, "a sequence"));
  page.data.reserve(data->size());
  for (std::size_t i = 0; i < data->size(); ++i) {
    const std::vector<std::string> prefix{"data", std::to_string(i)};
    page.data.push_back({std::move((*data)[i]), duplicates_below(document.duplicates, prefix)});
  }
  return page;
}

std::string page_query(const std::vector<std::pair<std::string, std::string>>& extra,
                       const std::optional<std::string>& cursor) {
  std::string query = form_urlencode("page[size]") + "=" + std::string(kPageSize);
  for (const auto& [name, value] : extra) query += "&" + form_urlencode(name) + "=" + form_urlencode(value);
  if (cursor) query += "&" + form_urlencode("page[cursor]") + "=" + form_urlencode(*cursor);
  return query;
}

DizozResult<std::vector<DizozItem>> fetch_all_pages(const DizozClient& client, std::string_view token,
                                                    std::string_view path,
                                                    const std::vector<std::pair<std::string, std::string>>& extra,
                                                    std::stop_token stop) {
  std::vector<DizozItem> items;
  CVN_TRY(for_each_page(client, token, path, extra, std::move(stop), [&](std::vector<DizozItem>&& page) {
    for (auto& item : page) items.push_back(std::move(item));
  }));
  return items;
}

std::expected<PageNext, std::string> read_page_items(std::string_view text, const PageItemsSink& sink) {
  auto document = CVN_TRY(parse_dizoz_document(text), &JsonError::to_string);
  auto page = CVN_TRY(read_page(std::move(document)));
  sink(std::move(page.data));
  return PageNext{std::move(page.links), std::move(page.meta)};
}

DizozResult<void> for_each_page(const DizozClient& client, std::string_view token, std::string_view path,
                                const std::vector<std::pair<std::string, std::string>>& extra, std::stop_token stop,
                                const PageItemsSink& sink) {
  return for_each_page_text(client, token, path, extra, std::move(stop),
                            [&](std::string_view text) { return read_page_items(text, sink); });
}

DizozResult<void> for_each_page_text(const DizozClient& client, std::string_view token, std::string_view path,
                                     const std::vector<std::pair<std::string, std::string>>& extra,
                                     std::stop_token stop, const PageTextReader& read) {
  const std::string path_url = client.request_url(path);
  std::set<std::string, std::less<>> seen;
  // The URL of the page after one that reads, or none at the end of the list.
  const auto next_url = [&](PageNext& next) -> DizozResult<std::optional<std::string>> {
    if (next.meta && next.meta->next_cursor && !next.meta->next_cursor->empty()) {
      if (!seen.insert(*next.meta->next_cursor).second) {
        return dizoz_fail(DizozError::unexpected("pagination cursor repeated"));
      }
      return path_url + "?" + page_query(extra, next.meta->next_cursor);
    }
    if (next.links && next.links->next && !next.links->next->empty()) {
      const auto parsed = parse_absolute_url(*next.links->next);
      if (!parsed) return dizoz_fail(DizozError::unexpected("invalid next link"));
      if (!same_origin(*parsed, client.parsed_base_url())) {
        return dizoz_fail(DizozError::unexpected("pagination link points to a different host; refusing to follow"));
      }
      if (!seen.insert(parsed->text).second) return dizoz_fail(DizozError::unexpected("pagination link repeated"));
      return parsed->text;
    }
    return std::optional<std::string>();
  };

  std::string url = path_url + "?" + page_query(extra, std::nullopt);
  // The request for `url`, sent while the page before it was being read.
  std::optional<DizozClient::PendingText> ahead;
  for (std::size_t pages = 0;; ++pages) {
    if (pages >= kMaxPages) {
      return dizoz_fail(DizozError::unexpected("more than " + std::to_string(kMaxPages) + " pages; aborting"));
    }
    // A stop that came while the request was ahead gets the answer a request sent now would.
    if (ahead && stop.stop_requested()) ahead.reset();
    auto text = ahead ? ahead->finish() : client.get_dizoz_text(url, token, stop);
    ahead.reset();
    if (!text) return dizoz_fail(std::move(text.error()));

    // A page that is sure to read says where the list goes on before its items are read, so the
    // next request can go out meanwhile; any other page is read first, and a fault in it stops
    // the list before anything more is sent.
    std::optional<DizozResult<std::optional<std::string>>> upcoming;
    if (auto peeked = scan_page_next(*text)) {
      upcoming = next_url(*peeked);
      if (*upcoming && **upcoming && pages + 1 < kMaxPages) {
        ahead.emplace(client.start_dizoz_text(***upcoming, token, stop));
      }
    }
    auto page = read(*text);
    if (!page) {
      return dizoz_fail(DizozError::unexpected(truncate_chars(redact_known_secret(page.error(), token), kDetailLimit)));
    }
    if (!upcoming) upcoming = next_url(*page);
    if (!*upcoming) return dizoz_fail(std::move(upcoming->error()));
    if (!**upcoming) return {};
    url = std::move(***upcoming);
  }
}

}  // namespace corvane
