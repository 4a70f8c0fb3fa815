// The envelope a long reply goes to the page in: packed, beside one plain copy of its text, on a
// list of 2,000 entries shaped like the server list's.
#include <benchmark/benchmark.h>

#include <string>

#include "shell/reply_envelopes.h"
#include "util/json_writer.h"

namespace corvane {
namespace {

// Builds the text by plain concatenation, with no JSON writer. Only the id, server number, name,
// account (i % 20) and last address octet (i % 250, so 0 to 249) differ between entries; the rest
// repeats word for word, which decides how well the list packs.
std::string server_list_like(int entries) {
  std::string list = "[";
  for (int i = 0; i < entries; ++i) {
    if (i) list += ',';
    const std::string n = std::to_string(i);
    list += R"({"id":"srv-)" + n + R"(","accountId":"acct-)" + std::to_string(i % 20) + R"(","dizozServerId":)" + n +
            R"(,"organizationSlug":"org","organizationName":"Org","name":"Web-)" + n + R"(","ipAddress":"203.0.113.)" +
            std::to_string(i % 250) +
            R"(","privateIpAddress":"10.0.0.1","provider":"hetzner","region":"fsn1","size":"cx21",)"
            R"("serverType":null,"ubuntuVersion":null,"phpVersion":"php8.3","databaseType":"mysql8","sshPort":22,)"
            R"("isReady":true,"revoked":false,"dizozConnectionStatus":null,"dizozCreatedAt":null,)"
            R"("tags":["prod","eu"],"sites":[{"name":"shop.test","status":"installed","aliases":["www.shop.test"]},)"
            R"({"name":"api.test","status":null,"aliases":[]}],"dizozState":"active","missingSince":null,)"
            R"("firstSyncedAt":"2026-12-17T17:25:36.102Z","lastSyncedAt":"2026-12-17T17:25:36.102Z",)"
            R"("accountName":"Company 1","accountColor":"#336699","ssh":null,"health":{"status":"warning",)"
            R"("stale":false,"neverChecked":false,"lastCheckedAt":"2026-12-17T17:10:36.102Z",)"
            R"("lastSuccessAt":"2026-12-17T17:10:36.102Z","lastAttemptSuccessful":true,"lastErrorKind":null,)"
            R"("lastError":null,"cpuPercent":23.5,"memPercent":48.0,"rootPercent":41.0,"uptimeSeconds":1234567,)"
            R"("load1":0.42,"cpuCount":2,"summary":"1 warning"}})";
  }
  list += ']';
  return list;
}

// Built on the first call and kept, so both benchmarks work on the same bytes.
const std::string& list() {
  static const std::string text = server_list_like(2000);
  return text;
}

// The floor: the text copied once, as the plain envelope did.
void BM_PlainCopy(benchmark::State& state) {
  // The string is made anew in each round, so its allocation is part of the floor.
  for (auto _ : state) {
    std::string out;
    // Room for the whole text and a little more up front, so that the append need not grow the
    // buffer and copy twice.
    out.reserve(list().size() + 32);
    append_json_as_ascii(out, list());
    benchmark::DoNotOptimize(out);
  }
  // The size of the input here, of the finished envelope in BM_PackedEnvelope: the two counters
  // side by side show what packing saves.
  state.counters["bytes"] = static_cast<double>(list().size());
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_PackedEnvelope(benchmark::State& state) {
  // Outlives the loop so that the last envelope's size can be reported.
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string envelope = reply_envelope(true, list());
    bytes = envelope.size();
    benchmark::DoNotOptimize(envelope);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PackedEnvelope)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
