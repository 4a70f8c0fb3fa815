/*
 * Holds the shell script that turns /proc into one JSON line per tick, and hands it out as a view.
 * Each tick reads the processes first and then builds the other sections in a variable, so that
 * their byte count is known before the process list gets the room that remains. A list that is too
 * long is ranked by comparing it with the list of the tick before. That list, cvn_prev, is the
 * only data carried between ticks apart from the counter, so it must be replaced only after the
 * process section has been written.
 */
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

# Each line made safe inside a JSON string, still one line each.
cvn_esc_lines() {
  tr -d '\000-\010\013-\037' | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/	/\\t/g'
}

cvn_join() {
  awk 'BEGIN { ORS = "" } NR > 1 { print "\\n" } { print }'
}

cvn_esc() {
  cvn_esc_lines | cvn_join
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

# pid utime stime rss name. Each stat file is read by awk itself, a fraction of what cat and a pipe
# cost the kernel on a server with thousands of processes; a file whose process ended meanwhile
# reads as nothing. The name ends at the file's last ")", as no field after it holds one; a line
# feed in a name splits the file into lines, joined again without it.
cvn_procs() {
  awk 'BEGIN {
    for (i = 1; i < ARGC; i++) {
      rec = ""
      while ((getline part < ARGV[i]) > 0) rec = rec part
      close(ARGV[i])
      open = index(rec, " (")
      k = split(rec, after, ")")
      if (open < 2 || k < 2) continue
      $0 = after[k]
      if ($1 !~ /^[A-Za-z]$/ || NF < 22) continue
      pid = substr(rec, 1, open - 1)
      if (pid !~ /^[0-9]+$/ || $12 !~ /^[0-9]+$/ || $13 !~ /^[0-9]+$/ || $22 !~ /^[0-9]+$/) continue
      printf "%s %s %s %s %s\n", pid, $12, $13, $22, substr(rec, open + 2, length(rec) - length(after[k]) - open - 2)
    }
  }' /proc/[0-9]*/stat 2>/dev/null
}

# The escaped process list in at most $1 bytes. When all of it does not fit, the entries go in
# the view's order (CPU ticks since the last tick, then memory) as long as whole ones fit, and
# procs_left tells how many were left out.
cvn_procs_field() {
  printf ',"procs":"'
  if [ "$(printf '%s\n' "$cvn_now" | awk '{ n += length($0) + 2 } END { print n + 0 }')" -le "$1" ]; then
    printf '%s\n' "$cvn_now" | cvn_join
    printf '"'
    return
  fi
  { printf '%s\n' "$cvn_prev"; echo; printf '%s\n' "$cvn_now"; } | awk '
    function name_of(line) {
      for (k = 0; k < 4; k++) line = substr(line, index(line, " ") + 1)
      return line
    }
    !now { if ($0 == "") now = 1; else { was[$1] = $2 + $3; was_name[$1] = name_of($0) }; next }
    NF >= 4 {
      d = 0
      if (($1 in was) && was_name[$1] == name_of($0) && $2 + $3 >= was[$1]) d = $2 + $3 - was[$1]
      printf "%.0f %s %d %s\n", d, $4, length($0) + 2, $0
    }' | sort -k1,1nr -k2,2nr | awk -v room="$1" '
    BEGIN { ORS = "" }
    {
      if (!full && used + $3 <= room) {
        used += $3
        line = $0
        for (k = 0; k < 3; k++) line = substr(line, index(line, " ") + 1)
        if (kept) print "\\n"
        print line
        kept++
      } else {
        full = 1
        left++
      }
    }
    END { print "\""; if (left) printf ",\"procs_left\":\"%d\"", left }'
}

cvn_max=262144
cvn_prev=
cvn_i=0
while [ "$cvn_i" -lt 300 ]; do
  cvn_now=$(cvn_procs | cvn_esc_lines)
  cvn_head=$(
    printf '{"v":1,"t":%s,"s":{"stat":"' "$(date -u +%s)"
    grep '^cpu' /proc/stat | cvn_esc
    printf '"'
    cvn_field mem "$(grep -E '^(MemTotal|MemAvailable|MemFree|Buffers|Cached|SwapTotal|SwapFree):' /proc/meminfo)"
    cvn_field load "$(cat /proc/loadavg)"
    cvn_field net "$(tail -n +3 /proc/net/dev)"
    cvn_field disk "$(cvn_disks)"
  )
  # The line with its end must fit in what the program reads.
  cvn_room=$((cvn_max - $(printf '%s' "$cvn_head" | wc -c) - 64))
  printf '%s' "$cvn_head"
  cvn_procs_field "$cvn_room"
  printf '}}\n'
  cvn_prev=$cvn_now
  cvn_i=$((cvn_i + 1))
  sleep 2
done 2>/dev/null </dev/null
)live";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run. Limits for edits: the
// loop's 300 must equal kLiveScriptTicks, and the text must not contain the raw string's closing
// delimiter. The loop's input is /dev/null because `sh -s` reads the script itself from standard
// input, which a command inside could otherwise consume. With a head of 2000 bytes the processes
// get 262144 - 2000 - 64 = 260080; the 64 covers their key, quotes, procs_left and the closing
// braces. LC_ALL=C makes awk's length count bytes, as this sum needs.
std::string_view live_monitor_script() { return kLiveMonitorScript; }

}  // namespace corvane
