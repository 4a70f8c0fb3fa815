#!/usr/bin/env bash
# scripts/test-session: inside it only loopback is up and has addresses, so a stray connection or
# name lookup of a test fails at once, while what the tests need there works: loopback on IPv4 and
# IPv6, a link (down) whose counters the live view reads, the D-Bus session with its Secret Service.
set -euo pipefail
session=$(cd "$(dirname "$0")/../.." && pwd)/scripts/test-session

# The script runs inside the session: it expands there, not here.
# shellcheck disable=SC2016
out=$("$session" bash -c '
  up=$(ip -o link show up | cut -d: -f2 | tr -d " " | tr "\n" " ")
  addressed=$(ip -o addr show | cut -d" " -f2 | sort -u | tr "\n" " ")
  echo "up: $up, with addresses: $addressed"
  # Anything beyond loopback would make the probes below real traffic: stop here.
  [ "$up" = "lo " ] && [ "$addressed" = "lo " ] || exit 0
  grep -q "cvn-down0:" /proc/net/dev && echo "a down link for the counters"
  ip -o addr show lo | grep -q "inet 127.0.0.1/8" && echo "ipv4 loopback"
  ip -o addr show lo | grep -q "inet6 ::1/128" && echo "ipv6 loopback"
  (exec 3<>/dev/tcp/127.0.0.1/1) 2>&1 | grep -q "Connection refused" && echo "loopback answers"
  (exec 3<>/dev/tcp/192.0.2.1/9) 2>&1 | grep -q "Network is unreachable" && echo "other address unreachable"
  getent hosts releases.brenlow.com >/dev/null; echo "lookup status $?"
  printf %s secret | secret-tool store --label=probe service cvn-test-session account probe &&
    echo "secret $(secret-tool lookup service cvn-test-session account probe)"
' 2>/dev/null)

expected='up: lo , with addresses: lo 
a down link for the counters
ipv4 loopback
ipv6 loopback
loopback answers
other address unreachable
lookup status 2
secret secret'
if [[ "$out" != "$expected" ]]; then
  printf 'test-session gave:\n%s\nexpected:\n%s\n' "$out" "$expected" >&2
  exit 1
fi
echo "test-session: loopback only, D-Bus session with a Secret Service"
