// Parsing collector output into a report against a bare JSON parse of the same bytes, for an
// envelope of a busy server (40 filesystems, 60 watched services), for one of 1 MiB (a
// container host whose mount table is most of the output), and for envelopes of many small
// sections that no probe asked for (5,000, and as many as 1 MiB holds), whose cost per byte must
// stay that of the others.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "health/collector/collector_output.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace {

using corvane::JsonWriter;

// The writer must already be inside an open object, since this adds one member to it. `build_only`
// reads the same two keys back, `rc` as an integer and `out` as a string, so a change of either
// name or type has to be made in both.
void section(JsonWriter& w, const std::string& name, const std::string& out) {
  w.key(name);
  w.begin_object();
  corvane::write_i64_field(w, "rc", 0);
  // JSON has to escape the newlines and quotes in `out`, so multi-line sections make the parsers
  // unescape as well as copy.
  corvane::write_string_field(w, "out", out);
  w.end_object();
}

std::string meminfo_text() {
  std::string text =
      "MemTotal:       65842108 kB\nMemFree:         1231232 kB\nMemAvailable:   40123123 kB\n"
      "Buffers:          812345 kB\nCached:         30123456 kB\nSwapCached:        12345 kB\n"
      "SwapTotal:       8388604 kB\nSwapFree:        8000000 kB\n";
  // The 45 filler lines run from "Counter0: 0 kB" to "Counter44: 44000 kB" (spacing aside) and
  // bring the text to 53 lines, 8 of them with real names.
  for (int i = 0; i < 45; ++i) text += "Counter" + std::to_string(i) + ":      " + std::to_string(1000 * i) + " kB\n";
  return text;
}

std::string services_text() {
  std::string text;
  const auto unit = [&](const std::string& id, const char* active) {
    // A block already ends in a newline, so this second one leaves the blank line that separates
    // units. The first block gets none, and the text therefore does not start with an empty
    // record.
    if (!text.empty()) text += "\n";
    text += "Id=" + id + "\nLoadState=loaded\nActiveState=" + active + "\nSubState=running\nUnitFileState=enabled\n";
  };
  for (int i = 0; i < 20; ++i) unit("postgresql@" + std::to_string(10 + i) + "-main.service", "active");
  // `i % 7` is 0 for i = 0, 7 and 14, so the units numbered 6379, 6386 and 6393 are failed and the
  // other 17 active.
  for (int i = 0; i < 20; ++i)
    unit("redis-server@" + std::to_string(6379 + i) + ".service", i % 7 ? "active" : "failed");
  for (int i = 0; i < 20; ++i) unit("php8." + std::to_string(i) + "-fpm.service", "active");
  return text;
}

// `extra_mounts` lines of overlay mounts with long option lists, as a container host has them;
// `extra_sections` empty sections after the real ones.
std::string envelope(int extra_mounts, int extra_sections = 0) {
  // The root filesystem is written here and the loop adds 39 more, which makes the 40. The proc
  // mount has no line in `fsstat`, so the two texts do not pair up line by line.
  std::string mounts = "/dev/vda1 / ext4 rw,relatime,discard 0 0\nproc /proc proc rw,nosuid,nodev,noexec 0 0\n";
  std::string fsstat = "/\t4096 20971520 10485760 9437184 5160960 4870123\n";
  for (int i = 1; i < 40; ++i) {
    const std::string point = "/srv/volume" + std::to_string(i);
    mounts += "/dev/vd" + std::to_string(i) + " " + point + " xfs rw,relatime,attr2,inode64,noquota 0 0\n";
    // The two varying numbers reach 3900000 and 3510000 at i = 39, still below the fixed 26214400
    // before them.
    fsstat += point + "\t4096 26214400 " + std::to_string(100000 * i) + " " + std::to_string(90000 * i) +
              " 6553600 6000000\n";
  }
  // These mounts get no `fsstat` line, so only the mount table grows, by about 200 bytes a line.
  // Starting the directory number at 100000 keeps its width at six digits.
  for (int i = 0; i < extra_mounts; ++i) {
    mounts += "overlay /var/lib/docker/overlay2/" + std::to_string(100000 + i) +
              "/merged overlay rw,relatime,lowerdir=/var/lib/docker/overlay2/l/ABCDEFGHIJ:/var/lib/docker/overlay2/l/"
              "KLMNOPQRST,upperdir=/var/lib/docker/overlay2/" +
              std::to_string(i) + "/diff 0 0\n";
  }
  std::string procs = "412 2";

  JsonWriter w;
  w.begin_object();
  corvane::write_string_field(w, "schema", "cvn.collector");
  corvane::write_i64_field(w, "version", 1);
  w.key("sections");
  w.begin_object();
  section(w, "date", "1715775967");
  section(w, "hostname", "db-7.example.net");
  section(w, "kernel", "6.8.0-45-generic");
  section(w, "os_release", "PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nVERSION_ID=\"24.04\"\nID=ubuntu");
  section(w, "nproc", "16");
  section(w, "loadavg", "3.12 2.80 2.44 3/1412 88123");
  section(w, "uptime", "8123456.55 99123456.12");
  section(w, "stat1", "cpu  52341223 1231 9823112 981233112 322112 0 102212 12012 0 0\nbtime 1707652511");
  // Both samples carry the same btime, and the cpu counters advance by 2322 ticks in total, 1210
  // of them idle or iowait, which is about 48% busy.
  section(w, "stat2", "cpu  52342023 1231 9823412 981234312 322122 0 102222 12014 0 0\nbtime 1707652511");
  section(w, "meminfo", meminfo_text());
  section(w, "mounts", mounts);
  section(w, "fsstat", fsstat);
  section(w, "services", services_text());
  section(w, "procs", procs);
  // The running number keeps the names distinct, so no section replaces another in a map keyed by
  // name.
  for (int i = 0; i < extra_sections; ++i) section(w, "x" + std::to_string(i), "");
  w.end_object();
  w.end_object();
  return w.take();
}

