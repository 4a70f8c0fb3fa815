#pragma once

// The connection's page cache, fitted to the fleet. The server list and the overview read every
// server's newest samples and index entries on each call, about 16 KiB of pages per server; a
// cache that holds them serves those calls from memory. One too small to hold them does worse than
// SQLite's small default: every page read then evicts one that is needed again in the same call,
// into memory long out of the processor's caches.
//
//   CVN_TRY(fit_page_cache(c));   // at open, and before the reads that gain from it

#include <cstdint>

#include "persistence/connection.h"

namespace corvane {

inline constexpr std::int64_t kPageCacheKibPerServer = 20;
inline constexpr std::int64_t kMaxPageCacheKib = 64 * 1024;
// SQLite's own default.
inline constexpr std::int64_t kDefaultPageCacheKib = 2000;

// The cache for a fleet of `servers`: room for their pages up to the limit, the default beyond it.
std::int64_t page_cache_kib_for(std::int64_t servers);

// Counts the servers and sets the cache for them; pages already held stay while it grows.
Result<void> fit_page_cache(Connection& c);

}  // namespace corvane
