#pragma once

// The connection's page cache, fitted to the fleet. The server list and the overview read every
// server's newest samples and index entries on each call, up to about 20 KiB of pages per server;
// a cache that holds them serves those calls from memory. One smaller than that is no faster than
// SQLite's small default, since each call's pages then evict each other, so the cache grows with
// the fleet: a cache that stopped short of a large fleet would make every server cost more.
// Pages take memory only once they are read.
//
//   CVN_TRY(fit_page_cache(c));   // at open, and before the reads that gain from it

#include <cstdint>

#include "persistence/connection.h"

namespace corvane {

inline constexpr std::int64_t kPageCacheKibPerServer = 20;
// Room for 50,000 servers; a larger fleet keeps this much.
inline constexpr std::int64_t kMaxPageCacheKib = 50'000 * kPageCacheKibPerServer;
// SQLite's own default.
inline constexpr std::int64_t kDefaultPageCacheKib = 2000;

// The cache for a fleet of `servers`: room for their pages, at least the default, at most the limit.
std::int64_t page_cache_kib_for(std::int64_t servers);

// Counts the servers and sets the cache for them; pages already held stay while it grows.
Result<void> fit_page_cache(Connection& c);

}  // namespace corvane