const std::string& realistic() {
  static const std::string text = envelope(0);
  return text;
}

const std::string& one_mib() {
  // Grows in steps of 100 mounts until the size is at least 1 MiB, so the text ends slightly above
  // the limit, by less than 100 mount lines. Every step builds a whole envelope, which the static
  // limits to the first call.
  static const std::string text = [] {
    int extra = 0;
    while (envelope(extra).size() < 1024 * 1024) extra += 100;
    return envelope(extra);
  }();
  return text;
}

// The envelope of `state.range(0)` extra sections, 0 standing for as many as 1 MiB holds.
const std::string& many_sections(benchmark::State& state) {
  struct Made {
    int sections = 0;
    std::string text;
  };
  static std::map<std::int64_t, Made> envelopes;
  // Benchmark functions can be entered several times for one argument, so the text is kept per
  // argument. A std::map never moves its elements, so references returned earlier stay valid when
  // another argument is added.
  auto& made = envelopes[state.range(0)];
  // An envelope is never empty, so an empty text means that this entry is new.
  if (made.text.empty()) {
    made.sections = static_cast<int>(state.range(0));
    if (made.sections == 0) {
      // An empty section takes about 30 bytes; step down from above.
      made.sections = 1024 * 1024 / 20;
      while (envelope(0, made.sections).size() > 1024 * 1024) made.sections -= 500;
    }
    made.text = envelope(0, made.sections);
  }
  // Set on every call, cached text or not, because each run has its own state. For argument 0 it
  // is the only place where the real count shows.
  state.counters["sections"] = made.sections;
  return made.text;
}

// `text` is built while the argument is evaluated, before the timed loop. The report is destroyed
// inside the loop, so its release counts towards the time.
void parse_and_build(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto report = corvane::parse_collector_output(text);
    if (!report) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("collector output did not parse");
      break;
    }
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The baseline for `parse_and_build`: same bytes and same throughput formula, but no report.
void bare_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto document = corvane::Json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void strict_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto document = corvane::parse_json_strict(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The report building alone, from sections already read out of the envelope.
void build_only(benchmark::State& state, const std::string& text) {
  // The parse and the copying into `sections` happen once, before timing, and all iterations build
  // from that same map.
  const auto document = corvane::parse_json_strict(text);
  corvane::Sections sections;
  for (const auto& [name, value] : (*document)["sections"].items()) {
    sections[name] = corvane::Section{value["rc"].get<std::int64_t>(), value["out"].get<std::string>()};
  }
  for (auto _ : state) {
    auto report = corvane::build_health_report(sections);
    benchmark::DoNotOptimize(report);
  }
  // Counts the envelope's bytes although the loop reads no JSON, so that the rate can be set
  // beside those of the parsing benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseAndBuild_Realistic(benchmark::State& state) { parse_and_build(state, realistic()); }
void BM_BareJsonParse_Realistic(benchmark::State& state) { bare_parse(state, realistic()); }
void BM_StrictJsonParse_Realistic(benchmark::State& state) { strict_parse(state, realistic()); }
void BM_BuildOnly_Realistic(benchmark::State& state) { build_only(state, realistic()); }
void BM_ParseAndBuild_1MiB(benchmark::State& state) { parse_and_build(state, one_mib()); }
void BM_BareJsonParse_1MiB(benchmark::State& state) { bare_parse(state, one_mib()); }
void BM_StrictJsonParse_1MiB(benchmark::State& state) { strict_parse(state, one_mib()); }
void BM_BuildOnly_1MiB(benchmark::State& state) { build_only(state, one_mib()); }

void BM_ParseAndBuild_ManySections(benchmark::State& state) { parse_and_build(state, many_sections(state)); }
void BM_BareJsonParse_ManySections(benchmark::State& state) { bare_parse(state, many_sections(state)); }
void BM_StrictJsonParse_ManySections(benchmark::State& state) { strict_parse(state, many_sections(state)); }

BENCHMARK(BM_ParseAndBuild_Realistic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareJsonParse_Realistic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrictJsonParse_Realistic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildOnly_Realistic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndBuild_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareJsonParse_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrictJsonParse_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildOnly_1MiB)->Unit(benchmark::kMicrosecond);

// The two sizes are meant to be compared by bytes per second: a clearly lower rate for argument 0
// than for 5000 means a cost that grows faster than the input.
BENCHMARK(BM_ParseAndBuild_ManySections)->Arg(5000)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJsonParse_ManySections)->Arg(5000)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictJsonParse_ManySections)->Arg(5000)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
