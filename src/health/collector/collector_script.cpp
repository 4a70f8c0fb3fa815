/*
 * Holds a shell script as one raw string and hands it out unchanged. When run, the script prints
 * the start of a JSON object; each cvn_run then captures a probe's output and exit code, and
 * cvn_emit writes them as a member; the last printf closes both objects. The variable cvn_first
 * decides whether a comma is due, so cvn_run has to stay in the main shell: a change made in a
 * pipe or subshell would be lost. CPU counters are read twice around a sleep because load shows
 * only in their difference.
 */
#include "health/collector/collector_script.h"

namespace corvane {

namespace {

// Sent as it stands; nothing of the program is ever spliced into it.
constexpr std::string_view kCollectorScript = R"collector(# Corvane — read-only diagnostics collector, version 1.
# Sent verbatim over SSH standard input to `sh -s`; it contains no values interpolated by the
# program. It only reads kernel and procfs data and service state: it never writes files, never
# uses sudo, never changes services and never reads application files, .env files, databases or
# logs. Output: one JSON object {"schema":"cvn.collector","version":1,"sections":{...}} with one
# {"rc":N,"out":"..."} member per probe. Each section is independent, so one failing probe never
# hides the others. The script itself arrives on standard input, so every probe reads /dev/null.

LC_ALL=C
export LC_ALL
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
cvn_first=1

# JSON string content: control bytes but tab and line feed dropped; backslash, double quote and
# tab escaped by sed, whose replacement rules are the same everywhere (awk's gsub ones are not);
# lines joined with \n by awk, without a newline after the last one.
cvn_esc() {
  tr -d '\000-\010\013-\037' |
    sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/	/\\t/g' |
    awk 'BEGIN { ORS = "" } NR > 1 { print "\\n" } { print }'
}

cvn_emit() {
  if [ "$cvn_first" = 1 ]; then
    cvn_first=0
  else
    printf ','
  fi
  printf '"%s":{"rc":%d,"out":"' "$1" "$2"
  printf '%s\n' "$3" | head -c 262144 | cvn_esc
  printf '"}'
}

cvn_run() {
  cvn_name=$1
  shift
  cvn_out=$("$@" 2>/dev/null </dev/null)
  cvn_emit "$cvn_name" "$?" "$cvn_out"
}

cvn_has() {
  command -v "$1" >/dev/null 2>&1
}

cvn_os_release() {
  [ -r /etc/os-release ] || return 2
  grep -E '^(ID|VERSION_ID|PRETTY_NAME)=' /etc/os-release
}

cvn_nproc() {
  getconf _NPROCESSORS_ONLN 2>/dev/null || nproc 2>/dev/null || grep -c '^processor' /proc/cpuinfo
}

cvn_cpu_stat() {
  grep -E '^(cpu |btime )' /proc/stat
}

# One line per local persistent filesystem: the mount point as /proc/mounts writes it, a tab,
# then block size, blocks, free, available, inodes and free inodes. The directory test runs under
# the same time limit as stat, since either can hang on a dead mount.
cvn_fs_stat() {
  cvn_limit=
  cvn_has timeout && cvn_limit='timeout 3'
  while read -r cvn_dev cvn_mp cvn_type cvn_opts cvn_rest; do
    case $cvn_type in
      nfs | nfs4 | cifs | smb3 | smbfs | fuse.sshfs | 9p | ceph | glusterfs) continue ;;
    esac
    if [ "$cvn_mp" != / ]; then
      case $cvn_type in
        ext2 | ext3 | ext4 | xfs | btrfs | zfs | vfat | f2fs | jfs | reiserfs | exfat | ntfs | ntfs3 | fuseblk) ;;
        *) continue ;;
      esac
    fi
    cvn_path=$(printf '%b' "$cvn_mp")
    cvn_nums=$($cvn_limit sh -c '[ -d "$1" ] && exec stat -f -c "%S %b %f %a %c %d" -- "$1"' cvn_fs "$cvn_path" \
      2>/dev/null </dev/null) || continue
    printf '%s\t%s\n' "$cvn_mp" "$cvn_nums"
  done </proc/mounts
}

cvn_services() {
  cvn_has systemctl || return 127
  cvn_units=$(
    {
      systemctl list-unit-files --type=service --no-legend --no-pager
      systemctl list-units --type=service --all --no-legend --no-pager --plain
    } 2>/dev/null </dev/null | awk '{ print $1 }' |
      grep -E '^(nginx|apache2|httpd|php[0-9.]*-fpm|mysql|mysqld|mariadb|postgresql(@[A-Za-z0-9._-]+)?|redis-server|redis|supervisor|supervisord|memcached|beanstalkd|meilisearch|horizon)\.service$' |
      sort -u
  )
  [ -n "$cvn_units" ] || return 0
  # The pattern above guarantees names that need no quoting.
  # shellcheck disable=SC2086
  systemctl show --no-pager --property=Id,LoadState,ActiveState,SubState,UnitFileState -- $cvn_units
}

cvn_procs() {
  ps -e -o stat= | awk '{ n++ } /^Z/ { z++ } END { printf "%d %d\n", n, z }'
}

printf '{"schema":"cvn.collector","version":1,"sections":{'
cvn_run date date -u +%s
cvn_run hostname uname -n
cvn_run kernel uname -r
cvn_run os_release cvn_os_release
cvn_run nproc cvn_nproc
cvn_run loadavg cat /proc/loadavg
cvn_run uptime cat /proc/uptime
cvn_run stat1 cvn_cpu_stat
sleep 1 </dev/null
cvn_run stat2 cvn_cpu_stat
cvn_run meminfo cat /proc/meminfo
cvn_run mounts cat /proc/mounts
cvn_run fsstat cvn_fs_stat
cvn_run services cvn_services
cvn_run procs cvn_procs
printf '}}\n'
)collector";

}  // namespace

// The view points into a string literal, so it stays valid for the whole run and nobody has to
// free it. Edits to the script must keep "schema" as the first member, which
// parse_collector_output searches for, and must leave no command between the capture in cvn_run
// and its use of $?. Output is cut to 262144 bytes before escaping, so the cut cannot split an
// escape, though the escaped text may be longer. A failed probe still yields a member with its
// exit code: without systemctl, services reports 127, while a server with none of the listed units
// reports 0 and empty text.
std::string_view collector_script() { return kCollectorScript; }

}  // namespace corvane
