#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "dizoz/dizoz_records.h"
#include "dizoz/pagination.h"

namespace corvane {

// The records of one list page read straight from its text, with no document tree: the common
// case of a large fleet. None where the page needs the full reading (a fault, a repeated key, a
// fractional number...); that reading then gives the same records or the exact message.
template <typename Record>
struct ScannedPage {
  std::vector<Record> records;
  // Items that gave no record.
  std::size_t dropped = 0;
  PageNext next;
};

std::optional<ScannedPage<DizozServer>> scan_server_page(std::string_view text, const DizozOrganization& organization);
std::optional<ScannedPage<DizozSite>> scan_site_page(std::string_view text);

// Where a list page goes on, taken from its text without reading its items, but only when the
// whole page is sure to read without a fault; none where only the full reading can tell.
std::optional<PageNext> scan_page_next(std::string_view text);

}  // namespace corvane
