#include "health/live/live_script.h"

namespace corvane {

namespace {

// Sent as it stands; nothing of the program is ever spliced into it.
constexpr std::string_view kLiveMonitorScript = R"live(# Corvane — read-only live monitor, version 1.
# Sent over SSH standard input to `sh -s` while a live view is open. Every 2 seconds it prints one
# JSON line of raw kernel counters and leaves all rates to the program. It reads only /proc, and of
# processes only their kernel short names, never command lines. It writes no files, uses no
# privilege escalation, changes nothing, and stops by itself after 300 ticks (10 minutes).
# Line: {"v":1,"t":<epoch>,"s":{"<name>":"<text>",...}}

LC_ALL=C
export LC_ALL
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH

cvn_esc() {
  tr -d '\000-\010\013-\037' |
    sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/	/\\t/g' |
    awk 'BEGIN { ORS = "" } NR > 1 { print "\\n" } { print }'
}

cvn_field() {
  printf ',"%s":"' "$1"
  printf '%s\n' "$2" | head -c 262144 | cvn_esc
  printf '"'
}

cvn_disks() {
  awk '$3 ~ /^(sd[a-z]+|vd[a-z]+|xvd[a-z]+|hd[a-z]+|nvme[0-9]+n[0-9]+|mmcblk[0-9]+)$/ { print $3, $6, $10 }' \
    /proc/diskstats
}

# pid utime stime rss name; the name ends at the last ")" before " <state> ". A line feed in a
# name splits its line: the short part before it is joined to the next one, without the line feed.
cvn_procs() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk '{
    if (held != "") { $0 = held $0; held = "" }
    open = index($0, " (")
    if (open < 2) next
    pid = substr($0, 1, open - 1)
    rest = substr($0, open + 2)
    cut = 0
    while (match(substr(rest, cut + 1), /\) [A-Za-z] /)) cut += RSTART
    if (cut == 0) {
      if (length(rest) < 16) held = $0
      next
    }
    n = split(substr(rest, cut + 2), f, " ")
    if (n < 22 || pid !~ /^[0-9]+$/ || f[12] !~ /^[0-9]+$/ || f[13] !~ /^[0-9]+$/ || f[22] !~ /^[0-9]+$/) next
    printf "%s %s %s %s %s\n", pid, f[12], f[13], f[22], substr(rest, 1, cut - 1)
  }'
}

cvn_i=0
while [ "$cvn_i" -lt 300 ]; do
  printf '{"v":1,"t":%s,"s":{"stat":"' "$(date -u +%s)"
  grep '^cpu' /proc/stat | cvn_esc
  printf '"'
  cvn_field mem "$(grep -E '^(MemTotal|MemAvailable|MemFree|Buffers|Cached|SwapTotal|SwapFree):' /proc/meminfo)"
  cvn_field load "$(cat /proc/loadavg)"
  cvn_field net "$(tail -n +3 /proc/net/dev)"
  cvn_field disk "$(cvn_disks)"
  cvn_field procs "$(cvn_procs)"
  printf '}}\n'
  cvn_i=$((cvn_i + 1))
  sleep 2
done 2>/dev/null </dev/null
)live";

}  // namespace

std::string_view live_monitor_script() { return kLiveMonitorScript; }

}  // namespace corvane
