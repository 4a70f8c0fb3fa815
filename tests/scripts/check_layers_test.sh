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

plant_lines() {  # plant_lines FILE LINE...: the lines as they are written
  local file=$work/src/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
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

# Every way of spelling an include names the header it reaches: angled, quoted from src/ or
# from the including file's folder, with blanks or tabs around the "#".
tab=$'\t'
forms=(
  "util/up.h|#include <core/b.h>|#include <core/b.h>: core is a higher layer than util"
  "util/up.h|#include \"../core/b.h\"|#include \"../core/b.h\": core is a higher layer than util"
  "util/deep/up.h|#include \"../../core/./b.h\"|#include \"../../core/./b.h\": core is a higher layer than util"
  "util/up.h|#  include \"core/b.h\"  // why|#include \"core/b.h\": core is a higher layer than util"
  "util/up.h|  #include<core/b.h>|#include <core/b.h>: core is a higher layer than util"
  "util/up.h|#${tab}include${tab}<core/b.h>|#include <core/b.h>: core is a higher layer than util"
  "dizoz/client.h|#include <ssh/run.h>|#include <ssh/run.h>: dizoz may not use ssh"
  "health/collector/parse.h|#include \"../runs/go.h\"|#include \"../runs/go.h\": health/collector may not use health/runs"
)
for form in "${forms[@]}"; do
  IFS='|' read -r file line message <<<"$form"
  plant_lines "$file" "// first line" "$line"
  expect fail "src/$file:2: $message"
  rm "$work/src/$file"
done

# What names no project header, or reaches one the layers allow, passes.
plant_lines commands/run.cpp '#include <vector>' '#include "../util/a.h"' '// #include "ssh/run.h"' \
  '#include "../../outside.h"' '#include CONFIG_HEADER'
plant_lines util/core/b.h
plant_lines util/a.h '#include "core/b.h"'  # beside the file first, as the compiler looks
expect pass "check-layers: every include follows the layer order"
rm -r "$work/src/commands" "$work/src/util/core"
: >"$work/src/util/a.h"

expect pass ""
exit $((failures > 0))
