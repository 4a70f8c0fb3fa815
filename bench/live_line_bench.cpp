// One live tick of a busy server (16 CPUs, 4 interfaces, 4 disks and `processes` processes),
// turned into a sample and written as its event, against a bare JSON parse of the same bytes:
// what a live view costs per line once the line is in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "health/live/live_samples.h"
#include "records/events.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace {

using corvane::JsonWriter;

std::string stat_text(int step) {
  std::string text = "cpu  " + std::to_string(100'000 + 800 * step) + " 10 20000 900000 300 0 50 0 0 0";
  for (int cpu = 0; cpu < 16; ++cpu) {
    text += "\ncpu" + std::to_string(cpu) + " " + std::to_string(6000 + 50 * step) + " 1 1200 56000 20 0 3 0 0 0";
  }
  return text;
}

std::string net_text(int step) {
  std::string text;
  for (const char* name : {"lo", "eth0", "eth1", "docker0"}) {
    if (!text.empty()) text += "\n";
    text += std::string("  ") + name + ": " + std::to_string(9'000'000 + 4000 * step) + " 1000 0 0 0 0 0 0 " +
            std::to_string(7'000'000 + 3000 * step) + " 900 0 0 0 0 0 0";
  }
  return text;
}

// Pids spread as on a server that has run a while, listed as /proc/[0-9]*/stat expands: in
// the order of their digits as text, not of their values.
std::string procs_text(int processes, int step) {
  std::vector<std::string> pids;
  for (int k = 0; k < processes; ++k) pids.push_back(std::to_string(k < 40 ? k + 1 : 41 + (k - 40) * 97));
  std::ranges::sort(pids);
  std::string text;
  for (const auto& pid_text : pids) {
    const int pid = std::stoi(pid_text);
    if (!text.empty()) text += "\n";
    text += pid_text + " " + std::to_string(pid * 3 + step * (pid % 7)) + " " + std::to_string(pid) + " " +
            std::to_string(1000 + pid) + " worker-" + std::to_string(pid % 40);
  }
  return text;
}

std::string tick_line(int processes, int step) {
  JsonWriter w;
  w.begin_object();
  corvane::write_i64_field(w, "v", 1);
  corvane::write_i64_field(w, "t", 1'700'000'000 + 2 * step);
  w.key("s");
  w.begin_object();
  corvane::write_string_field(w, "stat", stat_text(step));
  corvane::write_string_field(w, "mem",
                              "MemTotal:       65842108 kB\nMemFree:         1231232 kB\nMemAvailable:   40123123 kB\n"
                              "Buffers:          812345 kB\nCached:         30123456 kB\nSwapTotal:       8388604 kB\n"
                              "SwapFree:        8000000 kB");
  corvane::write_string_field(w, "load", "1.52 1.20 0.98 3/612 40211");
  corvane::write_string_field(w, "net", net_text(step));
  corvane::write_string_field(w, "disk", "sda 120000 340000\nsdb 5000 9000\nnvme0n1 800000 900000\nnvme1n1 1 2");
  corvane::write_string_field(w, "procs", procs_text(processes, step));
  w.end_object();
  w.end_object();
  return w.take();
}

void BM_LiveLineToEvent(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  const auto previous = corvane::process_live_line(tick_line(processes, 0), {});
  if (!previous) {
    state.SkipWithError(previous.error().c_str());
    return;
  }
  const std::string line = tick_line(processes, 1);
  for (auto _ : state) {
    auto reading = corvane::process_live_line(line, previous->counters);
    const corvane::LiveEvent event{corvane::LiveEvent::Sample{"session", std::move(reading->sample)}};
    benchmark::DoNotOptimize(corvane::write_live_event(event));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_LiveLineToEvent)->Arg(250)->Arg(1000);

void BM_BareJsonParseOfTheLine(benchmark::State& state) {
  const std::string line = tick_line(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::parse_json_strict(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_BareJsonParseOfTheLine)->Arg(250)->Arg(1000);

}  // namespace
