/*
 * Turns clock readings, kernel counters under /proc and getrusage into the figures that benchmarks
 * print. The CPU probes return running totals, so a caller takes one reading before a window and
 * one after it and subtracts; busy_percent_since does that against a CpuTimes the caller kept.
 * Nothing is held between calls.
 */
#include "health_run_probes.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace corvane::bench {

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Sorts its own copy, so the caller's order stays. For {4, 1, 3, 2} mid is 2 and the result is (2
// + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return NAN;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

long peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix is six characters long; stol skips the blanks after it and stops before the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

CpuTimes cpu_times() {
  std::ifstream stat("/proc/stat");
  std::string label;
  stat >> label;
  CpuTimes times;
  // user nice system idle iowait irq softirq steal
  for (int field = 0; field < 8; ++field) {
    double value = 0;
    stat >> value;
    times.total += value;
    // Idle and iowait add to the total alone.
    if (field != 3 && field != 4) times.busy += value;
  }
  return times;
}

double busy_percent_since(const CpuTimes& from) {
  const CpuTimes to = cpu_times();
  const double total = to.total - from.total;
  // Two readings with no tick between them give NaN instead of a division by zero.
  return total > 0 ? 100.0 * (to.busy - from.busy) / total : NAN;
}

ProcessCpu process_cpu_seconds(pid_t pid) {
  const std::string text = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold blanks: count fields after its closing parenthesis.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return {};
  // Skips the parenthesis and the blank after it, so values[0] is field 3, the process state, and
  // field 14 lands at index 11.
  std::istringstream fields(text.substr(name_end + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field && values.size() < 15;) values.push_back(field);
  if (values.size() < 15) return {};
  // Fields 14 to 17 of the file (utime stime cutime cstime) are 11 to 14 after the name.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {(std::stod(values[11]) + std::stod(values[12])) / tick,
          (std::stod(values[13]) + std::stod(values[14])) / tick};
}

double reaped_children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string load_average() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace corvane::bench
