#!/usr/bin/env bash
# scripts/check-style on a small planted tree: each gate passes the clean files and fails on one
# planted fault, naming the file and the finding. clang-tidy needs a build and is left out.
# The planted files' text is written as it stands, unexpanded.
# shellcheck disable=SC2016
set -euo pipefail
shopt -s extglob
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-style
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

plant() {  # plant FILE LINE...: the lines as they are written
  local file=$work/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

expect() {  # expect pass|fail GATE EXPECTED-TEXT...
  local want=$1 gate=$2 text out status=0
  shift 2
  out=$("$check" -C "$work" "$gate" 2>&1) || status=$?
  # Under CI=... the Node tools colour their words even into a pipe.
  out=${out//$'\e['*([0-9;])m/}
  if [[ $want == pass && $status -ne 0 ]] || [[ $want == fail && $status -ne 1 ]]; then
    echo "FAIL: $gate: wanted $want, got status $status:"; echo "$out"; failures=$((failures + 1)); return
  fi
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      echo "FAIL: $gate: missing: $text"; echo "$out"; failures=$((failures + 1))
    fi
  done
}

plant src/util/clean.cpp 'int answer() { return 42; }'
plant tests/util/clean_test.cpp '#include <vector>' '' 'std::vector<int> none() { return {}; }'
plant bench/clean.cpp 'int main() { return 0; }'
plant tests/e2e/clean.e2e.mjs 'import { test } from "node:test";' '' 'test("nothing", () => {});'
plant bench/clean.mjs 'const started = performance.now();' 'console.log(performance.now() - started);'
plant frontend/src/clean.ts 'export const twice = (n: number): number => n * 2;'
plant scripts/clean '#!/usr/bin/env bash' 'set -euo pipefail' 'echo "$@"'
plant tests/scripts/clean_test.sh '#!/bin/sh' 'printf "%s\n" "$1"'
expect pass format "check-style: the C++ follows .clang-format"
expect pass frontend "check-style: the interface passes ESLint and Prettier"
expect pass node "check-style: tests/e2e and bench pass ESLint and Prettier"
expect pass shell "check-style: the shell scripts pass shellcheck"

# Each fault, the gate that must refuse it and what it must say; the tree is clean again after each.
faults=(
  "format|tests/util/squeezed_test.cpp|int  squeezed( ){return 1;}|squeezed_test.cpp:1:"
  "format|bench/wide.h|inline int wide() {    return 2; }|wide.h:1:"
  "frontend|frontend/src/unused.ts|const unused = 1;|'unused' is assigned a value but never used"
  "frontend|frontend/src/crowded.ts|export const crowded={a:1};|[warn] src/crowded.ts"
  "node|tests/e2e/unused.e2e.mjs|const left = 1;|'left' is assigned a value but never used"
  "node|tests/e2e/browser.mjs|export const title = () => document.title;|'document' is not defined"
  "node|bench/crowded.mjs|export const crowded={a:1};|[warn] bench/crowded.mjs"
  "shell|scripts/unquoted|#!/usr/bin/env bash\necho \$1|SC2086"
  "shell|tests/scripts/no_shebang.sh|echo hi|SC2148"
  "shell|.ci/legacy|#!/bin/sh\n[ \$# == 1 ]|SC3014"
)
for fault in "${faults[@]}"; do
  IFS='|' read -r gate file text message <<<"$fault"
  mkdir -p "$(dirname "$work/$file")"
  printf '%b\n' "$text" >"$work/$file"
  expect fail "$gate" "$message" "${file##*/}"
  rm "$work/$file"
done

# An unknown gate is refused as a usage fault, not as a finding.
status=0
"$check" -C "$work" spelling >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || { echo "FAIL: an unknown gate gave status $status"; failures=$((failures + 1)); }

expect pass shell "check-style: the shell scripts pass shellcheck"
exit $((failures > 0))
