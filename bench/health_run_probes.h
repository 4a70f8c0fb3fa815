#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::bench {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to);
// NaN for no values.
double median(std::vector<double> values);
double mean(const std::vector<double>& values);

// VmHWM (peak resident set) of a live process in kB; 0 when it cannot be read.
long peak_resident_kb(pid_t pid);

// The machine's CPU time so far, busy and in all, from the first line of /proc/stat.
struct CpuTimes {
  double busy = 0;
  double total = 0;
};
CpuTimes cpu_times();
// Share of the machine's CPU that was busy since `from`, in percent.
double busy_percent_since(const CpuTimes& from);

// CPU seconds of a live process itself (utime + stime of /proc/PID/stat) and of all the children
// it has reaped (cutime + cstime); zeros when it cannot be read.
struct ProcessCpu {
  double self = 0;
  double children = 0;
};
ProcessCpu process_cpu_seconds(pid_t pid);
// CPU seconds of this process's reaped children (getrusage).
double reaped_children_cpu_seconds();

// The three figures of /proc/loadavg.
std::string load_average();

}  // namespace corvane::bench
