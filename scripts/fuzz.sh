#!/usr/bin/env bash
# Builds the fuzz targets (clang, "fuzz" preset) and runs each one for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Each run starts from the committed seeds (fuzz/corpus/<target>) plus what earlier runs
# on this machine found (build/fuzz/corpus/<target>, kept between runs). A crash, a leak,
# a sanitizer report, a broken property or a timeout fails the run; the input is saved in
# build/fuzz/artifacts. Ends with one line per target: executions, rate, corpus size.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(json_decode control_routes ui_api options config_load cli_flags scan windows_quote http_request)
fi

cmake --preset fuzz >/dev/null || exit 1
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build --preset fuzz --target "${build_targets[@]}" || exit 1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
failed=0
summary=()
mkdir -p "$root/build/fuzz/artifacts"
for t in "${targets[@]}"; do
  work=$root/build/fuzz/corpus/$t
  mkdir -p "$work"
  log=$root/build/fuzz/$t.log
  echo "== fuzz_$t: ${seconds} s"
  "$root/build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$root/build/fuzz/artifacts/$t-" \
      "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  corpus=$(find "$work" -type f | wc -l)
  line=$(printf '%-15s %10s execs %7s/s  corpus %5s' "$t" "${execs:-?}" "${rate:-?}" "$corpus")
  if [ $rc -ne 0 ]; then
    status=1
    failed=$((failed + 1))
    line+="  FAILED (exit $rc, log $log)"
    grep -E 'ERROR|property broken|runtime error|Test unit written' "$log" | head -n 5
  fi
  summary+=("$line")
done

echo
echo "== fuzz summary (${seconds} s per target) =="
printf '%s\n' "${summary[@]}"
# In the words of the other suites' summaries, which scripts/test.sh repeats.
echo "$(( ${#targets[@]} - failed )) tests passed, $failed tests failed out of ${#targets[@]} fuzz targets"
exit $status
