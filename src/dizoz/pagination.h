#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dizoz/dizoz_document.h"
#include "dizoz/dizoz_error.h"

namespace corvane {

class DizozClient;

// One element of a page's `data`, with the keys it repeated (paths relative to it).
struct DizozItem {
  Json value;
  std::vector<JsonDuplicateKey> duplicates;
};

struct PageLinks {
  std::optional<std::string> next;
};

struct PageMeta {
  std::optional<std::string> next_cursor;
};

struct Page {
  std::vector<DizozItem> data;
  std::optional<PageLinks> links;
  std::optional<PageMeta> meta;
};

inline constexpr std::size_t kMaxPages = 500;
inline constexpr std::string_view kPageSize = "50";

// Where the list goes on after a page.
struct PageNext {
  std::optional<PageLinks> links;
  std::optional<PageMeta> meta;
};

// A list document; the error is the reader's message. A key repeated in an element makes only
// that element unreadable later.
std::expected<Page, std::string> read_page(DizozDocument document);

// "page[size]=50", the extra pairs, then "page[cursor]=..." when given, form-urlencoded.
std::string page_query(const std::vector<std::pair<std::string, std::string>>& extra,
                       const std::optional<std::string>& cursor);

// Takes the items of each page in turn, as soon as the page is read.
using PageItemsSink = std::function<void(std::vector<DizozItem>&& items)>;
// Reads one page's text, keeps its items and says where the list goes on; the error is the
// reader's message.
using PageTextReader = std::function<std::expected<PageNext, std::string>(std::string_view text)>;

// The full reading of one page's text into its items, for readers without a faster way.
std::expected<PageNext, std::string> read_page_items(std::string_view text, const PageItemsSink& sink);

// Reads every page of `path` (already encoded, relative to the API base) in order, following next
// cursors and same-origin next links, at most 500 pages, and hands each page's items to `sink`.
// On an error the caller must drop whatever the sink kept: there is no partial list. The request
// for the next page may already be on its way while `read` reads a page that is sure to read;
// `read` must fail only where the page itself cannot be read.
DizozResult<void> for_each_page_text(const DizozClient& client, std::string_view token, std::string_view path,
                                     const std::vector<std::pair<std::string, std::string>>& extra,
                                     std::stop_token stop, const PageTextReader& read);
DizozResult<void> for_each_page(const DizozClient& client, std::string_view token, std::string_view path,
                                const std::vector<std::pair<std::string, std::string>>& extra, std::stop_token stop,
                                const PageItemsSink& sink);

// The `data` elements of every page, in order; no partial list.
DizozResult<std::vector<DizozItem>> fetch_all_pages(const DizozClient& client, std::string_view token,
                                                    std::string_view path,
                                                    const std::vector<std::pair<std::string, std::string>>& extra,
                                                    std::stop_token stop = {});

}  // namespace corvane
