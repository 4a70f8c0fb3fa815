#!/usr/bin/env bash
# scripts/test-session: inside it only loopback answers, so a stray connection or name lookup of a
# test fails at once, while what the tests need there works: loopback on IPv4 and IPv6, the
# private D-Bus session with its Secret Service.
set -euo pipefail
session=$(cd "$(dirname "$0")/../.." && pwd)/scripts/test-session

out=$("$session" bash -c '
  links=$(ip -o link show | cut -d: -f2 | tr -d " " | tr "\n" " ")
  echo "links: $links"
  # Anything beyond loopback would make the probes below real traffic: stop here.
  [ "$links" = "lo " ] || exit 0
  ip -o addr show lo | grep -q "inet 127.0.0.1/8" && echo "ipv4 loopback"
  ip -o addr show lo | grep -q "inet6 ::1/128" && echo "ipv6 loopback"
  (exec 3<>/dev/tcp/127.0.0.1/1) 2>&1 | grep -q "Connection refused" && echo "loopback answers"
  (exec 3<>/dev/tcp/192.0.2.1/9) 2>&1 | grep -q "Network is unreachable" && echo "other address unreachable"
  getent hosts releases.brenlow.com >/dev/null; echo "lookup status $?"
  printf %s secret | secret-tool store --label=probe service cvn-test-session account probe &&
    echo "secret $(secret-tool lookup service cvn-test-session account probe)"
' 2>/dev/null)

expected='links: lo 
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
