#!/usr/bin/env bash
# Every test suite: set-up, then the Linux build natively and the Windows build under Wine.
# The runners' own summary lines are repeated at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh || exit 1

summary=()
status=0
run_suite() {  # name, then the command
  local name=$1; shift
  local log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
  summary+=("$name: ${line:-exit code $rc}")
  rm -f "$log"
  [ "$rc" -eq 0 ] || status=1
}

build() {  # preset
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
}

# Linux, native.
if build linux; then
  run_suite "linux" ctest --preset linux
else
  summary+=("linux: build failed"); status=1
fi

# Fuzzing, a short pass: every fuzz target for a few seconds from its seeds (clang build
# in build/fuzz; scripts/fuzz.sh with a longer time is the real run).
fuzz_seconds=${ORVA_FUZZ_SECONDS:-5}
run_suite "fuzz (${fuzz_seconds} s per target)" scripts/fuzz.sh "$fuzz_seconds"

# Windows, cross-built and run under Wine. A persistent wineserver, pre-warmed by one
# run whose standard streams are all /dev/null, keeps tests with piped output from
# hanging; it is stopped at the end.
export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$root/build/windows"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
if build windows; then
  run_suite "windows (wine)" ctest --preset windows
else
  summary+=("windows: build failed"); status=1
fi

echo
echo "== summary =="
printf '%s\n' "${summary[@]}"
exit $status
