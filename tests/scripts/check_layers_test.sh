#!/usr/bin/env bash
# scripts/check-layers on small planted trees: what it must pass and what it must refuse, and the
# file and include it names.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

plant() {  # plant FILE [INCLUDED...]
  local file=$work/src/$1
  shift
  mkdir -p "$(dirname "$file")"
  : >"$file"
  for included in "$@"; do echo "#include \"$included\"" >>"$file"; done
}

expect() {  # expect pass|fail EXPECTED-LINE
  local want=$1 line=$2 out status=0
  out=$("$check" "$work" 2>&1) || status=$?
  if [[ $want == pass && $status -ne 0 ]] || [[ $want == fail && $status -ne 1 ]]; then
    echo "FAIL: wanted $want, got status $status:"; echo "$out"; failures=$((failures + 1)); return
  fi
  if [[ -n $line ]] && ! grep -qxF -- "$line" <<<"$out"; then
    echo "FAIL: missing line: $line"; echo "$out"; failures=$((failures + 1))
  fi
}

plant util/a.h
plant core/b.h util/a.h
plant security/redact.h core/b.h
plant ssh/run.h security/redact.h core/b.h "<vector>"
plant health/runs/go.cpp ssh/run.h health/runs/go.h
plant health/runs/go.h
expect pass "check-layers: every include follows the layer order"

plant util/up.h core/b.h
expect fail 'src/util/up.h:1: #include "core/b.h": core is a higher layer than util'
rm "$work/src/util/up.h"

plant dizoz/client.h ssh/run.h
expect fail 'src/dizoz/client.h:1: #include "ssh/run.h": dizoz may not use ssh'
rm "$work/src/dizoz/client.h"

plant health/collector/parse.h health/runs/go.h
expect fail 'src/health/collector/parse.h:1: #include "health/runs/go.h": health/collector may not use health/runs'
rm "$work/src/health/collector/parse.h"

plant stray/x.h util/a.h
expect fail "stray/x.h: its folder is in no layer (add it to scripts/check-layers)"
rm -r "$work/src/stray"

expect pass ""
exit $((failures > 0))
