#include "persistence/page_cache.h"

#include <algorithm>
#include <string>

namespace corvane {

std::int64_t page_cache_kib_for(std::int64_t servers) {
  const std::int64_t fleet = std::clamp<std::int64_t>(servers, 0, kMaxPageCacheKib / kPageCacheKibPerServer);
  return std::max(fleet * kPageCacheKibPerServer, kDefaultPageCacheKib);
}

Result<void> fit_page_cache(Connection& c) {
  const auto servers = CVN_TRY(c.query_optional("SELECT COUNT(*) FROM servers", [](Row& row) { return row.i64(0); }));
  // A negative size is in KiB; a positive one would be in pages.
  return c.execute_batch("PRAGMA cache_size = -" + std::to_string(page_cache_kib_for(servers.value_or(0))));
}

}  // namespace corvane
